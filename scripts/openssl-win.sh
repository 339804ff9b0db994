#!/usr/bin/env bash
# Builds OpenSSL 3.0 for mingw i686 from Debian's source package into DIR (once per build folder,
# again when the source version changes), the DLLs named libcrypto-1_1.dll and libssl-1_1.dll (libssl
# importing that libcrypto). The source is fetched with a private apt configuration made from the
# machine's own apt sources, so the machine's apt set-up stays as it is.
#   scripts/openssl-win.sh DIR      -> DIR/libcrypto-1_1.dll, DIR/libssl-1_1.dll
set -euo pipefail
dir=$(realpath -m "$1")
mkdir -p "$dir"
apt_dir=$dir/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# The main suite of the machine's Debian archive (no -updates/-security: the security pool does not
# keep every .dsc it lists), from deb822 .sources files or one-line sources.list entries.
main_source() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v RS= '
      /(^|\n)Types:[^\n]*deb/ && /(^|\n)Components:[^\n]*main/ {
        uri=""; suite=""
        n = split($0, l, "\n")
        for (i = 1; i <= n; i++) {
          if (l[i] ~ /^URIs:/)   { split(l[i], a, /[ \t]+/); uri = a[2] }
          if (l[i] ~ /^Suites:/) { m = split(l[i], a, /[ \t]+/)
                                   for (j = 2; j <= m; j++) if (a[j] !~ /-/) { suite = a[j]; break } }
        }
        if (uri != "" && suite != "") { print uri, suite; exit }
      }' "$f"
  done
  cat /etc/apt/sources.list 2>/dev/null | awk '$1 == "deb" && $3 !~ /-/ && / main/ {
      u = $2; if (u ~ /^\[/) u = $3; print u, ($2 ~ /^\[/ ? $4 : $3); exit }'
}
read -r uri suite < <(main_source | head -1) || true
[ -n "${uri:-}" ] || { echo "openssl-win: no Debian main suite in the apt sources" >&2; exit 1; }
echo "deb-src $uri $suite main" > "$apt_dir/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o APT::Sandbox::User=root -o Debug::NoLocking=1)
apt-get "${apt_opts[@]}" -qq update
version=$(apt-cache "${apt_opts[@]}" showsrc openssl | awk '/^Version:/ { print $2; exit }')
[ -n "$version" ] || { echo "openssl-win: no openssl source package found" >&2; exit 1; }

# no-pinshared: a FreeLibrary of the last load really unloads the DLLs (OpenSSL pins itself in
# memory by default), so that Cleanup can delete their files, which Windows refuses while mapped.
options=(mingw shared no-tests no-pinshared)
stamp="$version ${options[*]}"
if [ -f "$dir/libcrypto-1_1.dll" ] && [ -f "$dir/libssl-1_1.dll" ] && \
   [ "$(cat "$dir/VERSION" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi
echo "openssl-win: building OpenSSL $version for mingw i686"
src=$dir/src
rm -rf "$src" && mkdir -p "$src"
(cd "$src" && apt-get "${apt_opts[@]}" -qq source --download-only "openssl=$version" >/dev/null)
orig=$(ls "$src"/openssl_*.orig.tar.* | head -1)
tar -xf "$orig" -C "$src"
tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -1)
# The DLL names come from SHLIB_VERSION ("1.1" -> -1_1.dll).
sed -i 's/^SHLIB_VERSION=.*/SHLIB_VERSION=1.1/' "$tree/VERSION.dat"
(cd "$tree" && ./Configure "${options[@]}" --cross-compile-prefix=i686-w64-mingw32- >"$dir/build.log" 2>&1 &&
  make -j"$(nproc)" build_libs >>"$dir/build.log" 2>&1) || { tail -30 "$dir/build.log" >&2; exit 1; }
for lib in libcrypto-1_1.dll libssl-1_1.dll; do
  i686-w64-mingw32-strip -o "$dir/$lib" "$tree/$lib"
done
printf '%s\n' "$stamp" > "$dir/VERSION"
rm -rf "$src"

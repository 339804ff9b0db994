#!/usr/bin/env bash
# Quick start: sets up this machine, builds the plug-in and its command-line host, and runs the main
# job once on a local hosting stack in a temporary folder:
#   1. the plug-in writes out the web-service package (ExtractServerPackage);
#   2. the package is installed on the stack as an office would install it;
#   3. an office is registered through Init with "CreateOffice";
#   4. a client with three sample document images is put in;
#   5. varnikon-host checks the login, lists the documents, fetches them into a cache folder and
#      books them into an archive folder, printing every callback.
# The stack is stopped at the end, also when a step fails; the package, cache and archive folders
# stay in the temporary folder for a look.
#   scripts/quickstart.sh           the Linux build (build/)
#   scripts/quickstart.sh windows   the Windows build (build-win/): varnikon.dll and
#                                   varnikon-host.exe under Wine, against the same Linux-native stack
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-linux}

step() { printf '\n== %s\n' "$*"; }

step "Setting up the machine and building"
case "$kind" in
  linux)
    bash scripts/deps.sh
    cmake -S . -B build >/dev/null
    cmake --build build -j "$(nproc)" --target varnikon varnikon-host >/dev/null ;;
  windows)
    bash scripts/deps.sh windows
    bash scripts/openssl-win.sh build-win/openssl
    cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake >/dev/null
    cmake --build build-win -j "$(nproc)" --target varnikon varnikon-host vk_wineprefix >/dev/null ;;
  *) echo "usage: scripts/quickstart.sh [windows]" >&2; exit 2 ;;
esac

WORK=$(mktemp -d /tmp/vk-quickstart.XXXXXX)
STACK=$WORK/stack
stop_stack() {
  bash tests/stack/stack.sh stop "$STACK" >/dev/null 2>&1 || true
  rm -rf "$STACK"
}
trap stop_stack EXIT

if [ "$kind" = linux ]; then
  # The plug-in's data folder (the TLS library files, the default cache) goes into the temp folder too.
  export PROGRAMDATA=$WORK/programdata
  HOST=(build/out/varnikon-host --timeout 60000 build/out/libvarnikon.so)
else
  # Windows keeps the data folder in the common application-data folder of Wine's prefix.
  HOST=(scripts/wine-run.sh build-win/out/varnikon-host.exe --timeout 60000 build-win/out/varnikon.dll)
fi

# Runs varnikon-host, shows its callbacks, and fails unless every one reports "error" 0.
run_host() {
  local out
  out=$("${HOST[@]}" "$@")
  printf '%s\n' "$out"
  if printf '%s\n' "$out" | grep -v -q -E '"error":0[,}]'; then
    echo "quickstart: a callback reported an error" >&2
    return 1
  fi
}

# A small valid PNG (64x48, RGB) with a colour gradient, made with PHP's zlib and CRC32.
make_png() { # red green blue
  php -r '
    function chunk($t, $d) { return pack("N", strlen($d)) . $t . $d . pack("N", crc32($t . $d)); }
    [$r, $g, $b] = array_map("intval", array_slice($argv, 1));
    $w = 64; $h = 48; $raw = "";
    for ($y = 0; $y < $h; $y++) {
      $raw .= "\0";
      for ($x = 0; $x < $w; $x++) $raw .= chr($r * $x / $w) . chr($g * $y / $h) . chr($b);
    }
    echo "\x89PNG\r\n\x1a\n", chunk("IHDR", pack("NNCCCCC", $w, $h, 8, 2, 0, 0, 0)),
         chunk("IDAT", gzcompress($raw)), chunk("IEND", "");
  ' -- "$@"
}

step "Starting the local hosting stack in $STACK"
bash tests/stack/stack.sh start "$STACK" >/dev/null

step "Writing the web-service package with the plug-in's ExtractServerPackage"
"${HOST[@]}" extract-server-package "{\"ExtractCloudPath\":\"$WORK/package\"}"
ls -l "$WORK/package"

step "Installing that package on the stack"
bash tests/stack/stack.sh install "$STACK" "$WORK/package" quickstart >/dev/null
# shellcheck disable=SC1091
source "$STACK/install-quickstart.env.sh"
export SSL_CERT_FILE=$VK_CA_FILE
unset SSL_CERT_DIR
echo "web service: $VK_URL"

OFFICE="Biuro Demo"
CLIENT="KLIENT DEMO"   # names are stored in upper case
SETTINGS="{\"OfficeName\":\"$OFFICE\",\"OfficePassword\":\"demo-haslo\",\"BaseURL\":\"$VK_BASE\",\
\"CacheDir\":\"$WORK/cache\",\"ArchiveDir\":\"$WORK/archive\""

step "Registering the office through Init with \"CreateOffice\""
run_host init "$SETTINGS,\"CreateOffice\":true}"

step "Putting in the client \"$CLIENT\" with three sample document images"
sql() { $VK_MYSQL --batch --skip-column-names -e "$1"; }
sql "INSERT INTO trbn_osoby (nazwa, haslo, owner_id, active, create_time)
     SELECT '$CLIENT', PASSWORD('klient-haslo'), id, 1, NOW() FROM trbn_osoby
     WHERE nazwa = UPPER('$OFFICE') AND owner_id IS NULL"
ids=()
colours=("255 40 40" "40 200 40" "40 40 255")
for i in 0 1 2; do
  id=$(sql "INSERT INTO trbn_documents (osoba_id, load_time, description)
            SELECT id, NOW() - INTERVAL $((3 - i)) MINUTE, 'Faktura $((i + 1))' FROM trbn_osoby
            WHERE nazwa = '$CLIENT';
            SELECT LAST_INSERT_ID();")
  # shellcheck disable=SC2086
  make_png ${colours[$i]} > "$VK_WEBROOT/files/$id.png"
  ids+=("$id")
  echo "document $id: $(stat -c %s "$VK_WEBROOT/files/$id.png") bytes"
done

step "varnikon-host: login check, listing, download into the cache, booking into the archive"
ops=(init "$SETTINGS}" check-login '{}' list-documents '{}' fetch-new-documents '{}')
for id in "${ids[@]}"; do ops+=(mark-booked "{\"file_id\":$id,\"nazwa\":\"$CLIENT\"}"); done
run_host "${ops[@]}"

step "Result"
echo "archive folder $WORK/archive:"
find "$WORK/archive" -type f -printf '  %P (%s bytes)\n' | sort
echo "cache folder $WORK/cache: $(find "$WORK/cache" -type f | wc -l) files left (booked documents leave the cache)"
echo "stopping the stack"

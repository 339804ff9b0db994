#!/usr/bin/env bash
# Checks a Windows module of the build with objdump: 32-bit (i386), importing system DLLs only and,
# for the plug-in, exporting the one undecorated name CreateInstance.
#   scripts/check-dll.sh varnikon.dll        the plug-in
#   scripts/check-dll.sh --program X.exe     a program (imports only)
set -euo pipefail
program=0
[ "${1:-}" = --program ] && { program=1; shift; }
file=$1
dump=$(i686-w64-mingw32-objdump -p "$file")
fail() { echo "check-dll: $file: $*" >&2; exit 1; }

grep -q 'file format pei-i386' <<<"$dump" || fail "not a 32-bit Windows module"
# DLLs every Windows installation has in its system folder.
system=" kernel32.dll user32.dll shell32.dll ws2_32.dll msvcrt.dll advapi32.dll crypt32.dll ole32.dll gdi32.dll "
imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$dump" | sort -u)
[ -n "$imports" ] || fail "no imports found"
for dll in $imports; do
  [[ $system == *" $dll "* ]] || fail "imports $dll, which is not a system DLL"
done
echo "imports: $(echo $imports)"
[ $program -eq 1 ] && exit 0

# The export name table: "[ordinal] name" rows after "[Ordinal/Name Pointer] Table".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && /^\s*\[/ { print $NF; next } t && NF == 0 { t = 0 }' <<<"$dump")
[ "$exports" = CreateInstance ] || fail "exports '$(echo $exports)', expected CreateInstance only"
echo "exports: $exports"

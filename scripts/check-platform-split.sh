#!/usr/bin/env bash
# Fails when code above platform/ reaches the operating system itself: an #include <...> of anything
# but the C++ standard library, the Linux stand-in's header instead of platform/sys/WinMessages.h,
# or a test for the operating system in the preprocessor. Those belong to a platform/ unit.
#   scripts/check-platform-split.sh [ROOT]   checks ROOT (default: the repository)
#   scripts/check-platform-split.sh --self-test
set -euo pipefail

dirs=(msgwindows worker service host)
std_headers=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
 cinttypes climits clocale cmath compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
 cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution filesystem format
 forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
 limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
 ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
 streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
 unordered_set utility valarray variant vector version "
std_headers=$(echo $std_headers)
std_headers=" $std_headers "

check() {
  local root=$1 bad=0 file line header
  local files=()
  for d in "${dirs[@]}"; do
    [ -d "$root/$d" ] || continue
    while IFS= read -r -d '' file; do files+=("$file"); done < <(
      find "$root/$d" -path "$root/$d/tests" -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print0)
  done
  for file in "${files[@]}"; do
    while IFS= read -r line; do
      local n=${line%%:*} text=${line#*:}
      if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
        header=${BASH_REMATCH[1]}
        if [[ $std_headers != *" $header "* ]]; then
          echo "${file#"$root"/}:$n: system header <$header> above platform/ (use a platform/ unit)"
          bad=1
        fi
      elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*/)?(winmsg\.h|windows\.h|unknwn\.h|objbase\.h)\" ]]; then
        echo "${file#"$root"/}:$n: \"${BASH_REMATCH[2]}\" above platform/ (include WinMessages.h or ComBase.h)"
        bad=1
      elif [[ $text =~ ^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__|__CYGWIN__|_POSIX_) ]]; then
        echo "${file#"$root"/}:$n: operating-system test above platform/ (move it into a platform/ unit)"
        bad=1
      fi
    done < <(grep -n '^[[:space:]]*#' "$file" || true)
  done
  return $bad
}

if [ "${1:-}" = "--self-test" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/service/tests" "$tmp/worker"
  printf '#include <string>\n#include "Files.h"\n' > "$tmp/worker/Good.cpp"
  printf '#include <unistd.h>\n' > "$tmp/service/tests/TestsMay.cpp"
  check "$tmp" >/dev/null || { echo "self-test: a clean tree was refused"; exit 1; }
  for bad in '#include <unistd.h>' '#include <windows.h>' '#  include <sys/stat.h>' '#include "winmsg.h"' \
             '#ifdef _WIN32' '#if defined(__linux__)'; do
    printf '%s\n' "$bad" > "$tmp/worker/Bad.cpp"
    if check "$tmp" >/dev/null; then echo "self-test: not caught: $bad"; exit 1; fi
  done
  echo "self-test passed"
  exit 0
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if check "$root"; then
  echo "no system header above platform/"
else
  exit 1
fi

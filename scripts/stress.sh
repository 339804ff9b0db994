#!/usr/bin/env bash
# Proof under load: the whole suite of one build kind, ROUNDS rounds in a row (ctest --repeat
# until-fail:ROUNDS, so every test runs ROUNDS times unless it fails), while a second build of the
# same kind in a folder of its own runs its suite the same way at the same time.
#   scripts/stress.sh [none|asan|tsan] [ROUNDS]      ROUNDS: 5 when not given
# Builds the kind's folder (as scripts/test.sh does) and that folder with "-twin" appended; each
# suite starts its own hosting stack. VK_JOBS sets ctest's and the build's parallel jobs (default:
# all cores, for each of the two). Prints each suite's result, its test runs and its time; the logs
# stay in /tmp/vk-stress.*. Exit status non-zero when a test failed in either suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-kind.sh
kind=${1:-none}
rounds=${2:-5}
vk_build_kind "$kind"
case "$rounds" in '' | *[!0-9]*) echo "ROUNDS must be a number: $rounds" >&2; exit 2 ;; esac
bash scripts/deps.sh
jobs=${VK_JOBS:-$(nproc)}
dirs=("$dir" "$dir-twin")
for d in "${dirs[@]}"; do
  cmake -S . -B "$d" -DVK_SANITIZER="$kind" "${extra[@]}" >/dev/null
  cmake --build "$d" -j "$jobs"
done

logs=$(mktemp -d /tmp/vk-stress.XXXXXX)
pids=()
# An interrupted run leaves no suite and no hosting stack behind.
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for d in "${dirs[@]}"; do bash tests/stack/stack.sh stop "$d/stack" >/dev/null 2>&1 || true; done
  exit 130
}
trap stop_all INT TERM
suite() {  # suite <folder> <name>
  local start=$SECONDS rc=0
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --repeat until-fail:"$rounds" "${sel[@]}" \
    >"$logs/$2.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - start))" >"$logs/$2.result"
}
echo "== $kind: ${dirs[0]} and ${dirs[1]}, $rounds rounds each, at the same time (logs: $logs)"
for i in 0 1; do
  suite "${dirs[$i]}" "suite$i" &
  pids+=($!)
done
wait "${pids[@]}"
trap - INT TERM

status=0
for i in 0 1; do
  read -r rc secs <"$logs/suite$i.result"
  log=$logs/suite$i.log
  runs=$(grep -cE '^ *([0-9]+/[0-9]+ )?Test +#[0-9]+: .* Passed' "$log" || true)
  summary=$(grep -E 'tests passed, [0-9]+ tests failed' "$log" || echo "no summary")
  echo "${dirs[$i]}: $summary; $runs test runs passed; ${secs} s"
  if [ "$rc" -ne 0 ]; then
    status=1
    sed -n '/The following tests FAILED/,$p' "$log"
  fi
done
exit $status

#!/usr/bin/env bash
# Builds every benchmark (each executable named bench_* under bench/) in a Release build in
# build-bench/, starts a local hosting stack for them, runs them one after another and prints their
# output, then each figure with its goal again (the lines that name a goal, see bench/README.md).
#   scripts/bench.sh
# The stack is stopped at the end, also when a benchmark fails; exit status non-zero when one did.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target benchmarks
mapfile -t benches < "$dir/benchmarks.txt"
[ ${#benches[@]} -gt 0 ] || { echo "no benchmark in bench/" >&2; exit 1; }

stack=$dir/stack
trap 'bash tests/stack/stack.sh stop "$stack" >/dev/null 2>&1 || true' EXIT
echo "== starting the hosting stack in $stack"
bash tests/stack/stack.sh start "$stack" >/dev/null
export VK_STACK_DIR=$PWD/$stack

out=$(mktemp -d /tmp/vk-bench.XXXXXX)
failed=()
for b in "${benches[@]}"; do
  name=$(basename "$b")
  echo "== $name"
  if ! "$b" 2>&1 | tee "$out/$name.txt"; then
    failed+=("$name")
  fi
done

echo "== figures and goals"
for b in "${benches[@]}"; do
  name=$(basename "$b")
  grep -i 'goal' "$out/$name.txt" | sed "s/^ */$name: /" || echo "$name: no line names a goal"
done
rm -rf "$out"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, then
# runs each one for SECONDS on a copy of its seed corpus (fuzz/corpus/<target>). Fails on the
# first crash, leak, timeout or memory blow-up; prints the executions and time of every target.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# The build and the growing corpus live in build/fuzz (FUZZ_BUILD), so the repository stays clean;
# a crashing input lands in build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
build="${FUZZ_BUILD:-build/fuzz}"
jobs="${FUZZ_JOBS:-4}"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTRAVEL_FUZZ=ON -DOSTRAVEL_SANITIZE=ON -DOSTRAVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/fuzz_*.cc; do
    name="$(basename "$src" .cc)"
    targets+=("${name#fuzz_}")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

summary=()
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  # Seeds are copied over whatever an earlier run found, which stays.
  cp -f fuzz/corpus/"$t"/* "$corpus"/
  log="$build/fuzz_$t.log"
  echo "== fuzz_$t for ${seconds}s"
  status=0
  # A single input that runs longer than 10 seconds counts as a hang; 2 GB as runaway memory.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=("fuzz_$t: FAILED (exit $status) after ${runs:-?} executions; see $log and $artifacts")
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 || true
  else
    summary+=("fuzz_$t: ${runs:-?} executions in ${took:-?} s")
  fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"

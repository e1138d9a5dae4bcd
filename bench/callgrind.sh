#!/usr/bin/env bash
# Instruction counts of one whole run of the adapter on the ~10 MB bench document (the one of
# `make bench`), under valgrind's callgrind: unlike wall-clock times on a shared machine, they
# repeat exactly. Prints the whole run and its three parts (decoding the document, writing the
# reports, saving the document) in millions of instructions, and a digest of what the run wrote,
# so that two builds can be compared byte for byte.
#
#   bench/callgrind.sh [BUILD]    (default build/bench; JOBS build jobs, default 4)
#
# To compare two commits, run it on each with its own BUILD folder.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build/bench}
JOBS=${JOBS:-4}
command -v valgrind >/dev/null || { echo "callgrind: valgrind is needed (apt-get install valgrind)" >&2; exit 1; }

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DOSTRAVEL_BENCH=ON -DOSTRAVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null

# The same document as the 10 MB one of bench/run.sh.
doc=$BUILD/docs/state-2500-2500-1.json
mkdir -p "$BUILD/docs"
if [ ! -s "$doc" ] || [ "$BUILD/bench/gen_state" -nt "$doc" ]; then
  "$BUILD/bench/gen_state" 2500 2500 1 >"$doc.tmp" && mv "$doc.tmp" "$doc"
fi

work=$BUILD/callgrind
rm -rf "$work" && mkdir -p "$work/run"
cp "$doc" "$work/run/state.json"
(cd "$work/run" && valgrind --tool=callgrind --callgrind-out-file=../callgrind.out ../../ostravel state.json \
  >../log.txt 2>&1) || { echo "callgrind: the run failed, see $work/log.txt" >&2; exit 1; }
callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.out" >"$work/annotate.txt"

# The inclusive count of the first function whose name holds the pattern.
count() {
  grep -m1 -F "$1" "$work/annotate.txt" | awk '{ gsub(",", "", $1); printf "%.1f", $1 / 1e6 }'
}
printf '%-10s %10s\n' part M_instr
printf '%-10s %10s\n' total "$(count 'PROGRAM TOTALS')"
printf '%-10s %10s\n' decode "$(count 'json::UnmarshalBorrowing<')"
printf '%-10s %10s\n' reports "$(count 'main::createSARIFReportByWorkflow(')"
printf '%-10s %10s\n' save "$(count 'json::Encode<ostravel::sdk::stateFile<')"
echo "output digest: $(cd "$work/run" && find . -type f | sort | xargs cat | sha256sum | cut -c1-16)"

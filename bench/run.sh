#!/usr/bin/env bash
# Whole-run timings and micro-benchmarks (`make bench`).
#
# Builds Release with the benchmarks into build/bench, generates state documents of about 10, 40
# and 160 MB, and for each one times full runs of the adapter (load, both reports, save) against
# `jq -c . DOC > /dev/null`, alternating the two. The document is copied afresh before every run,
# since a run rewrites it. Then runs the micro-benchmarks.
#
# Environment: RUNS (runs per document and tool, default 5), SIZES (labels out of "10 40 160",
# default all three), JOBS (build jobs, default 4), MICRO=0 skips the micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
SIZES=${SIZES:-"10 40 160"}
JOBS=${JOBS:-4}
MICRO=${MICRO:-1}
BUILD=build/bench
DOCS=$BUILD/docs
WORK=$BUILD/work
SEED=1

command -v jq >/dev/null || { echo "bench: jq is needed (apt-get install jq)" >&2; exit 1; }

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DOSTRAVEL_BENCH=ON -DOSTRAVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null
OSTRAVEL=$(realpath "$BUILD/ostravel")
GEN=$BUILD/bench/gen_state
RUNSTAT=$(realpath "$BUILD/bench/runstat")

# Composition and static-analysis findings per document; 10000 + 10000 is the ~40 MB one.
counts() {
  case $1 in
    10) echo "2500 2500" ;;
    40) echo "10000 10000" ;;
    160) echo "40000 40000" ;;
    *) echo "bench: unknown size $1" >&2; exit 1 ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mkdir -p "$DOCS"
declare -A WALL JQ RSS BYTES DIGEST
for size in $SIZES; do
  read -r sca sast <<<"$(counts "$size")"
  doc=$DOCS/state-$sca-$sast-$SEED.json
  if [ ! -s "$doc" ] || [ "$GEN" -nt "$doc" ]; then
    "$GEN" "$sca" "$sast" "$SEED" >"$doc.tmp" && mv "$doc.tmp" "$doc"
  fi
  BYTES[$size]=$(stat -c %s "$doc")
  echo "== ${size} MB document: $sca composition + $sast static-analysis findings, ${BYTES[$size]} bytes" >&2

  walls=() jqs=() rss=0
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$WORK" && mkdir -p "$WORK"
    cp "$doc" "$WORK/state.json"
    sync -f "$WORK/state.json" 2>/dev/null || true
    read -r wall maxrss code < <("$RUNSTAT" -C "$WORK" -o "$WORK/log.txt" -- "$OSTRAVEL" state.json)
    if [ "$code" != 0 ]; then
      echo "bench: ostravel ended with $code:" >&2
      head -5 "$WORK/log.txt" >&2
      exit 1
    fi
    walls+=("$wall")
    ((maxrss > rss)) && rss=$maxrss
    read -r wall _ code < <("$RUNSTAT" -- jq -c . "$doc")
    [ "$code" = 0 ] || { echo "bench: jq ended with $code" >&2; exit 1; }
    jqs+=("$wall")
  done
  WALL[$size]=$(printf '%s\n' "${walls[@]}" | median)
  JQ[$size]=$(printf '%s\n' "${jqs[@]}" | median)
  RSS[$size]=$rss
  # What the last run wrote, so that two builds can be compared byte for byte.
  DIGEST[$size]=$(cd "$WORK" && find . -type f ! -name log.txt | sort | xargs cat | sha256sum | cut -c1-16)
done

echo
printf '%-6s %10s %10s %9s %10s %9s %10s %9s %16s\n' \
  doc MB wall_s MB/s peak_RSS_MB RSS/size jq_s ratio output_digest
for size in $SIZES; do
  awk -v s="$size" -v b="${BYTES[$size]}" -v w="${WALL[$size]}" -v r="${RSS[$size]}" -v j="${JQ[$size]}" \
    -v d="${DIGEST[$size]}" 'BEGIN {
      mb = b / 1e6; rmb = r * 1024 / 1e6
      printf "%-6s %10.1f %10.3f %9.0f %10.1f %9.2f %10.3f %9.3f %16s\n", s, mb, w, mb / w, rmb, rmb / mb, j, w / j, d
    }'
done
if [ -n "${WALL[40]:-}" ] && [ -n "${WALL[160]:-}" ]; then
  awk -v a="${WALL[40]}" -v b="${WALL[160]}" -v sa="${BYTES[40]}" -v sb="${BYTES[160]}" \
    'BEGIN { printf "160/40: wall time x%.2f for x%.2f the bytes\n", b / a, sb / sa }'
fi
echo "(wall and jq: medians of $RUNS runs each, alternating; ratio = wall / jq; peak RSS: the largest of the runs)"

if [ "$MICRO" = 1 ]; then
  echo
  "$BUILD/bench/bench_json"
  "$BUILD/bench/bench_issue"
fi

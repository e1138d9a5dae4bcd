#!/usr/bin/env bash
# Runs the built ostravel (argument 0 "ostravel") on every document of the end-to-end cases and on
# the shipped example, each in a scratch folder of its own, and checks every report file those runs
# make against the SARIF 2.1.0 schema with the given validator.
#
# usage: validate_reports.sh OSTRAVEL SOURCE_DIR VALIDATOR
# Exits 0 when every report is valid, 1 when one is not (or no report was made at all), and 77
# (skipped) when the validator is missing or cannot set itself up (it exits 2 then, for example
# when npm is missing or its registry cannot be reached).
set -uo pipefail

readonly kSkip=77
# Long enough for the validator's one-time install; a registry that never answers counts as absent.
readonly kValidatorSeconds=300

[ "$#" -eq 3 ] || { echo "usage: $0 OSTRAVEL SOURCE_DIR VALIDATOR" >&2; exit 2; }
binary=$(realpath "$1")
source_dir=$2
validator=$3

if [ ! -f "$validator" ]; then
  echo "SKIP: no SARIF validator at $validator"
  exit "$kSkip"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Inputs: "case-name<TAB>document<TAB>folder of files to put beside it (may be empty)".
inputs=()
declare -A seen=()
for dir in "$source_dir"/tests/e2e/testdata/*/; do
  dir=${dir%/}
  if [ -f "$dir/state.json" ]; then
    doc=$dir/state.json
  elif [ -f "$dir/source" ]; then
    doc=$source_dir/$(head -n 1 "$dir/source")
  else
    continue
  fi
  files=""
  [ -d "$dir/files" ] && files=$dir/files
  inputs+=("$(basename "$dir")"$'\t'"$doc"$'\t'"$files")
  seen[$(realpath "$doc")]=1
done
example=$source_dir/examples/state.json
[ -n "${seen[$(realpath "$example")]:-}" ] || inputs+=("examples"$'\t'"$example"$'\t')

# Every regular file under a folder, one line each: its checksum and its relative path.
snapshot() { (cd "$1" && find . -type f -print0 | xargs -0 -r sha256sum | LC_ALL=C sort); }

reports=()
for input in "${inputs[@]}"; do
  IFS=$'\t' read -r name doc files <<<"$input"
  work=$scratch/$name
  mkdir -p "$work"
  [ -n "$files" ] && cp -R "$files"/. "$work"/
  cp "$doc" "$work/state.json"
  before=$(snapshot "$work")
  (cd "$work" && exec -a ostravel "$binary" state.json >"$scratch/$name.out" 2>&1)
  code=$?
  # The reports are the files that are new or changed, the saved document aside.
  made=$(LC_ALL=C comm -13 <(echo "$before") <(snapshot "$work") | cut -c 67- | grep -vx './state.json')
  echo "$name: exit code $code, reports: $(echo $made)"
  while IFS= read -r report; do
    [ -n "$report" ] && reports+=("$work/${report#./}")
  done <<<"$made"
done

if [ "${#reports[@]}" -eq 0 ]; then
  echo "FAIL: no run made a report"
  exit 1
fi

timeout "$kValidatorSeconds" bash "$validator" "${reports[@]}"
status=$?
case $status in
  0) exit 0 ;;
  1) echo "FAIL: a report is not valid SARIF 2.1.0"; exit 1 ;;
  2 | 126 | 127) echo "SKIP: the SARIF validator could not be set up (exit code $status)"; exit "$kSkip" ;;
  124) echo "SKIP: the SARIF validator did not finish within $kValidatorSeconds seconds"; exit "$kSkip" ;;
  *) echo "FAIL: the SARIF validator ended with exit code $status"; exit 1 ;;
esac

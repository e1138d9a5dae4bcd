#!/usr/bin/env bash
# Runs the built ostravel (argument 0 "ostravel") on every document of the end-to-end cases and on
# the shipped example, each in a scratch folder of its own, and checks every report file those runs
# make against the SARIF 2.1.0 schema with the repository's validator (sarif_validator/, which
# installs its pinned packages from the npm registry on first use). A report made invalid on
# purpose must be refused too, so a validator that passes everything fails the test.
#
# usage: validate_reports.sh OSTRAVEL SOURCE_DIR
# Exits 0 when every report is valid, 1 when one is not (or no report was made at all, or the
# validator is broken), and 77 (skipped, the reason printed) when the validator cannot be set up:
# npm missing, or its registry out of reach, which npm's own time limits find out within 30 s.
set -uo pipefail

readonly kSkip=77
# A last resort only: a registry that never answers is given up by npm itself, while the one-time
# install over a slow link may take minutes.
readonly kValidatorSeconds=300

[ "$#" -eq 2 ] || { echo "usage: $0 OSTRAVEL SOURCE_DIR" >&2; exit 2; }
binary=$(realpath "$1")
source_dir=$2
validator=$source_dir/tests/e2e/sarif_validator/validate-sarif

# Set up first, so that a skip spends no time on runs.
setup=$(timeout "$kValidatorSeconds" bash "$validator" --install 2>&1)
case $? in
  0) ;;
  2) echo "SKIP: the SARIF validator could not be set up: $setup"; exit "$kSkip" ;;
  124) echo "SKIP: the SARIF validator's install did not finish within $kValidatorSeconds seconds"; exit "$kSkip" ;;
  *) echo "FAIL: the SARIF validator's install failed: $setup"; exit 1 ;;
esac

# Checks the files with the validator: 0 when all are valid, 1 when one is not.
check() {
  timeout "$kValidatorSeconds" bash "$validator" "$@"
  local status=$?
  case $status in
    0 | 1) return "$status" ;;
    *) echo "FAIL: the SARIF validator ended with exit code $status"; exit 1 ;;
  esac
}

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

check "${reports[@]}" || { echo "FAIL: a report is not valid SARIF 2.1.0"; exit 1; }

# The first report with its version made one that SARIF 2.1.0 does not know.
broken=$scratch/broken.sarif.json
sed 's/"version":"2\.1\.0"/"version":"2.0.9"/' "${reports[0]}" >"$broken"
if check "$broken" >"$scratch/broken.out"; then
  echo "FAIL: the validator took a report of version 2.0.9 as valid SARIF 2.1.0"
  exit 1
fi
echo "a report of version 2.0.9: refused, as it should be"

#!/usr/bin/env bash
# Runs the fuzz targets of a libFuzzer build (configured with -DTARSEL_FUZZ=ON)
# one after another, each for FUZZ_SECONDS (default 60), starting from its seed
# corpus in tests/fuzz/corpus/. Used by `make fuzz`.
#
#   tests/fuzz/run_fuzzers.sh BUILD-DIR [TARGET...]
#
# Findings go to FUZZ_OUT (default BUILD-DIR/findings/<UTC time>/): for each target
# its log, the inputs it added (corpus/) and any crash-*, timeout-*, leak-* or
# oom-* input. The last lines summarise executions per second and coverage per
# target; the exit status is 1 when a target found something.
set -uo pipefail

build=${1:?usage: run_fuzzers.sh BUILD-DIR [TARGET...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-60}
out=${FUZZ_OUT:-$build/findings/$(date -u +%Y%m%d-%H%M%S)}
list=$build/tests/fuzz_targets.txt
[ -f "$list" ] || { echo "no $list: configure $build with -DTARSEL_FUZZ=ON first" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Read whole before the runs: a configure meanwhile rewrites the list.
mapfile -t entries <"$list"
found=0
summary=()
for entry in "${entries[@]}"; do
  read -r target corpus <<<"$entry"
  [ -n "$target" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$target"; then continue; fi
  dir=$out/$target
  mkdir -p "$dir/corpus"
  echo "== $target: $seconds s (log: $dir/fuzz.log)"
  # One allocation may exceed the memory limit: libcups allocates the row
  # buffer a raster header asks for, and the pages stay untouched until
  # rows arrive. What the process really uses is still limited.
  "$build/tests/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
    -malloc_limit_mb=16384 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "$here/corpus/$corpus" >"$dir/fuzz.log" 2>&1
  status=$?
  artifacts=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' \
    -o -name 'leak-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  last=$(grep -E '^#[0-9]+.*(cov|ft):' "$dir/fuzz.log" | tail -1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  execs=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$dir/fuzz.log")
  line="$target: exit $status, ${execs:-?} exec/s, cov ${cov:-?}, ft ${ft:-?}, findings $artifacts"
  echo "$line"
  summary+=("$line")
  if [ "$status" -ne 0 ] || [ "$artifacts" -ne 0 ]; then found=1; fi
done

echo
echo "Fuzzing summary (findings in $out):"
printf '  %s\n' "${summary[@]}"
exit $found

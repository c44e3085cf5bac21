#!/usr/bin/env bash
# The demo job: a sample document of a few pages (text, a grey ramp with a
# photo-like area, a blank page, text again) printed with rastertoselda and
# the demo PPD (blank pages skipped), then decoded back into one PNG per
# printed page. Everything
# lands in out/
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
out=$root/out
mkdir -p "$out"
rm -f "$out"/page-*.png "$out"/job.prn "$out"/sample.ras "$out"/filter.log

ppd=$root/resources/ppd/tarsel-selda.ppd
dpi=600
"$build/bin/samplepages" -r $dpi -s Letter text photo blank text > "$out/sample.ras"

t0=$(date +%s%N)
status=0
PPD=$ppd "$build/bin/rastertoselda" 1 demo "Sample document" 1 "QXResolution=600dpi QXSkipBlank=ON" \
  < "$out/sample.ras" > "$out/job.prn" 2> "$out/filter.log" || status=$?
t1=$(date +%s%N)
if [ $status -ne 0 ]; then
  echo "rastertoselda failed with status $status; its messages:" >&2
  cat "$out/filter.log" >&2
  exit 1
fi

"$build/bin/jobdecode" --png -o "$out" -p page "$out/job.prn" > "$out/decode.log"

pages_in=$(grep -c '^PAGE: ' "$out/filter.log" || true)
pages_out=$(ls "$out"/page-*.png 2> /dev/null | wc -l)
bytes=$(stat -c %s "$out/job.prn")
# 1-bit size of one Letter page at 600 dpi: 5100 x 6600 pixels.
page_bits_bytes=$(((5100 + 7) / 8 * 6600))
awk -v i="$pages_in" -v o="$pages_out" -v b="$bytes" -v p="$page_bits_bytes" -v ns=$((t1 - t0)) 'BEGIN {
  printf "pages read:      %d\n", i
  printf "pages printed:   %d\n", o
  printf "bytes sent:      %d\n", b
  if (o > 0) printf "compression:     %.1f%% of the 1-bit page size (%d bytes per page)\n", 100 * b / (o * p), p
  if (i > 0) printf "time per page:   %.1f ms\n", ns / i / 1e6
}'
echo "job stream, raster and one PNG per printed page are in $out/"
ls "$out"

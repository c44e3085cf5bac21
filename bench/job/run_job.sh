#!/usr/bin/env bash
# Whole-filter throughput on multi-page 600 dpi Letter jobs, as a ratio to
# the input floor (reading the same raster with libcups). Text pages are
# rendered by Ghostscript's cups device when gs is there; photo-like and
# blank pages are generated (samplepages).
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ppd=$root/resources/ppd/tarsel-selda.ppd
pages=6
runs=9

# Best of $runs CPU times (user + system, ns) of: $@ < input > /dev/null.
# CPU time, not wall time: the machine is shared and wall times wander. The
# kernel's accounting of a child's CPU time is exact to the microsecond.
best_time() {
  local input=$1; shift
  python3 - "$input" "$runs" "$@" <<'PY'
import os, sys
path, runs, argv = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
best = None
for _ in range(runs):
    pid = os.fork()
    if pid == 0:
        fd = os.open(path, os.O_RDONLY); os.dup2(fd, 0)
        null = os.open(os.devnull, os.O_WRONLY); os.dup2(null, 1); os.dup2(null, 2)
        os.execv(argv[0], argv)
    _, _, usage = os.wait4(pid, 0)
    t = usage.ru_utime + usage.ru_stime
    best = t if best is None or t < best else best
print(int(best * 1e9))
PY
}

# The filters read the PPD named here; the floor ignores it.
export PPD=$ppd

text_source="generated"
if command -v gs > /dev/null; then
  text_source="Ghostscript"
  python3 - "$work/text.ps" "$pages" <<'PY'
import random, sys
random.seed(7)
words = ("the quick brown fox jumps over a lazy dog while printers halftone raster pages into "
         "bands of rows and encode each row against the row above it before sending").split()
out = ["%!PS-Adobe-3.0", "%%Pages: " + sys.argv[2]]
for p in range(int(sys.argv[2])):
    out += ["%%%%Page: %d %d" % (p + 1, p + 1), "/Times-Roman findfont 11 scalefont setfont"]
    y = 740
    while y > 60:
        out.append("54 %d moveto (%s) show" % (y, " ".join(random.choice(words) for _ in range(15))))
        y -= 13
    out.append("showpage")
open(sys.argv[1], "w").write("\n".join(out + ["%%EOF"]) + "\n")
PY
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=8 \
    -r600 -sPAPERSIZE=letter -sOutputFile="$work/text.ras" "$work/text.ps" > /dev/null 2>&1
else
  "$build/bin/samplepages" -r 600 -s Letter $(yes text | head -n $pages) > "$work/text.ras"
fi
"$build/bin/samplepages" -r 600 -s Letter $(yes photo | head -n $pages) > "$work/photo.ras"
"$build/bin/samplepages" -r 600 -s Letter $(yes blank | head -n $pages) > "$work/blank.ras"

printf "%-7s %-12s %6s %12s %12s %7s %7s\n" kind source pages "floor ms/pg" "filter ms/pg" ratio target
echo "(CPU time per page, best of $runs runs)"
for kind in text photo blank; do
  input=$work/$kind.ras
  source=generated
  [ $kind = text ] && source=$text_source
  floor=$(best_time "$input" "$build/bench/rasterfloor")
  filter=$(best_time "$input" "$build/bin/rastertoselda" 1 bench bench 1 "QXResolution=600dpi")
  target=-
  [ $kind = text ] && target=1.5
  [ $kind = photo ] && target=2.5
  awk -v k=$kind -v s=$source -v n=$pages -v f=$floor -v t=$filter -v g=$target 'BEGIN {
    printf "%-7s %-12s %6d %12.1f %12.1f %7.2f %7s\n", k, s, n, f / n / 1e6, t / n / 1e6, t / f, g }'
done

# One-page jobs, the whole process against the floor's whole process: most
# print jobs are one or two pages, so what a filter costs before and around
# its first page counts.
echo
printf "%-7s %12s %12s %7s %7s\n" one-page "floor ms" "filter ms" ratio target
echo "(CPU time of the whole process, best of $runs runs)"
"$build/bin/samplepages" -r 600 -s Letter blank > "$work/one-blank.ras"
"$build/bin/samplepages" -r 600 -s Letter text > "$work/one-text.ras"
if [ "$text_source" = Ghostscript ]; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=3 -dcupsBitsPerColor=8 \
    -r600 -sPAPERSIZE=letter -dFirstPage=1 -dLastPage=1 -sOutputFile="$work/one-text.ras" \
    "$work/text.ps" > /dev/null 2>&1
fi
for kind in blank text; do
  input=$work/one-$kind.ras
  floor=$(best_time "$input" "$build/bench/rasterfloor")
  filter=$(best_time "$input" "$build/bin/rastertoselda" 1 bench bench 1 "QXResolution=600dpi")
  awk -v k=$kind -v f=$floor -v t=$filter 'BEGIN {
    printf "%-7s %12.1f %12.1f %7.2f %7s\n", k, f / 1e6, t / 1e6, t / f, "1.3" }'
done

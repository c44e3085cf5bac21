#!/usr/bin/env bash
# Runs every benchmark program built into <build>/bench/ (names bench_*).
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
for s in "$(dirname "$0")"/*/run_*.sh; do
  [ -x "$s" ] || continue
  found=1
  echo "== $(basename "$s")"
  "$s" "$build"
done
[ $found -eq 1 ] || echo "no benchmarks built"

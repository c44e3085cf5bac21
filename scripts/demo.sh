#!/usr/bin/env bash
# The demo prints sample pages through the raster filter; until the print job
# is complete it only shows that the programs are built.
set -euo pipefail
build=${1:-build}
ls "$build"/bin

#!/usr/bin/env bash
# Renders brantle's PNG icons from data/icons/brantle.svg (rsvg-convert from
# librsvg2-bin, installed by scripts/install-deps.sh). Run after changing the
# SVG and commit the PNGs: the build embeds them and installs them as they are.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" brantle.svg -o "brantle-$size.png"
done

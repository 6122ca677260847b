#!/usr/bin/env bash
# Draws the application icon's PNG sizes for the hicolor theme from icons/kivu-updata.svg's
# shapes (ImageMagick; the drawing is the same disc and arrow as the SVG and the window's icon).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  s=$(awk -v n="$size" 'BEGIN { printf "%.3f", n / 32 }')
  convert -size "${size}x${size}" xc:none \
    -fill '#2A7DE1' -draw "scale $s,$s circle 16,16 16,1" \
    -fill white -draw "scale $s,$s polygon 14,8 18,8 18,17 23,17 16,24 9,17 14,17" \
    -define png:exclude-chunks=date,time "kivu-updata-${size}.png"
done
# The Windows program's icon (resource 128): the small sizes as bitmaps, 256 as PNG.
icotool -c -o kivu-updata.ico kivu-updata-16.png kivu-updata-32.png kivu-updata-48.png -r kivu-updata-256.png

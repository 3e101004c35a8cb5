#!/bin/sh
# Renders the icon artwork (ui/assets/icon.svg) into the PNG files kept in the repository:
# the page image ui/assets/icon.png (1024 px) and the icon sizes in icons/.
# Run inside the environment: scripts/env tools/render_icons.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
svg="$root/ui/assets/icon.svg"
rsvg-convert -w 1024 -h 1024 -o "$root/ui/assets/icon.png" "$svg"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "$root/icons/${size}x${size}.png" "$svg"
done
cp "$root/icons/256x256.png" "$root/icons/128x128@2x.png"

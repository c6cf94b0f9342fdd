#!/usr/bin/env bash
# Collects the overlay's open fonts into ../fonts/, where the server embeds them from:
# the npm font packages pinned by package-lock.json here (installed into a cache outside the
# pages folder), with the TrueType routes decompressed from WOFF2 by Debian's woff2_decompress.
# Files are rewritten only when their bytes change, so rebuilds stay quiet.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../fonts"
cache="${QUIBBET_FONT_CACHE:-$here/../../../../build/font-packages}"

command -v woff2_decompress >/dev/null || { echo "fonts: woff2_decompress missing (Debian package woff2)" >&2; exit 1; }

mkdir -p "$cache" "$out"
if [ ! -f "$cache/.stamp" ] || ! cmp -s "$here/package-lock.json" "$cache/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$cache/"
  (cd "$cache" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$cache/.stamp"
fi
nm="$cache/node_modules"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

put() { # source, name in ../fonts
  if ! cmp -s "$1" "$out/$2"; then cp "$1" "$out/$2.tmp" && mv "$out/$2.tmp" "$out/$2"; fi
}
ttf() { # woff2 source, name in ../fonts
  cp "$1" "$work/font.woff2"
  woff2_decompress "$work/font.woff2" >/dev/null
  put "$work/font.ttf" "$2"
}

put "$nm/@fontsource-variable/baloo-2/files/baloo-2-latin-wght-normal.woff2" baloo2-latin.woff2
put "$nm/@fontsource-variable/baloo-2/files/baloo-2-latin-ext-wght-normal.woff2" baloo2-latin-ext.woff2
ttf "$nm/@fontsource-variable/inter/files/inter-latin-opsz-normal.woff2" fx-inter.ttf
ttf "$nm/@fontsource-variable/roboto-mono/files/roboto-mono-latin-wght-normal.woff2" fx-mono.ttf
ttf "$nm/@fontsource/permanent-marker/files/permanent-marker-latin-400-normal.woff2" fx-marker.ttf
# The fonts' licence travels with them.
put "$nm/@fontsource-variable/baloo-2/LICENSE" LICENSE-baloo2.txt
put "$nm/@fontsource-variable/inter/LICENSE" LICENSE-inter.txt
put "$nm/@fontsource-variable/roboto-mono/LICENSE" LICENSE-roboto-mono.txt
put "$nm/@fontsource/permanent-marker/LICENSE" LICENSE-permanent-marker.txt

#!/usr/bin/env bash
# Whole-process PNG conversions, imagehost with png-format against netpbm, on the same input in
# one run: a 4000 x 3000 RGB picture read (PNG to PAM) and written (PAM to PNG), plain and
# interlaced. Prints seconds, peak memory and the time ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
imagehost=$build/host/imagehost
plugins=$build/plugins
for tool in "$imagehost" /usr/bin/time ppmpat pamtopam pnmtopng pngtopnm; do
  command -v "$tool" >/dev/null || { echo "png.sh: $tool is missing (make build; netpbm)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The inputs, made once: a busy RGB picture as PPM (netpbm) and PAM (imagehost), and as PNG
# written by netpbm, plain and interlaced, which both readers then read.
ppmpat -madras 4000 3000 >"$work/big.ppm" 2>/dev/null
pamtopam <"$work/big.ppm" >"$work/big.pam"
pnmtopng "$work/big.ppm" >"$work/big.png" 2>/dev/null
pnmtopng -interlace "$work/big.ppm" >"$work/interlaced.png" 2>/dev/null

source bench/lib/netpbm-compare.bash

mapfile -t peers < <(other_peers "$work/big.png" "$work/peer.ppm")
compare "read 4000x3000 RGB" \
  "$(measure /dev/null "$imagehost" convert "$work/big.png" "$work/out.pam" --plugins "$plugins")" \
  netpbm "$(measure "$work/out.ppm" pngtopnm "$work/big.png")" \
  "${peers[@]}"
compare "read 4000x3000 RGB Adam7" \
  "$(measure /dev/null "$imagehost" convert "$work/interlaced.png" "$work/out.pam" --plugins "$plugins")" \
  netpbm "$(measure "$work/out.ppm" pngtopnm "$work/interlaced.png")"
mapfile -t peers < <(other_peers "$work/big.ppm" "$work/peer.png")
compare "write 4000x3000 RGB" \
  "$(measure /dev/null "$imagehost" convert "$work/big.pam" "$work/out.png" --plugins "$plugins" --param PGIT=PGIN --param PNGf=PGAd)" \
  netpbm "$(measure "$work/out2.png" pnmtopng -compression 9 "$work/big.ppm")" \
  "${peers[@]}"
compare "write 4000x3000 RGB Adam7" \
  "$(measure /dev/null "$imagehost" convert "$work/big.pam" "$work/out.png" --plugins "$plugins" --param PGIT=PGIA --param PNGf=PGAd)" \
  netpbm "$(measure "$work/out2.png" pnmtopng -compression 9 -interlace "$work/big.ppm")"
ls -l "$work/out.png" "$work/out2.png" | awk '{ print "  last written: " $5 " bytes  " $9 }'

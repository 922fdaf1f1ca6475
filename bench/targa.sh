#!/usr/bin/env bash
# Whole-process Targa conversions, imagehost with targa-format against netpbm, on the same input
# in one run: a 4000 x 3000 24-bit picture read (Targa to PAM) and written (PAM to Targa), raw
# and run-length encoded. Prints seconds, peak memory and the time ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
imagehost=$build/host/imagehost
plugins=$build/plugins
for tool in "$imagehost" /usr/bin/time ppmpat pamtopam tgatoppm ppmtotga; do
  command -v "$tool" >/dev/null || { echo "targa.sh: $tool is missing (make build; netpbm)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The inputs, made once: a busy RGB picture with runs, stored raw and run-length encoded.
ppmpat -madras 4000 3000 >"$work/big.ppm" 2>/dev/null
pamtopam <"$work/big.ppm" >"$work/big.pam"
ppmtotga -rgb -norle "$work/big.ppm" >"$work/raw.tga" 2>/dev/null
ppmtotga -rgb "$work/big.ppm" >"$work/rle.tga" 2>/dev/null

source bench/lib/netpbm-compare.bash

mapfile -t peers < <(other_peers "$work/raw.tga" "$work/peer.ppm")
compare "read 24-bit raw 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/raw.tga" "$work/out.pam" --plugins "$plugins")" \
  netpbm "$(measure "$work/out.ppm" tgatoppm "$work/raw.tga")" \
  "${peers[@]}"
mapfile -t peers < <(other_peers "$work/rle.tga" "$work/peer.ppm")
compare "read 24-bit RLE 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/rle.tga" "$work/out.pam" --plugins "$plugins")" \
  netpbm "$(measure "$work/out.ppm" tgatoppm "$work/rle.tga")" \
  "${peers[@]}"
mapfile -t peers < <(other_peers "$work/big.ppm" "$work/peer.tga")
compare "write 24-bit raw 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/big.pam" "$work/out.tga" --plugins "$plugins" --param BtDp=24)" \
  netpbm "$(measure "$work/out2.tga" ppmtotga -rgb -norle "$work/big.ppm")" \
  "${peers[@]}"
compare "write 24-bit RLE 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/big.pam" "$work/out.tga" --plugins "$plugins" --param BtDp=24 --param Cmpr=true)" \
  netpbm "$(measure "$work/out3.tga" ppmtotga -rgb "$work/big.ppm")"

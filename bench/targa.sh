#!/usr/bin/env bash
# Whole-process Targa conversions, imagehost with targa-format against netpbm, on the same input
# in one run: a 4000 x 3000 24-bit picture read (Targa to PAM) and written (PAM to Targa), raw
# and run-length encoded. Prints seconds, peak memory and the time ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/netpbm-compare.bash
bench_setup targa.sh ppmpat pamtopam tgatoppm ppmtotga

# The inputs, made once: a busy RGB picture with runs, stored raw and run-length encoded.
ppmpat -madras 4000 3000 >"$work/big.ppm" 2>/dev/null
pamtopam <"$work/big.ppm" >"$work/big.pam"
ppmtotga -rgb -norle "$work/big.ppm" >"$work/raw.tga" 2>/dev/null
ppmtotga -rgb "$work/big.ppm" >"$work/rle.tga" 2>/dev/null

compare_with_peers "read 24-bit raw 4000x3000" "$work/raw.tga" "$work/peer.ppm" \
  "$(measure_imagehost "$work/raw.tga" "$work/out.pam")" \
  "$(measure "$work/out.ppm" tgatoppm "$work/raw.tga")"
compare_with_peers "read 24-bit RLE 4000x3000" "$work/rle.tga" "$work/peer.ppm" \
  "$(measure_imagehost "$work/rle.tga" "$work/out.pam")" \
  "$(measure "$work/out.ppm" tgatoppm "$work/rle.tga")"
compare_with_peers "write 24-bit raw 4000x3000" "$work/big.ppm" "$work/peer.tga" \
  "$(measure_imagehost "$work/big.pam" "$work/out.tga" --param BtDp=24)" \
  "$(measure "$work/out2.tga" ppmtotga -rgb -norle "$work/big.ppm")"
compare "write 24-bit RLE 4000x3000" \
  "$(measure_imagehost "$work/big.pam" "$work/out.tga" --param BtDp=24 --param Cmpr=true)" \
  netpbm "$(measure "$work/out3.tga" ppmtotga -rgb "$work/big.ppm")"

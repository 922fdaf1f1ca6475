#!/usr/bin/env bash
# Whole-process PNG conversions, imagehost with png-format against netpbm, on the same input in
# one run: a 4000 x 3000 RGB picture read (PNG to PAM) and written (PAM to PNG), plain and
# interlaced. Prints seconds, peak memory and the time ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/netpbm-compare.bash
bench_setup png.sh ppmpat pamtopam pnmtopng pngtopnm

# The inputs, made once: a busy RGB picture as PPM (netpbm) and PAM (imagehost), and as PNG
# written by netpbm, plain and interlaced, which both readers then read.
ppmpat -madras 4000 3000 >"$work/big.ppm" 2>/dev/null
pamtopam <"$work/big.ppm" >"$work/big.pam"
pnmtopng "$work/big.ppm" >"$work/big.png" 2>/dev/null
pnmtopng -interlace "$work/big.ppm" >"$work/interlaced.png" 2>/dev/null

compare_with_peers "read 4000x3000 RGB" "$work/big.png" "$work/peer.ppm" \
  "$(measure_imagehost "$work/big.png" "$work/out.pam")" \
  "$(measure "$work/out.ppm" pngtopnm "$work/big.png")"
compare "read 4000x3000 RGB Adam7" \
  "$(measure_imagehost "$work/interlaced.png" "$work/out.pam")" \
  netpbm "$(measure "$work/out.ppm" pngtopnm "$work/interlaced.png")"
compare_with_peers "write 4000x3000 RGB" "$work/big.ppm" "$work/peer.png" \
  "$(measure_imagehost "$work/big.pam" "$work/out.png" --param PGIT=PGIN --param PNGf=PGAd)" \
  "$(measure "$work/out2.png" pnmtopng -compression 9 "$work/big.ppm")"
compare "write 4000x3000 RGB Adam7" \
  "$(measure_imagehost "$work/big.pam" "$work/out.png" --param PGIT=PGIA --param PNGf=PGAd)" \
  netpbm "$(measure "$work/out2.png" pnmtopng -compression 9 -interlace "$work/big.ppm")"
ls -l "$work/out.png" "$work/out2.png" | awk '{ print "  last written: " $5 " bytes  " $9 }'

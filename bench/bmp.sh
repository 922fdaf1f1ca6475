#!/usr/bin/env bash
# Whole-process BMP conversions, imagehost with bmp-format against netpbm, on the same input in
# one run: a 4000 x 3000 24-bit image and an 8-bit run-length one, each read (BMP to PAM) and
# written (PAM to BMP). Prints seconds, peak memory and the CPU time ratio (goal: 0.5 or less
# against netpbm, 0.7 against the other peers).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/netpbm-compare.bash
bench_setup bmp.sh ppmpat pgmramp pamfunc pamtopam bmptopnm ppmtobmp

# The inputs, made once: a busy RGB picture and a grey ramp without black, so that its rows are
# runs from edge to edge (bmptopnm takes neither moves nor rows that end early).
ppmpat -madras 4000 3000 >"$work/rgb.ppm" 2>/dev/null
pamtopam <"$work/rgb.ppm" >"$work/rgb.pam"
pgmramp -lr 4000 3000 | pamfunc -min=1 | pamtopam >"$work/grey.pam"
"$imagehost" convert "$work/rgb.pam" "$work/rgb.bmp" --plugins "$plugins" --param BtDp=BD24 >/dev/null
"$imagehost" convert "$work/grey.pam" "$work/rle.bmp" --plugins "$plugins" --param BtDp=BD8 --param Cmpr=true >/dev/null
pamtopnm <"$work/grey.pam" >"$work/grey.pgm"

compare_with_peers "read 24-bit 4000x3000" "$work/rgb.bmp" "$work/peer.ppm" \
  "$(measure_imagehost "$work/rgb.bmp" "$work/out.pam")" \
  "$(measure "$work/out.ppm" bmptopnm "$work/rgb.bmp")"
compare_with_peers "write 24-bit 4000x3000" "$work/rgb.ppm" "$work/peer.bmp" \
  "$(measure_imagehost "$work/rgb.pam" "$work/out.bmp" --param BtDp=BD24)" \
  "$(measure "$work/out2.bmp" ppmtobmp "$work/rgb.ppm")"
compare_with_peers "read 8-bit RLE 4000x3000" "$work/rle.bmp" "$work/peer.pgm" \
  "$(measure_imagehost "$work/rle.bmp" "$work/out.pam")" \
  "$(measure "$work/out.pgm" bmptopnm "$work/rle.bmp")"
compare "write 8-bit RLE 4000x3000" \
  "$(measure_imagehost "$work/grey.pam" "$work/out.bmp" --param BtDp=BD8 --param Cmpr=true)" \
  netpbm "$(measure "$work/out3.bmp" ppmtobmp -bpp 8 "$work/grey.pgm")"

# The fixed cost of a run: a 1 x 1 picture, 200 runs each (goal: 1.5 or less).
ppmmake red 1 1 >"$work/tiny.ppm"
ppmtobmp "$work/tiny.ppm" >"$work/tiny.bmp" 2>/dev/null
repeat() { measure /dev/null bash -c 'for i in $(seq 200); do "$@" >/dev/null 2>&1; done' repeat "$@"; }
compare "read 1x1, 200 runs" \
  "$(repeat "$imagehost" convert "$work/tiny.bmp" "$work/tiny.pam" --plugins "$plugins")" \
  netpbm "$(repeat bmptopnm "$work/tiny.bmp")" \
  ImageMagick "$([[ -z $(magick_command) ]] || repeat "$(magick_command)" "$work/tiny.bmp" "$work/peer.ppm")"

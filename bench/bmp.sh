#!/usr/bin/env bash
# Whole-process BMP conversions, imagehost with bmp-format against netpbm, on the same input in
# one run: a 4000 x 3000 24-bit image and an 8-bit run-length one, each read (BMP to PAM) and
# written (PAM to BMP). Prints seconds, peak memory and the time ratio (goal: 0.5 or less).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
imagehost=$build/host/imagehost
plugins=$build/plugins
for tool in "$imagehost" /usr/bin/time ppmpat pgmramp pamfunc pamtopam bmptopnm ppmtobmp; do
  command -v "$tool" >/dev/null || { echo "bmp.sh: $tool is missing (make build; netpbm)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The inputs, made once: a busy RGB picture and a grey ramp without black, so that its rows are
# runs from edge to edge (bmptopnm takes neither moves nor rows that end early).
ppmpat -madras 4000 3000 >"$work/rgb.ppm" 2>/dev/null
pamtopam <"$work/rgb.ppm" >"$work/rgb.pam"
pgmramp -lr 4000 3000 | pamfunc -min=1 | pamtopam >"$work/grey.pam"
"$imagehost" convert "$work/rgb.pam" "$work/rgb.bmp" --plugins "$plugins" --param BtDp=BD24 >/dev/null
"$imagehost" convert "$work/grey.pam" "$work/rle.bmp" --plugins "$plugins" --param BtDp=BD8 --param Cmpr=true >/dev/null
pamtopnm <"$work/grey.pam" >"$work/grey.pgm"

source bench/lib/netpbm-compare.bash

compare "read 24-bit 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/rgb.bmp" "$work/out.pam" --plugins "$plugins")" \
  "$(measure "$work/out.ppm" bmptopnm "$work/rgb.bmp")"
compare "write 24-bit 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/rgb.pam" "$work/out.bmp" --plugins "$plugins" --param BtDp=BD24)" \
  "$(measure "$work/out2.bmp" ppmtobmp "$work/rgb.ppm")"
compare "read 8-bit RLE 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/rle.bmp" "$work/out.pam" --plugins "$plugins")" \
  "$(measure "$work/out.pgm" bmptopnm "$work/rle.bmp")"
compare "write 8-bit RLE 4000x3000" \
  "$(measure /dev/null "$imagehost" convert "$work/grey.pam" "$work/out.bmp" --plugins "$plugins" --param BtDp=BD8 --param Cmpr=true)" \
  "$(measure "$work/out3.bmp" ppmtobmp -bpp 8 "$work/grey.pgm")"

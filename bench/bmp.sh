#!/usr/bin/env bash
# Whole-process BMP conversions, imagehost with bmp-format against netpbm, ImageMagick and
# Pillow (those installed), on the same inputs: 4000 x 3000 24-bit pictures, one photo-like and
# one flat synthetic, read (BMP to PAM) and written (PAM to BMP), an 8-bit run-length one, and
# the fixed cost of a run (a 1 x 1 picture). Prints median CPU time, peak memory and the ratio
# against each peer with the goal it has (0.5 against netpbm, 0.7 against the others; 1.1 for
# the 1 x 1 run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
imagehost=$build/host/imagehost
plugins=$build/plugins
for tool in "$imagehost" /usr/bin/time python3 ppmpat pgmramp pamfunc pamtopam bmptopnm ppmtobmp; do
  command -v "$tool" >/dev/null || { echo "bmp.sh: $tool is missing (make build; netpbm)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/lib/netpbm-compare.bash
ours() { command_line "$imagehost" "$@" --plugins "$plugins"; }
goals="netpbm=0.5 ImageMagick=0.7 Pillow=0.7"

# The inputs, made here: a photo-like and a busy synthetic RGB picture, and a grey ramp without
# black, so that its rows are runs from edge to edge (bmptopnm takes neither moves nor rows that
# end early).
photo_ppm 4000 3000 >"$work/photo.ppm"
ppmpat -madras 4000 3000 >"$work/flat.ppm" 2>/dev/null
pgmramp -lr 4000 3000 | pamfunc -min=1 | pamtopam >"$work/grey.pam"
pamtopnm <"$work/grey.pam" >"$work/grey.pgm"
for kind in photo flat; do
  pamtopam <"$work/$kind.ppm" >"$work/$kind.pam"
  ppmtobmp -bpp 24 "$work/$kind.ppm" >"$work/$kind.bmp" 2>/dev/null
done
"$imagehost" convert "$work/grey.pam" "$work/rle.bmp" --plugins "$plugins" --param BtDp=BD8 --param Cmpr=true >/dev/null

settle_inputs

for kind in photo flat; do
  mapfile -t peers < <(other_peers "$work/$kind.bmp" "$work/peer.ppm")
  compare "read 24-bit $kind 4000x3000" "$goals" \
    "$(ours convert "$work/$kind.bmp" - --to pam)" \
    netpbm "$(command_line bmptopnm "$work/$kind.bmp")" \
    "${peers[@]}"
  mapfile -t peers < <(other_peers "$work/$kind.ppm" "$work/peer.bmp")
  compare "write 24-bit $kind 4000x3000" "$goals" \
    "$(ours convert "$work/$kind.pam" "$work/out.bmp" --param BtDp=BD24)" \
    netpbm "$(command_line ppmtobmp -bpp 24 "$work/$kind.ppm")" \
    "${peers[@]}"
done
mapfile -t peers < <(other_peers "$work/rle.bmp" "$work/peer.pgm")
compare "read 8-bit RLE 4000x3000" "$goals" \
  "$(ours convert "$work/rle.bmp" - --to pam)" \
  netpbm "$(command_line bmptopnm "$work/rle.bmp")" \
  "${peers[@]}"
compare "write 8-bit RLE 4000x3000" "$goals" \
  "$(ours convert "$work/grey.pam" "$work/out.bmp" --param BtDp=BD8 --param Cmpr=true)" \
  netpbm "$(command_line ppmtobmp -bpp 8 "$work/grey.pgm")"

# The fixed cost of a run: a 1 x 1 picture, many runs.
ppmmake red 1 1 >"$work/tiny.ppm"
ppmtobmp "$work/tiny.ppm" >"$work/tiny.bmp" 2>/dev/null
BENCH_RUNS=$((BENCH_RUNS * 60)) compare "read 1x1" "netpbm=1.1" \
  "$(ours convert "$work/tiny.bmp" - --to pam)" \
  netpbm "$(command_line bmptopnm "$work/tiny.bmp")" \
  ImageMagick "$([[ -z $(magick_command) ]] || command_line "$(magick_command)" "$work/tiny.bmp" "$work/peer.ppm")"

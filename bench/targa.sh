#!/usr/bin/env bash
# Whole-process Targa conversions, imagehost with targa-format against netpbm, ImageMagick and
# Pillow (those installed), on the same inputs: 4000 x 3000 24-bit pictures, one photo-like and
# one flat synthetic, read (Targa to PAM) and written (PAM to Targa), raw and run-length
# encoded. Prints median CPU time, peak memory and the ratio against each peer with its goal
# (0.5 against netpbm, 0.7 against the others).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
imagehost=$build/host/imagehost
plugins=$build/plugins
for tool in "$imagehost" /usr/bin/time python3 ppmpat pamtopam tgatoppm ppmtotga; do
  command -v "$tool" >/dev/null || { echo "targa.sh: $tool is missing (make build; netpbm)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/lib/netpbm-compare.bash
ours() { command_line "$imagehost" "$@" --plugins "$plugins"; }
goals="netpbm=0.5 ImageMagick=0.7 Pillow=0.7"

photo_ppm 4000 3000 >"$work/photo.ppm"
ppmpat -madras 4000 3000 >"$work/flat.ppm" 2>/dev/null
for kind in photo flat; do
  pamtopam <"$work/$kind.ppm" >"$work/$kind.pam"
  ppmtotga -rgb -norle "$work/$kind.ppm" >"$work/$kind-raw.tga" 2>/dev/null
  ppmtotga -rgb "$work/$kind.ppm" >"$work/$kind-rle.tga" 2>/dev/null
done

settle_inputs

for kind in photo flat; do
  for storage in raw rle; do
    mapfile -t peers < <(other_peers "$work/$kind-$storage.tga" "$work/peer.ppm")
    compare "read 24-bit $storage $kind" "$goals" \
      "$(ours convert "$work/$kind-$storage.tga" - --to pam)" \
      netpbm "$(command_line tgatoppm "$work/$kind-$storage.tga")" \
      "${peers[@]}"
  done
  mapfile -t peers < <(other_peers "$work/$kind.ppm" "$work/peer.tga")
  compare "write 24-bit raw $kind" "$goals" \
    "$(ours convert "$work/$kind.pam" "$work/out.tga" --param BtDp=24)" \
    netpbm "$(command_line ppmtotga -rgb -norle "$work/$kind.ppm")" \
    "${peers[@]}"
  compare "write 24-bit RLE $kind" "netpbm=0.5" \
    "$(ours convert "$work/$kind.pam" "$work/out.tga" --param BtDp=24 --param Cmpr=true)" \
    netpbm "$(command_line ppmtotga -rgb "$work/$kind.ppm")"
done

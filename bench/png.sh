#!/usr/bin/env bash
# Whole-process PNG conversions, imagehost with png-format against netpbm, ImageMagick and
# Pillow (those installed), on the same inputs: 4000 x 3000 RGB pictures, one photo-like and one
# flat synthetic, read (PNG to PAM) and written (PAM to PNG), plain and interlaced. Every writer
# works at zlib level 9 with adaptive row filtering. Prints median CPU time, peak memory, the
# ratio against each peer with its goal (read 0.6, write 0.5 against netpbm), and the sizes of
# the files written: those of a plain conversion against every peer's smallest.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
imagehost=$build/host/imagehost
plugins=$build/plugins
for tool in "$imagehost" /usr/bin/time python3 ppmpat pamtopam pnmtopng pngtopnm; do
  command -v "$tool" >/dev/null || { echo "png.sh: $tool is missing (make build; netpbm)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/lib/netpbm-compare.bash
ours() { command_line "$imagehost" "$@" --plugins "$plugins"; }

# The inputs, made here: each picture as PPM (netpbm), PAM (imagehost), and as PNG written by
# netpbm, plain and interlaced, which every reader then reads. pnmtopng is told to keep RGB
# (-force): it would store the flat picture's few colours as a palette, a different file for
# the readers and less work for it as a writer.
photo_ppm 4000 3000 >"$work/photo.ppm"
ppmpat -madras 4000 3000 >"$work/flat.ppm" 2>/dev/null
for kind in photo flat; do
  pamtopam <"$work/$kind.ppm" >"$work/$kind.pam"
  pnmtopng -force "$work/$kind.ppm" >"$work/$kind.png" 2>/dev/null
  pnmtopng -force -interlace "$work/$kind.ppm" >"$work/$kind-adam7.png" 2>/dev/null
done

settle_inputs

# Sizes: what a plain conversion writes (the host's own choices) against each peer at its
# highest setting, choosing its own colour type: the goal is no file larger than the smallest
# peer's. Two icon-like pictures (64 x 64, few colours) besides the two large ones.
ppmpat -camo 64 64 >"$work/icon-camo.ppm" 2>/dev/null
ppmpat -squig 64 64 >"$work/icon-squig.ppm" 2>/dev/null
magick=$(magick_command)
python=$(pillow_python)
for kind in photo flat icon-camo icon-squig; do
  [[ -f $work/$kind.pam ]] || pamtopam <"$work/$kind.ppm" >"$work/$kind.pam"
  "$imagehost" convert "$work/$kind.pam" "$work/size-ours.png" --plugins "$plugins" 2>/dev/null
  line="size $kind: imagehost $(stat -c %s "$work/size-ours.png")"
  smallest=""
  pnmtopng -compression 9 "$work/$kind.ppm" >"$work/size-peer.png" 2>/dev/null
  sizes=("netpbm $(stat -c %s "$work/size-peer.png")")
  if [[ -n $magick ]]; then
    "$magick" "$work/$kind.ppm" -quality 95 "$work/size-peer.png"
    sizes+=("ImageMagick $(stat -c %s "$work/size-peer.png")")
  fi
  if [[ -n $python ]]; then
    "$python" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], optimize=True)' \
      "$work/$kind.ppm" "$work/size-peer.png"
    sizes+=("Pillow $(stat -c %s "$work/size-peer.png")")
  fi
  for entry in "${sizes[@]}"; do
    line+=", ${entry% *} ${entry#* }"
    [[ -z $smallest || ${entry#* } -lt $smallest ]] && smallest=${entry#* }
  done
  ours=$(stat -c %s "$work/size-ours.png")
  echo "$line; ratio to the smallest $(python3 -c "print('%.3f' % ($ours / $smallest))") (goal 1.0)"
done

for kind in photo flat; do
  mapfile -t peers < <(other_peers "$work/$kind.png" "$work/peer.ppm")
  compare "read $kind 4000x3000" "netpbm=0.6 ImageMagick=0.7 Pillow=0.7" \
    "$(ours convert "$work/$kind.png" - --to pam)" \
    netpbm "$(command_line pngtopnm "$work/$kind.png")" \
    "${peers[@]}"
  compare "read $kind 4000x3000 Adam7" "netpbm=0.6" \
    "$(ours convert "$work/$kind-adam7.png" - --to pam)" \
    netpbm "$(command_line pngtopnm "$work/$kind-adam7.png")"
  mapfile -t peers < <(other_peers "$work/$kind.ppm" "$work/peer.png" png9)
  compare "write $kind 4000x3000" "netpbm=0.5" \
    "$(ours convert "$work/$kind.pam" "$work/ours.png" --param PGIT=PGIN --param PNGf=PGAd)" \
    netpbm "$(command_line pnmtopng -force -compression 9 "$work/$kind.ppm")" \
    "${peers[@]}"
  pnmtopng -force -compression 9 "$work/$kind.ppm" >"$work/netpbm.png" 2>/dev/null
  echo "  file sizes: imagehost $(stat -c %s "$work/ours.png"), netpbm $(stat -c %s "$work/netpbm.png") bytes"
  compare "write $kind 4000x3000 Adam7" "netpbm=1.1" \
    "$(ours convert "$work/$kind.pam" "$work/ours.png" --param PGIT=PGIA --param PNGf=PGAd)" \
    netpbm "$(command_line pnmtopng -force -compression 9 -interlace "$work/$kind.ppm")"
done

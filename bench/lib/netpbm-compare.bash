# Shared by the whole-process image benchmarks (sourced, not run): the tools check and scratch
# folder, measuring one command, and printing imagehost against its peers on one line.
# Times are CPU seconds (user + system), which other work on a shared machine barely disturbs.

# bench_setup SCRIPT TOOL...: imagehost and the plug-ins of $BUILD (default build), every tool
# checked, and $work, a scratch folder removed at exit.
bench_setup() {
  local script=$1 tool
  shift
  build=${BUILD:-build}
  imagehost=$build/host/imagehost
  plugins=$build/plugins
  for tool in "$imagehost" /usr/bin/time "$@"; do
    command -v "$tool" >/dev/null || { echo "$script: $tool is missing (make build; netpbm)" >&2; exit 1; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# Runs a command, stdout to a file; prints "cpu-seconds peak-KiB".
measure() {
  local out=$1
  shift
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >"$out"
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
}

# imagehost convert with the arguments given, measured.
measure_imagehost() {
  measure /dev/null "$imagehost" convert "$@" --plugins "$plugins"
}

# Like measure, for a peer that may be missing: prints nothing when its command is not there.
measure_peer() {
  command -v "$2" >/dev/null 2>&1 || return 0
  measure "$@" 2>/dev/null || true
}

# Python with Pillow, when installed.
have_pillow() { python3 -c 'import PIL' 2>/dev/null; }

# ImageMagick's command, when installed.
magick_command() {
  if command -v magick >/dev/null 2>&1; then echo magick; elif command -v convert >/dev/null 2>&1; then echo convert; fi
}

# Prints one comparison line: compare LABEL OURS [PEER RESULT]...; each ratio = ours / the peer's.
# A peer whose result is empty (not installed) is left out.
compare() {
  local label=$1 ours=$2
  shift 2
  read -r ours_s ours_kb <<<"$ours"
  local line
  line=$(awk -v l="$label" -v a="$ours_s" -v am="$ours_kb" \
    'BEGIN { printf "%-30s imagehost %6.2fs %7.1f MiB", l, a, am / 1024 }')
  while (($# >= 2)); do
    local peer=$1 theirs=$2
    shift 2
    [[ -n $theirs ]] || continue
    read -r theirs_s theirs_kb <<<"$theirs"
    line+=$(awk -v p="$peer" -v a="$ours_s" -v b="$theirs_s" -v bm="$theirs_kb" 'BEGIN {
      r = (b > 0) ? a / b : 0
      printf "   %s %.2fs %.1f MiB ratio %.2f", p, b, bm / 1024, r }')
  done
  echo "$line"
}

# The other peers converting $1 to $2 (formats by extension), as compare's PEER RESULT pairs,
# one a line: mapfile -t peers < <(other_peers in.bmp out.ppm).
other_peers() {
  local in=$1 out=$2 magick
  magick=$(magick_command)
  if [[ -n $magick ]]; then
    printf 'ImageMagick\n%s\n' "$(measure /dev/null "$magick" "$in" "$out")"
  fi
  if have_pillow; then
    printf 'Pillow\n%s\n' "$(measure /dev/null python3 -c \
      'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' "$in" "$out")"
  fi
}

# compare_with_peers LABEL IN PEER_OUT OURS NETPBM: one comparison line, the other peers
# converting IN to PEER_OUT (formats by extension).
compare_with_peers() {
  local label=$1 in=$2 out=$3 ours=$4 netpbm=$5 peers
  mapfile -t peers < <(other_peers "$in" "$out")
  compare "$label" "$ours" netpbm "$netpbm" "${peers[@]}"
}

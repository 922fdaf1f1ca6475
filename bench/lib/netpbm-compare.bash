# Shared by the whole-process image benchmarks (sourced, not run): photo-like inputs made at
# bench time, the peers that are installed, and one comparison line per conversion. Needs
# $work, a scratch folder the caller owns, and runs from the repository's root.
#
# Each line comes from cpu_ratio.py, which runs imagehost and every peer in turn (A B C A B C
# ...) BENCH_RUNS times (default 5) and compares median CPU seconds (user + system): a shared,
# loaded machine then slows all of them alike. All write their result to a file: the peers'
# standard output goes to one, imagehost writes PAM to standard output the same way.

BENCH_RUNS=${BENCH_RUNS:-5}

# A photo-like RGB picture of $1 x $2 as binary PPM on stdout, the same on every run:
# ImageMagick's plasma fractal (smooth colour fields with fine grain, close to a photograph
# for a compressor), else a netpbm gradient with noise.
photo_ppm() {
  local width=$1 height=$2 magick
  magick=$(magick_command)
  if [[ -n $magick ]]; then
    "$magick" -size "${width}x${height}" -seed 7 plasma:fractal -depth 8 ppm:-
  else
    pamgradient '#402010' '#20a060' '#c04080' '#f0e0a0' "$width" "$height" >"$work/gradient.pam"
    pgmnoise -randomseed 7 "$width" "$height" | pamfunc -divisor=8 >"$work/noise.pam"
    pamstack "$work/noise.pam" "$work/noise.pam" "$work/noise.pam" >"$work/noise3.pam"
    pamarith -add "$work/gradient.pam" "$work/noise3.pam" | pamtopnm
  fi
}

# Writes the inputs just made out to disk, so that their write-back does not slow down the
# first comparisons' own writes.
settle_inputs() { sync; }

# ImageMagick's command, when installed: the program itself, not a wrapper that may stand in
# for it on the PATH.
magick_command() {
  local candidate
  for candidate in magick /usr/bin/convert-im6.q16 /usr/bin/convert-im7.q16 /usr/bin/convert; do
    if [[ -x $(command -v "$candidate" 2>/dev/null) ]] && "$candidate" -version 2>/dev/null | grep -q ImageMagick; then
      command -v "$candidate"
      return
    fi
  done
}

# A Python that has Pillow, when one is installed.
pillow_python() {
  local candidate
  for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import PIL' 2>/dev/null; then
      command -v "$candidate"
      return
    fi
  done
}

# One command line as a single string, each word quoted for cpu_ratio.py.
command_line() { printf '%q ' "$@"; }

# The ImageMagick and Pillow peers converting $1 to $2 (formats by extension), as compare's
# NAME COMMAND pairs, one a line: mapfile -t peers < <(other_peers in.bmp out.ppm [png9]).
# With "png9", both write PNG at zlib level 9 with adaptive filtering, as the others do.
other_peers() {
  local in=$1 out=$2 level=${3:-} magick python
  magick=$(magick_command)
  if [[ -n $magick ]]; then
    local options=()
    [[ $level == png9 ]] && options=(-quality 95)
    printf 'ImageMagick\n%s\n' "$(command_line "$magick" "$in" "${options[@]}" "$out")"
  fi
  python=$(pillow_python)
  if [[ -n $python ]]; then
    local save='Image.open(sys.argv[1]).save(sys.argv[2])'
    [[ $level == png9 ]] && save='Image.open(sys.argv[1]).save(sys.argv[2], compress_level=9)'
    printf 'Pillow\n%s\n' "$(command_line "$python" -c "import sys; from PIL import Image; $save" "$in" "$out")"
  fi
}

# Prints one comparison line: compare LABEL GOALS OURS [NAME COMMAND]...; commands are single
# strings (see command_line), a peer with an empty command is left out. GOALS: the ratios to
# meet, "netpbm=0.5 ImageMagick=0.7", or "" for none.
compare() {
  local label=$1 goals=$2 ours=$3
  shift 3
  local names=imagehost commands=("$ours") goal_options=() goal
  while (($# >= 2)); do
    if [[ -n $2 ]]; then
      names+=",$1"
      commands+=("$2")
    fi
    shift 2
  done
  for goal in $goals; do goal_options+=(--goal "$goal"); done
  python3 bench/lib/cpu_ratio.py --runs "$BENCH_RUNS" --output "$work/stdout" --label "$label" \
    --names "$names" "${goal_options[@]}" "${commands[@]}"
}

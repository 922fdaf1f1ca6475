# Shared by the whole-process image benchmarks (sourced, not run): timing one command and printing
# imagehost against netpbm on one line. Needs $work, a scratch folder the caller owns.

# Runs a command, stdout to a file; prints "seconds peak-KiB".
measure() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$out"
  cat "$work/time"
}

# Prints one comparison line from two "seconds peak-KiB" results; ratio = ours / theirs.
compare() {
  local label=$1 ours=$2 theirs=$3
  read -r ours_s ours_kb <<<"$ours"
  read -r theirs_s theirs_kb <<<"$theirs"
  awk -v l="$label" -v a="$ours_s" -v am="$ours_kb" -v b="$theirs_s" -v bm="$theirs_kb" 'BEGIN {
    r = (b > 0) ? a / b : 0
    printf "%-30s imagehost %6.2fs %7.1f MiB   netpbm %6.2fs %7.1f MiB   ratio %.2f\n", l, a, am / 1024, b, bm / 1024, r }'
}

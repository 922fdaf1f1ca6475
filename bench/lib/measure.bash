# Shared by the shell benchmarks: measuring one command and printing a ratio against its goal.
# Source it; it defines functions only.

# Runs a command with its output discarded and prints "cpu-seconds wall-seconds peak-KiB"
# (CPU = user + system), whatever its exit status. $1 is a scratch file for /usr/bin/time.
measure() {
  local record=$1
  shift
  /usr/bin/time -f "%U %S %e %M" -o "$record" "$@" >/dev/null 2>&1 || true
  tail -1 "$record" | awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 }'
}

# Prints "  what   ours  peer-name peer  ratio R (goal <= G: met|MISSED)"; a goal of "-" prints
# the ratio alone. Zero times count as 0.01 s so that a ratio of tiny runs stays finite.
ratio_line() {
  local what=$1 ours=$2 peer_name=$3 peer=$4 goal=$5 unit=${6:-s}
  awk -v w="$what" -v o="$ours" -v pn="$peer_name" -v p="$peer" -v g="$goal" -v u="$unit" 'BEGIN {
    q = (p > 0) ? p : 0.01; r = ((o > 0) ? o : 0.01) / q
    fmt = (u == "s") ? "%8.2f%s" : "%10d%s"
    verdict = (g == "-") ? "" : sprintf(" (goal <= %s: %s)", g, r <= g ? "met" : "MISSED")
    printf "  %-22s " fmt "   %-24s " fmt "   ratio %5.2f%s\n", w, o, u == "s" ? "s" : " B", pn, p, u == "s" ? "s" : " B", r, verdict }'
}

#!/usr/bin/env bash
# File digests: the patcher's in-process digest against one `openssl dgst -md5` process per
# file (1000 files of 4 KiB) and against md5sum (one 1 GiB file, read from the page cache).
# Prints the times and the ratios with their goals. BUILD selects the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${BUILD:-build}/bench/digest_files
[[ -x $tool ]] || { echo "md5.sh: $tool is not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvan-md5-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/small"
head -c $((1000 * 4096)) /dev/urandom | split -b 4096 -a 4 - "$work/small/f"
head -c $((1024 * 1024 * 1024)) /dev/zero > "$work/large"

now() { date +%s%N; }

# Best of `runs` runs of the given command, in milliseconds.
best_ms() {
  local runs=$1 best=
  shift
  for ((run = 0; run < runs; run++)); do
    local start end
    start=$(now)
    "$@" > /dev/null
    end=$(now)
    local ms=$(( (end - start) / 1000000 ))
    [[ -z $best || $ms -lt $best ]] && best=$ms
  done
  echo $(( best > 0 ? best : 1 ))
}

per_file_openssl() { for f in "$work"/small/*; do openssl dgst -md5 "$f"; done; }

# The digests must agree before the times mean anything.
diff <("$tool" "$work"/small/* "$work/large") <(md5sum "$work"/small/* "$work/large") > /dev/null ||
  { echo "md5.sh: digests differ from md5sum" >&2; exit 1; }

# A thousand processes take long enough that one run of them is a stable figure.
small_ours=$(best_ms 3 "$tool" "$work"/small/*)
small_openssl=$(best_ms 1 per_file_openssl)
large_ours=$(best_ms 3 "$tool" "$work/large")
large_md5sum=$(best_ms 3 md5sum "$work/large")

awk -v ours="$small_ours" -v peer="$small_openssl" 'BEGIN {
  printf "1000 files of 4 KiB: in-process %d ms, openssl per file %d ms, %.1fx faster (goal >= 20x)\n", ours, peer, peer / ours }'
awk -v ours="$large_ours" -v peer="$large_md5sum" 'BEGIN {
  printf "1 GiB file: in-process %d ms, md5sum %d ms, ratio %.2f (goal <= 1.10)\n", ours, peer, ours / peer }'

#!/usr/bin/env bash
# Publishing and pulling updates through a feed, inside scripts/sandbox with a local web server
# (bench/feed.py says what it measures). FEED_BIG_MIB sizes the large file (1024), MACHINES the
# simulated fleet (1000). BUILD selects the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
[[ -x $build/tools/mkpatch/mkpatch ]] || { echo "feed.sh: $build/tools/mkpatch/mkpatch is not built" >&2; exit 1; }
exec scripts/sandbox python3 bench/feed.py "$build"

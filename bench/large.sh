#!/usr/bin/env bash
# One large file: a 4 KiB change in the middle of a 1 GiB file (and of a 4 GiB one when
# BENCH_HUGE=1), inside an application of a few small files. It measures, in CPU time (user +
# system):
#   package      its size, against `xdelta3 -9` of the same file       (goal: at most 1 MB)
#   mkpatch      building the package, against `xdelta3 -9 -e -s`      (goal: at most 2x)
#   apply        Velmar -Silent running the update, against `cp` + `md5sum` of the file (goal: at most 2x)
#   memory       the update's peak resident memory                     (goal: under 256 MiB)
# The update runs inside scripts/sandbox. BUILD selects the build folder; the trees are made
# under TMPDIR (they need about three times the file size).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
mkpatch=$build/tools/mkpatch/mkpatch
[[ -x $mkpatch ]] || { echo "large.sh: $mkpatch is not built" >&2; exit 1; }
command -v xdelta3 >/dev/null || { echo "large.sh: xdelta3 is not installed (scripts/install-deps)" >&2; exit 1; }
source bench/lib/measure.bash

if [[ ${1:-} == --inside ]]; then
  # In the sandbox: install, register, run. Prints "apply-cpu apply-KiB floor-cpu".
  work=$2 mirel=$build/platform/mirel/mirel
  export HOME=$work/home
  app=/Applications/Large
  mkdir -p /Applications "/Library/Application Support/Zelvan/Installers"
  read -r floor_s _ _ < <(measure "$work/time" bash -c "cp '$work/old/Large.app/Contents/Resources/big' /Applications/floor && md5sum /Applications/floor")
  rm -f /Applications/floor
  cp -a "$work/old" "$app"
  "$mirel" register LARGE-1 --name Large --version 1.0 --dir "$app" >/dev/null
  read -r apply_s _ apply_kb < <(measure "$work/time" "$work/Shipped.app/Contents/MacOS/Velmar" -Silent)
  [[ $(cat /tmp/ZelvanLumo/retVal 2>/dev/null) == 0 ]] || { echo "large.sh: the update failed" >&2; exit 1; }
  cmp -s "$work/new/Large.app/Contents/Resources/big" "$app/Large.app/Contents/Resources/big" ||
    { echo "large.sh: the updated file differs" >&2; exit 1; }
  echo "$apply_s $apply_kb $floor_s"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvan-large-bench.XXXXXX")
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

# Old and new trees whose file "big" of $1 MiB differs by 4 KiB in its middle. The content is
# half random bytes and half text, so neither compression nor matching is trivial.
make_trees() {
  python3 - "$work" "$1" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
random.seed(mib)
for root, version in (("old", "1.0"), ("new", "1.1")):
    os.makedirs(os.path.join(work, root, "Large.app/Contents/Resources"))
    with open(os.path.join(work, root, "Large.app/Contents/Info.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
                '<key>CFBundleIdentifier</key><string>com.zelvan.large</string>\n'
                '<key>CFBundleShortVersionString</key><string>%s</string>\n'
                '<key>CFBundleVersion</key><string>%s</string>\n</dict></plist>\n' % (version, version))
    with open(os.path.join(work, root, "Large.app/Contents/Resources/readme.txt"), "w") as f:
        f.write("Large %s\n" % version)
big = os.path.join(work, "old/Large.app/Contents/Resources/big")
with open(big, "wb") as f:
    for i in range(mib):
        f.write(random.randbytes(1 << 19))
        f.write((("line %d value %d;\n" % (i, i * i)) * 30000).encode()[: 1 << 19])
changed = os.path.join(work, "new/Large.app/Contents/Resources/big")
os.system("cp '%s' '%s'" % (big, changed))
with open(changed, "r+b") as f:
    f.seek((mib << 19) + 12345)
    f.write(random.randbytes(4096))
PY
}

sizes=(1024)
[[ -n ${BENCH_HUGE:-} ]] && sizes+=(4096)
for mib in "${sizes[@]}"; do
  rm -rf "$work"/{old,new,Shipped.app,xdelta,home}
  make_trees "$mib"
  res=Large.app/Contents/Resources
  read -r xdelta_s _ xdelta_kb < <(measure "$work/time" xdelta3 -9 -e -f -s "$work/old/$res/big" "$work/new/$res/big" "$work/xdelta")
  [[ -s $work/xdelta ]] || { echo "large.sh: xdelta3 failed" >&2; exit 1; }
  xdelta_bytes=$(stat -c %s "$work/xdelta")
  options=(--old "$work/old" --new "$work/new" --code LARGE-1 --app-name Large --bundle-id com.zelvan.large
           --old-version 1.0 --new-version 1.1 --name "Large Update")
  read -r mkpatch_s _ mkpatch_kb < <(measure "$work/time" "$mkpatch" "${options[@]}" --bundle "$work/Shipped.app")
  [[ -d $work/Shipped.app ]] || { echo "large.sh: mkpatch failed" >&2; exit 1; }
  resources="$work/Shipped.app/Contents/Resources/Mendor.app/Contents/Resources"
  package_bytes=$(cat "$resources"/{config.xml,manifest.xml,Payload.cpio.gz} | wc -c)
  read -r apply_s apply_kb floor_s < <(scripts/sandbox bench/large.sh --inside "$work")
  awk -v m="$mib" -v xs="$xdelta_s" -v xk="$xdelta_kb" -v xb="$xdelta_bytes" -v ms="$mkpatch_s" -v mk="$mkpatch_kb" \
      -v pb="$package_bytes" -v as="$apply_s" -v ak="$apply_kb" -v fl="$floor_s" 'BEGIN {
    x = (xs > 0) ? xs : 0.01; f = (fl > 0) ? fl : 0.01
    printf "%5d MiB file, 4 KiB changed\n", m
    printf "  package  %10d bytes (xdelta3 -9: %d bytes)   goal <= 1000000 bytes\n", pb, xb
    printf "  mkpatch  %6.2fs CPU %7.1f MiB   xdelta3 -9 %6.2fs %7.1f MiB   ratio %.2f (goal <= 2.0)\n", ms, mk / 1024, xs, xk / 1024, ms / x
    printf "  apply    %6.2fs CPU   cp + md5sum %6.2fs   ratio %.2f (goal <= 2.0)\n", as, fl, as / f
    printf "  apply peak memory %7.1f MiB (goal < 256 MiB)\n", ak / 1024 }'
done

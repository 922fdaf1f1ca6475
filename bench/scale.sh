#!/usr/bin/env bash
# Peak memory of every tool on an update of ENTRIES added files (400 000 by default; e.g.
# ENTRIES=20000 for a quick run by hand). The old tree has one file in each of ENTRIES/400
# folders, the new one 400 more in each, so the manifest is ENTRIES ADD entries and nothing else.
# It measures, each against the goal of 500 MB peak:
#   mkpatch          building the launcher bundle
#   mkpatch verify   checking that bundle against the installed old tree
#   apply            Velmar -Silent running the update (inside scripts/sandbox)
#   rollback         a run whose last entry fails (its AfterPatch checksum is wrong), so the
#                    whole update is applied and then undone
#   apply (sudo)     the apply again as if started through sudo (SUDO_UID set), so the
#                    person's copy of the whole log is written too
# and checks that the applied tree is the new one and the rolled back one the old one.
# BUILD selects the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
mkpatch=$build/tools/mkpatch/mkpatch
[[ -x $mkpatch ]] || { echo "scale.sh: $mkpatch is not built" >&2; exit 1; }
entries=${ENTRIES:-400000}
goal_kb=488281  # 500 MB in KiB

# "seconds peak-KiB" of a command, whatever its exit status.
measure() {
  /usr/bin/time -f "%e %M" -o "$1.time" "${@:2}" >"$1.out" 2>&1 || true
  tail -1 "$1.time"
}

if [[ ${1:-} == --inside ]]; then
  # In the sandbox: install, register, run. Prints "apply-s apply-KiB rollback-s rollback-KiB
  # sudo-s sudo-KiB".
  work=$2 mirel=$build/platform/mirel/mirel
  export HOME=$work/home
  app=/Applications/Scale
  install_old() {
    rm -rf "$app" "/Library/Application Support/Zelvan/Installers"
    mkdir -p /Applications "/Library/Application Support/Zelvan/Installers"
    cp -a "$work/old" "$app"
    "$mirel" unregister SCALE-1 >/dev/null 2>&1 || true
    "$mirel" register SCALE-1 --name Scale --version 1.0 --dir "$app" >/dev/null
  }
  install_old
  read -r apply_s apply_kb < <(measure "$work/apply" "$work/Shipped.app/Contents/MacOS/Velmar" -Silent)
  [[ $(cat /tmp/ZelvanLumo/retVal 2>/dev/null) == 0 ]] || { echo "scale.sh: the update failed" >&2; exit 1; }
  diff -r -q "$work/new" "$app" >/dev/null || { echo "scale.sh: the updated tree differs" >&2; exit 1; }
  install_old
  read -r rollback_s rollback_kb < <(measure "$work/rollback" "$work/Damaged.app/Contents/MacOS/Velmar" -Silent)
  [[ $(cat /tmp/ZelvanLumo/retVal 2>/dev/null) == 9 ]] || { echo "scale.sh: the failing update did not roll back" >&2; exit 1; }
  diff -r -q "$work/old" "$app" >/dev/null || { echo "scale.sh: the rolled back tree differs" >&2; exit 1; }
  install_old
  useradd -m scaleperson
  read -r sudo_s sudo_kb < <(SUDO_UID=$(id -u scaleperson) SUDO_GID=$(id -g scaleperson) \
    measure "$work/sudo" "$work/Shipped.app/Contents/MacOS/Velmar" -Silent)
  [[ $(cat /tmp/ZelvanLumo/retVal 2>/dev/null) == 0 ]] || { echo "scale.sh: the sudo update failed" >&2; exit 1; }
  [[ -s ~scaleperson/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log ]] ||
    { echo "scale.sh: the person got no copy of the log" >&2; exit 1; }
  echo "$apply_s $apply_kb $rollback_s $rollback_kb $sudo_s $sudo_kb"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvan-scale-bench.XXXXXX")
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

python3 - "$work" "$entries" <<'PY'
import os, sys
work, entries = sys.argv[1], int(sys.argv[2])
folders = max(1, entries // 400)
for root, version in (("old", "1.0"), ("new", "1.1")):
    contents = os.path.join(work, root, "Scale.app/Contents")
    os.makedirs(contents)
    with open(os.path.join(contents, "Info.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
                '<key>CFBundleIdentifier</key><string>com.zelvan.scale</string>\n'
                '<key>CFBundleShortVersionString</key><string>%s</string>\n</dict></plist>\n' % version)
    for folder in range(folders):
        path = os.path.join(contents, "Resources/%04d" % folder)
        os.makedirs(path)
        with open(os.path.join(path, "keep"), "w") as f:
            f.write("kept %d\n" % folder)
for entry in range(entries):
    with open(os.path.join(work, "new/Scale.app/Contents/Resources/%04d/f%06d" % (entry % folders, entry)), "w") as f:
        f.write("file %d\n" % entry)
PY

options=(--old "$work/old" --new "$work/new" --code SCALE-1 --app-name Scale --bundle-id com.zelvan.scale
         --old-version 1.0 --new-version 1.1 --name "Scale Update")
read -r mkpatch_s mkpatch_kb < <(measure "$work/mkpatch" "$mkpatch" "${options[@]}" --bundle "$work/Shipped.app")
[[ -d $work/Shipped.app ]] || { cat "$work/mkpatch.out" >&2; echo "scale.sh: mkpatch failed" >&2; exit 1; }
resources=Contents/Resources/Mendor.app/Contents/Resources
manifest_mb=$(($(stat -c %s "$work/Shipped.app/$resources/manifest.xml") / 1000000))
read -r verify_s verify_kb < <(measure "$work/verify" "$mkpatch" verify "$work/Shipped.app" --against "$work/old")
grep -q "^[0-9]* would apply, 0 already applied, 0 would fail" "$work/verify.out" ||
  { tail -3 "$work/verify.out" >&2; echo "scale.sh: mkpatch verify did not find every entry applicable" >&2; exit 1; }

# The damaged copy: the last entry's file no longer has the manifest's checksum.
cp -a "$work/Shipped.app" "$work/Damaged.app"
python3 - "$work/Damaged.app/$resources/manifest.xml" <<'PY'
import sys
path = sys.argv[1]
text = open(path, "rb").read()
at = text.rindex(b"<AfterPatch>") + len(b"<AfterPatch>")
open(path, "wb").write(text[:at] + b"0" * 32 + text[at + 32:])
PY

read -r apply_s apply_kb rollback_s rollback_kb sudo_s sudo_kb < <(scripts/sandbox bench/scale.sh --inside "$work")
awk -v n="$entries" -v mb="$manifest_mb" -v goal="$goal_kb" -v ms="$mkpatch_s" -v mk="$mkpatch_kb" \
    -v vs="$verify_s" -v vk="$verify_kb" -v as="$apply_s" -v ak="$apply_kb" -v rs="$rollback_s" -v rk="$rollback_kb" \
    -v ss="$sudo_s" -v sk="$sudo_kb" '
  function line(what, s, kb) {
    printf "  %-15s %8.1fs  peak %7.1f MB  %s\n", what, s, kb * 1.024 / 1000, kb <= goal ? "(goal < 500 MB: met)" : "(goal < 500 MB: MISSED)"
  }
  BEGIN {
    printf "%d ADD entries, manifest %d MB\n", n, mb
    line("mkpatch", ms, mk); line("mkpatch verify", vs, vk); line("apply", as, ak); line("rollback", rs, rk)
    line("apply (sudo)", ss, sk)
    exit (mk > goal || vk > goal || ak > goal || rk > goal || sk > goal) }'

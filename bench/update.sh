#!/usr/bin/env bash
# Whole updates against the floor of copying and checksumming the same tree. For trees of 1000,
# 3000 and 10 000 files sampled from /usr/share and /usr/lib (at most 128 KiB each; 30 % changed,
# 5 % removed, 5 % added) it times, in one run:
#   mkpatch      building the package, against a shell loop of `bsdiff` over the changed files
#   apply        Velmar -Silent running the update, against `cp -a` + `md5sum` of the tree
#   rollback     a run whose last payload file is damaged, so it applies and then rolls back;
#                the rollback's time (from its log), against the same floor
# and prints the ratios with their goals, peak memory and the patches' total size (ours and
# bsdiff's). The runs go inside scripts/sandbox. SIZES overrides the
# tree sizes; BUILD selects the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
mkpatch=$build/tools/mkpatch/mkpatch
[[ -x $mkpatch ]] || { echo "update.sh: $mkpatch is not built" >&2; exit 1; }
command -v bsdiff >/dev/null || { echo "update.sh: bsdiff is not installed" >&2; exit 1; }

if [[ ${1:-} == --inside ]]; then
  # In the sandbox: install, register, run. Prints "apply-s apply-KiB rollback-s floor-s".
  work=$2 mirel=$build/platform/mirel/mirel
  export HOME=$work/home
  app=/Applications/Bench
  seconds() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || true; tail -1 "$work/time"; }
  install_old() {
    rm -rf "$app" "/Library/Application Support/Zelvan/Installers"
    mkdir -p /Applications "/Library/Application Support/Zelvan/Installers"
    cp -a "$work/old" "$app"
    "$mirel" unregister BENCH-1 >/dev/null 2>&1 || true
    "$mirel" register BENCH-1 --name Bench --version 1.0 --dir "$app" >/dev/null
  }
  mkdir -p /Applications
  read -r floor_s _ < <(seconds bash -c "set -e; cp -a '$work/old' /Applications/Floor; find /Applications/Floor -type f -print0 | xargs -0 md5sum")
  rm -rf /Applications/Floor
  install_old
  read -r apply_s apply_kb < <(seconds "$work/Shipped.app/Contents/MacOS/Velmar" -Silent)
  [[ $(cat /tmp/ZelvanLumo/retVal 2>/dev/null) == 0 ]] || { echo "update.sh: the update failed" >&2; exit 1; }
  diff -r -q "$work/new" "$app" >/dev/null || { echo "update.sh: the updated tree differs" >&2; exit 1; }
  install_old
  seconds "$work/Damaged.app/Contents/MacOS/Velmar" -Silent >/dev/null
  # The rollback's own time, from its first log line to the run's last.
  failed_s=$(awk '{ split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3] }
    /ROLLBACK FILE SET OPERATION/ && !start { start = s } END { printf "%.2f", s - start }' \
    "$HOME/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log")
  [[ $(cat /tmp/ZelvanLumo/retVal 2>/dev/null) == 9 ]] || { echo "update.sh: the damaged update did not roll back" >&2; exit 1; }
  diff -r -q "$work/old" "$app" >/dev/null || { echo "update.sh: the rolled back tree differs" >&2; exit 1; }
  echo "$apply_s $apply_kb $failed_s $floor_s"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvan-update-bench.XXXXXX")
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

# Old and new trees of $1 files inside Bench.app, and the list of changed files.
make_trees() {
  python3 - "$work" "$1" <<'PY'
import os, random, sys
work, count = sys.argv[1], int(sys.argv[2])
random.seed(count)
pool = []
for top in ("/usr/share", "/usr/lib"):
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            try:
                if os.path.isfile(path) and not os.path.islink(path) and 0 < os.path.getsize(path) <= 128 << 10:
                    pool.append(path)
            except OSError:
                pass
pool.sort()
picked = random.sample(pool, count + count // 20)
base, extra = picked[:count], picked[count:]
def write(root, rel, data, mode=0o644):
    path = os.path.join(work, root, "Bench.app/Contents/Resources", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
changed = []
for i, source in enumerate(base):
    rel = "%02d/%05d-%s" % (i % 50, i, os.path.basename(source))
    data = open(source, "rb").read()
    write("old", rel, data)
    kind = random.random()
    if kind < 0.05:
        continue  # removed
    if kind < 0.35:
        at = random.randrange(len(data) + 1)
        data = data[:at] + os.urandom(random.randrange(1, 64)) + data[at + random.randrange(0, 32):]
        changed.append(rel)
    write("new", rel, data)
for i, source in enumerate(extra):
    write("new", "added/%05d-%s" % (i, os.path.basename(source)), open(source, "rb").read())
for root, version in (("old", "1.0"), ("new", "1.1")):
    with open(os.path.join(work, root, "Bench.app/Contents/Info.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
                '<key>CFBundleIdentifier</key><string>com.zelvan.bench</string>\n'
                '<key>CFBundleShortVersionString</key><string>%s</string>\n</dict></plist>\n' % version)
with open(os.path.join(work, "changed"), "w") as f:
    f.write("\n".join(changed) + "\n")
PY
}

bsdiff_loop() {
  local res=Bench.app/Contents/Resources
  mkdir -p "$work/loop"
  while IFS= read -r rel; do
    [[ -n $rel ]] && bsdiff "$work/old/$res/$rel" "$work/new/$res/$rel" "$work/loop/$(basename "$rel").patch"
  done <"$work/changed"
}

for size in ${SIZES:-1000 3000 10000}; do
  rm -rf "$work"/{old,new,loop,package,Shipped.app,Damaged.app,payload}
  make_trees "$size"
  /usr/bin/time -f "%e %M" -o "$work/time" bash -c "$(declare -f bsdiff_loop); work='$work'; bsdiff_loop"
  read -r loop_s loop_kb <"$work/time"
  options=(--old "$work/old" --new "$work/new" --code BENCH-1 --app-name Bench --bundle-id com.zelvan.bench
           --old-version 1.0 --new-version 1.1 --name "Bench Update")
  /usr/bin/time -f "%e %M" -o "$work/time" "$mkpatch" "${options[@]}" --bundle "$work/Shipped.app" >/dev/null
  read -r mkpatch_s mkpatch_kb <"$work/time"
  resources="$work/Shipped.app/Contents/Resources/Mendor.app/Contents/Resources"
  # Patch quality: our patches against bsdiff's for the same files (files whose patch is not
  # smaller than the file ship whole in both).
  ours_bytes=$("$mkpatch" list "$work/Shipped.app" | awk '$1 == "PATCH" { for (i = 1; i < NF; i++) if ($i == "patch") s += $(i + 1) } END { print s + 0 }')
  loop_bytes=$(cat "$work"/loop/*.patch | wc -c)
  # The damaged copy: its last payload file (the last one used) no longer matches the manifest.
  "$mkpatch" "${options[@]}" --bundle "$work/Damaged.app" >/dev/null
  damaged="$work/Damaged.app/Contents/Resources/Mendor.app/Contents/Resources"
  mkdir "$work/payload"
  (cd "$work/payload" && gzip -dc "$damaged/Payload.cpio.gz" | cpio -id --quiet && last=$(ls | sort | tail -1) &&
    echo damaged >>"$last" && ls | cpio -o -H newc --quiet | gzip >"$damaged/Payload.cpio.gz")
  read -r apply_s apply_kb rollback_s floor_s < <(scripts/sandbox bench/update.sh --inside "$work")
  awk -v n="$size" -v ms="$mkpatch_s" -v mk="$mkpatch_kb" -v ls="$loop_s" -v lk="$loop_kb" \
      -v ob="$ours_bytes" -v lb="$loop_bytes" -v as="$apply_s" -v ak="$apply_kb" -v rb="$rollback_s" -v fl="$floor_s" 'BEGIN {
    f = (fl > 0) ? fl : 0.01; l = (ls > 0) ? ls : 0.01
    printf "%5d files  mkpatch %6.2fs %6.1f MiB   bsdiff loop %6.2fs %6.1f MiB   ratio %.2f (goal <= 1.0)\n", n, ms, mk / 1024, ls, lk / 1024, ms / l
    printf "             patches: ours %d bytes, bsdiff %d bytes in all\n", ob, lb
    printf "             apply %6.2fs %6.1f MiB   rollback %6.2fs   floor (cp -a + md5sum) %6.2fs   apply %.2fx, rollback %.2fx (goals <= 2x)\n", as, ak / 1024, rb, fl, as / f, rb / f }'
done

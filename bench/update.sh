#!/usr/bin/env bash
# Whole updates against their peers. For trees of 1000, 10 000 and 30 000 files sampled from
# /usr/share and /usr/lib (at most 128 KiB each; 30 % changed by small edits, 5 % removed, 5 %
# added) it measures, in CPU time (user + system) unless said otherwise:
#   mkpatch      building the package, against a shell loop of `bsdiff` over the changed files
#   patches      our patches of the changed files, against `xdelta3 -9` and
#                `zstd -19 --patch-from=old` of the same files (goal: no larger than xdelta3)
#   package      config + manifest + payload, against the bsdiff patches and the added files
#                in a tar.gz                                                   (goal: at most 1.0x)
#   apply        Velmar -Silent running the update, against `rsync -a --checksum old/ dest/` onto
#                a copy of the old tree (goal: at most 1.5x), and against `cp -a` + `md5sum` of
#                the tree (the floor of reading and writing it all); and its peak memory
#   rollback     a run whose last payload file is damaged, so it applies and then rolls back;
#                the rollback's wall time (from its log), against cp + md5sum
#   disk         wall time of the update and a `sync`, against rsync and a `sync`, with every
#                write going to an ext4 volume on a loop-mounted file under TMPDIR (goal: at
#                most 2x). DISK=0 skips it.
# COUNT_CALLS=1 adds the system calls per manifest entry of the update (strace -f -c).
# The runs go inside scripts/sandbox. SIZES overrides the tree sizes; BUILD selects the build
# folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/measure.bash
build=$(realpath "${BUILD:-build}")
mkpatch=$build/tools/mkpatch/mkpatch
[[ -x $mkpatch ]] || { echo "update.sh: $mkpatch is not built" >&2; exit 1; }
for tool in bsdiff xdelta3 zstd rsync eatmydata; do
  command -v $tool >/dev/null || { echo "update.sh: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done

if [[ ${1:-} == --inside ]]; then
  # In the sandbox: install, register, run. With "memory" it prints
  #   "apply-cpu apply-KiB rsync-cpu floor-cpu rollback-wall floor-wall calls"
  # with "disk" (the sandbox writes to the disk volume) "apply-wall rsync-wall unflushed-wall".
  mode=$2 work=$3 mirel=$build/platform/mirel/mirel
  export HOME=$work/home
  app=/Applications/Bench
  install_old() {
    rm -rf "$app" "/Library/Application Support/Zelvan/Installers"
    mkdir -p /Applications "/Library/Application Support/Zelvan/Installers"
    cp -a "$work/old" "$app"
    "$mirel" unregister BENCH-1 >/dev/null 2>&1 || true
    "$mirel" register BENCH-1 --name Bench --version 1.0 --dir "$app" >/dev/null
  }
  check() {  # $1 the expected return value, $2 the expected tree
    [[ $(cat /tmp/ZelvanLumo/retVal 2>/dev/null) == "$1" ]] || { echo "update.sh: the update returned $(cat /tmp/ZelvanLumo/retVal 2>/dev/null), not $1" >&2; exit 1; }
    diff -r -q "$2" "$app" >/dev/null || { echo "update.sh: the tree after the update differs from $2" >&2; exit 1; }
  }
  mkdir -p /Applications
  if [[ $mode == disk ]]; then
    install_old
    cp -a "$work/old" /Applications/Peer
    sync
    read -r _ apply_wall _ < <(measure "$work/time" bash -c "'$work/Shipped.app/Contents/MacOS/Velmar' -Silent; sync")
    check 0 "$work/new"
    read -r _ rsync_wall _ < <(measure "$work/time" bash -c "rsync -a --checksum --delete '$work/new/' /Applications/Peer/ && sync")
    # The same update with every flush made a no-op: what grouping flushes could save at most.
    install_old
    sync
    read -r _ unflushed_wall _ < <(measure "$work/time" bash -c "eatmydata '$work/Shipped.app/Contents/MacOS/Velmar' -Silent; sync")
    check 0 "$work/new"
    echo "$apply_wall $rsync_wall $unflushed_wall"
    exit 0
  fi
  read -r floor_cpu floor_wall _ < <(measure "$work/time" bash -c "cp -a '$work/old' /Applications/Floor && find /Applications/Floor -type f -print0 | xargs -0 md5sum")
  rm -rf /Applications/Floor
  cp -a "$work/old" /Applications/Peer
  read -r rsync_cpu _ _ < <(measure "$work/time" rsync -a --checksum --delete "$work/new/" /Applications/Peer/)
  diff -r -q "$work/new" /Applications/Peer >/dev/null || { echo "update.sh: rsync's tree differs" >&2; exit 1; }
  rm -rf /Applications/Peer
  install_old
  read -r apply_cpu _ apply_kb < <(measure "$work/time" "$work/Shipped.app/Contents/MacOS/Velmar" -Silent)
  check 0 "$work/new"
  calls=-
  if [[ -n ${COUNT_CALLS:-} ]]; then
    install_old
    strace -f -c -o "$work/calls" "$work/Shipped.app/Contents/MacOS/Velmar" -Silent >/dev/null 2>&1 || true
    check 0 "$work/new"
    calls=$(awk '$NF == "total" { print $4 }' "$work/calls")
    # The most frequent calls, to standard error (the sandbox keeps no file).
    awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $4, $NF }' "$work/calls" | sort -nr | head -16 | tr '\n' ' ' >&2
    echo >&2
  fi
  install_old
  measure "$work/time" "$work/Damaged.app/Contents/MacOS/Velmar" -Silent >/dev/null
  check 9 "$work/old"
  # The rollback's own time, from its first log line to the run's last (a run as root logs in
  # root's home, whatever HOME says).
  rollback_wall=$(awk '{ split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3] }
    /ROLLBACK FILE SET OPERATION/ && !start { start = s } END { printf "%.2f", s - start }' \
    "$(getent passwd root | cut -d: -f6)/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log")
  echo "$apply_cpu $apply_kb $rsync_cpu $floor_cpu $rollback_wall $floor_wall $calls"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvan-update-bench.XXXXXX")
loop_device=
cleanup() {
  [[ -n $loop_device ]] && losetup -d "$loop_device"
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

# Old and new trees of $1 files inside Bench.app, and the lists of changed and added files.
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
changed, added = [], []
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
    rel = "added/%05d-%s" % (i, os.path.basename(source))
    write("new", rel, open(source, "rb").read())
    added.append(rel)
for root, version in (("old", "1.0"), ("new", "1.1")):
    with open(os.path.join(work, root, "Bench.app/Contents/Info.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
                '<key>CFBundleIdentifier</key><string>com.zelvan.bench</string>\n'
                '<key>CFBundleShortVersionString</key><string>%s</string>\n</dict></plist>\n' % version)
for name, rels in (("changed", changed), ("added", added)):
    with open(os.path.join(work, name), "w") as f:
        f.write("".join(rel + "\n" for rel in rels))
PY
}

# Patches of every changed file by the other peers (the timed loop made bsdiff's), in
# loop/<tool>/, named by line number.
peer_patches() {
  local res=Bench.app/Contents/Resources n=0 old new
  mkdir -p "$work"/loop/{xdelta3,zstd}
  while IFS= read -r rel; do
    n=$((n + 1)) old=$work/old/$res/$rel new=$work/new/$res/$rel
    xdelta3 -9 -D -R -e -f -s "$old" "$new" "$work/loop/xdelta3/$n"
    zstd -q -19 -f --patch-from="$old" "$new" -o "$work/loop/zstd/$n" 2>/dev/null
  done <"$work/changed"
}

# Bytes a tool's patches of the changed files take, each at most the file itself (a patch that
# is not smaller would not be shipped).
patch_bytes() {
  local res=$work/new/Bench.app/Contents/Resources
  paste -d ' ' <(seq 1 "$(wc -l <"$work/changed")" | sed "s|^|$work/loop/$1/|" | xargs -r -d '\n' stat -c %s) \
    <(sed "s|^|$res/|" "$work/changed" | xargs -r -d '\n' stat -c %s) |
    awk '{ s += ($1 < $2) ? $1 : $2 } END { print s + 0 }'
}

for size in ${SIZES:-1000 10000 30000}; do
  rm -rf "$work"/{old,new,loop,peer,package,Shipped.app,Damaged.app,payload,home}
  make_trees "$size"
  read -r loop_cpu _ loop_kb < <(measure "$work/time" bash -c "work='$work'; res=Bench.app/Contents/Resources; mkdir -p '$work/loop/bsdiff'; n=0
    while IFS= read -r rel; do n=\$((n + 1)); bsdiff \"\$work/old/\$res/\$rel\" \"\$work/new/\$res/\$rel\" \"\$work/loop/bsdiff/\$n\"; done <'$work/changed'")
  options=(--old "$work/old" --new "$work/new" --code BENCH-1 --app-name Bench --bundle-id com.zelvan.bench
           --old-version 1.0 --new-version 1.1 --name "Bench Update")
  read -r mkpatch_cpu _ mkpatch_kb < <(measure "$work/time" "$mkpatch" "${options[@]}" --bundle "$work/Shipped.app")
  [[ -d $work/Shipped.app ]] || { echo "update.sh: mkpatch failed" >&2; exit 1; }
  resources="$work/Shipped.app/Contents/Resources/Mendor.app/Contents/Resources"

  # Patch quality on the changed files: a changed file we ship whole counts whole.
  "$mkpatch" list "$work/Shipped.app" >"$work/list"
  entries=$(grep -c -v -e '^DIRECTORY ' -e '^signed by' -e '^not signed' "$work/list")
  ours_bytes=$(awk '$1 == "PATCH" && match($0, /  patch [0-9]+ bytes/) { s += substr($0, RSTART + 8, RLENGTH - 14) }
    ($1 == "OVERWRITE" || $1 == "BLINDOVERWRITE") && match($0, /  [0-9]+ bytes$/) { s += substr($0, RSTART + 2, RLENGTH - 8) }
    END { print s + 0 }' "$work/list")
  peer_patches
  bsdiff_bytes=$(patch_bytes bsdiff) xdelta_bytes=$(patch_bytes xdelta3) zstd_bytes=$(patch_bytes zstd)
  package_bytes=$(cat "$resources"/{config.xml,manifest.xml,Payload.cpio.gz} | wc -c)
  # As it travels, the package is packed like the peer's files: the manifest is plain XML.
  shipped_bytes=$(tar -czf - -C "$resources" config.xml manifest.xml Payload.cpio.gz | wc -c)
  manifest_bytes=$(stat -c %s "$resources/manifest.xml")
  mkdir -p "$work/peer/patches"
  cp "$work"/loop/bsdiff/* "$work/peer/patches/"
  (cd "$work/new/Bench.app/Contents/Resources" && tar -czf "$work/peer.tar.gz" -T "$work/added" -C "$work/peer" patches)
  peer_package_bytes=$(stat -c %s "$work/peer.tar.gz")

  # The damaged copy: its last payload file (the last one used) no longer matches the manifest.
  "$mkpatch" "${options[@]}" --bundle "$work/Damaged.app" >/dev/null
  damaged="$work/Damaged.app/Contents/Resources/Mendor.app/Contents/Resources"
  mkdir "$work/payload"
  (cd "$work/payload" && gzip -dc "$damaged/Payload.cpio.gz" | cpio -id --quiet && last=$(ls | sort | tail -1) &&
    echo damaged >>"$last" && ls | cpio -o -H newc --quiet | gzip >"$damaged/Payload.cpio.gz")

  read -r apply_cpu apply_kb rsync_cpu floor_cpu rollback_wall floor_wall calls < <(scripts/sandbox bench/update.sh --inside memory "$work")

  echo "$size files ($entries manifest entries, $(wc -l <"$work/changed") changed, $(wc -l <"$work/added") added)"
  ratio_line "mkpatch" "$mkpatch_cpu" "bsdiff loop" "$loop_cpu" 1.0
  ratio_line "patches" "$ours_bytes" "xdelta3 -9" "$xdelta_bytes" 1.0 B
  ratio_line "" "$ours_bytes" "zstd -19 --patch-from" "$zstd_bytes" "-" B
  ratio_line "" "$ours_bytes" "bsdiff" "$bsdiff_bytes" "-" B
  ratio_line "package" "$package_bytes" "bsdiff + added, tar.gz" "$peer_package_bytes" 1.0 B
  ratio_line "shipped (tar.gz)" "$shipped_bytes" "bsdiff + added, tar.gz" "$peer_package_bytes" 1.0 B
  awk -v m="$manifest_bytes" -v p="$package_bytes" 'BEGIN { printf "  manifest               %d B, %.0f %% of the package\n", m, 100 * m / p }'
  ratio_line "apply CPU" "$apply_cpu" "rsync -a --checksum" "$rsync_cpu" 1.5
  ratio_line "" "$apply_cpu" "cp -a + md5sum" "$floor_cpu" "-"
  ratio_line "rollback wall" "$rollback_wall" "cp -a + md5sum wall" "$floor_wall" 2.0
  awk -v k="$apply_kb" -v m="$mkpatch_kb" -v l="$loop_kb" 'BEGIN {
    printf "  peak memory            apply %.1f MiB, mkpatch %.1f MiB, bsdiff %.1f MiB\n", k / 1024, m / 1024, l / 1024 }'
  [[ $calls == - ]] || awk -v c="$calls" -v e="$entries" 'BEGIN { printf "  system calls           %d in all, %.1f per entry\n", c, c / e }'

  if [[ ${DISK:-1} != 0 ]]; then
    # A fresh ext4 volume on a file on the real disk takes every write of the sandbox.
    rm -f "$work/disk.img"
    truncate -s "${DISK_SIZE:-4G}" "$work/disk.img"
    mkfs.ext4 -q "$work/disk.img"
    loop_device=$(losetup --find --show "$work/disk.img")
    read -r apply_wall rsync_wall unflushed_wall < <(SANDBOX_DEVICE=$loop_device scripts/sandbox bench/update.sh --inside disk "$work")
    losetup -d "$loop_device"
    loop_device=
    rm -f "$work/disk.img"
    ratio_line "disk: apply + sync" "$apply_wall" "rsync + sync (wall)" "$rsync_wall" 2.0
    ratio_line "" "$apply_wall" "apply, flushes skipped" "$unflushed_wall" "-"
  fi
done

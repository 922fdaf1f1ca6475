#!/usr/bin/env python3
"""Updates survive faults other than kills, and keep owners and set-id bits.

Runs the built patcher as root inside scripts/sandbox with the package of interrupted_updates.py,
grown by a few entries with set-id bits and another owner. A run is paused after an entry (the
tests' crash point with STOP), the machine is changed, and the run goes on:
  - owners and set-id bits: a set-uid and a set-gid file are added, a set-uid file and a plain
    one owned by another user are overwritten; all arrive with the new tree's modes and owners;
  - a patch with bytes after its last compressed stream is refused: 9, the old version;
  - the journal's volume (private, root's and small) fills up after one of several entries: the
    application ends old (9) or new (0), and nothing is left to recover;
  - the application's volume fills up mid-run: old (9) or new (0), or 10 and, once there is room
    again, `-RecoverOnly` gives back the old version;
  - a program that holds a file open for writing writes to it after the update replaced it, and
    the update then fails: 9, the old version, the written file with what the program wrote.
  - a payload member of 1 GiB on a 64 MiB payload volume: never written when no entry uses it
    (0, the new version), refused when one does (9, the old version);
  - an entry whose source goes through a payload member that is a link to /etc: 9, the old version;
  - the console user's [UserPreferences] is a link to a folder outside her home: nothing is
    written there, 9, the old version;
  - an emptied folder is swapped for a link to a folder outside just before the patcher removes
    it: the link is not followed, 0, the new version.
Each case checks that nothing outside the application changed.

    scripts/sandbox tests/e2e/surviving_faults.py BUILD_FOLDER
"""

import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import failed_rollback as paused  # noqa: E402
import interrupted_updates as run  # noqa: E402

C = run.C
OTHER_UID, OTHER_GID = 1, 2
NOBODY = 65534
# The files of the old version that another user owns, by path below the bundle's Contents.
OWNED = {"Resources/owned.txt": 0o640, "MacOS/owned-helper": 0o4755}


def why():
    """The lines of the patcher's log that say what went wrong, for a failed check."""
    text = paused.log()
    if os.path.exists(paused.LOG):
        os.remove(paused.LOG)
    keys = ("Refused", "fail", "Fail", "not undone", "cannot", "changed after")
    return "\n  ".join([""] + [line for line in text.splitlines() if any(k in line for k in keys)][-15:])


def grow(package):
    """Entries with set-id bits and another owner."""
    for rel, mode in (("MacOS/helper", 0o4755), ("MacOS/tool", 0o2750)):
        data = f"#!/bin/sh\necho {rel}\n"
        run.write(f"{package.new}/{C}/{rel}", data, mode)
        os.chmod(f"{package.new}/{C}/{rel}", mode)
        name = package.payload_file("s-" + os.path.basename(rel), data, mode)
        os.chmod(f"{package.payload}/{name}", mode)
        package.entry("ADD", rel, name, after=run.md5(f"{package.new}/{C}/{rel}"), perm=f"{mode:o}")
    for rel, mode in OWNED.items():
        old, new = f"{rel} 1.0\n", f"{rel} 1.1, longer\n"
        for tree, data in ((package.old, old), (package.new, new)):
            path = f"{tree}/{C}/{rel}"
            run.write(path, data)
            os.chown(path, OTHER_UID, OTHER_GID)
            os.chmod(path, mode)
        name = package.payload_file("o-" + os.path.basename(rel), new, mode)
        os.chmod(f"{package.payload}/{name}", mode)
        package.entry("OVERWRITE", rel, name, before=run.md5(f"{package.old}/{C}/{rel}"),
                      after=run.md5(f"{package.new}/{C}/{rel}"))


def install_old(package):
    run.install_old(package)
    for rel, mode in OWNED.items():
        os.chown(f"{run.APP}/{C}/{rel}", OTHER_UID, OTHER_GID)
        os.chmod(f"{run.APP}/{C}/{rel}", mode)


def entry_number(package, operation, rel):
    """The 1-based number of the entry, in walk order, that does `operation` on `rel`."""
    for number, xml in enumerate(package.files, 1):
        if f"<Operation>{operation}</Operation>" in xml and f'defName="{os.path.basename(rel)}"' in xml:
            return number
    raise KeyError(rel)


def paused_run(bundle, entry, change, point="entry"):
    """Mendor -Silent paused the `entry`-th time it passes `point`, `change()` made meanwhile; its
    exit status."""
    env = dict(os.environ, ZELVAN_CRASH_AT=f"{point}:{entry}:STOP")
    process = subprocess.Popen([bundle + "/Contents/MacOS/Mendor", "-Silent"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    patcher = paused.stopped_patcher()
    run.check(patcher is not None, f"entry {entry}: the patcher paused")
    change()
    if patcher:
        os.kill(patcher, signal.SIGCONT)
    return process.wait(timeout=300)


def fill(folder):
    """Fills the volume of `folder` up to the last byte (it may be full already)."""
    try:
        f = open(folder + "/filler", "wb", buffering=0)
    except OSError:
        return
    with f:
        for size in (1 << 20, 4096, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError:
                pass


def outside_snapshot():
    """What the update must leave alone: the rest of the application folder's volume."""
    app = os.path.basename(run.APP)
    return {path: what for path, what in run.snapshot("/Applications").items()
            if path != app and not path.startswith(app + "/")}


def journal_volume_full(bundle, package, old, new):
    os.makedirs(run.RUNS, exist_ok=True)
    for entry in (1, 3, 9, 17, 25, 33):
        install_old(package)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m,mode=0700", "tmpfs", run.RUNS], check=True)
        status = paused_run(bundle, entry, lambda: fill(run.RUNS))
        if os.path.exists(run.RUNS + "/filler"):
            os.remove(run.RUNS + "/filler")
        left = run.leftover_runs()
        if status == 10:
            status = run.mendor(bundle, "-RecoverOnly")
            run.check(status == 0 and run.snapshot(run.APP) == old,
                      f"journal full after entry {entry}: recovery with room again gives the old version ({status})")
        subprocess.run(["umount", run.RUNS], check=True)
        tree = run.snapshot(run.APP)
        run.check((status, tree) in ((0, new), (9, old)),
                  f"journal full after entry {entry}: old (9) or new (0), got {status} "
                  f"{run.differences(tree, old if status else new)}")
        run.check(not left or status == 10, f"journal full after entry {entry}: no run left ({left})")
        print(f"journal volume full after entry {entry}: outcome {status}", flush=True)


def application_volume_full(bundle, package, old, new):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=40m", "tmpfs", "/Applications"], check=True)
    for entry in (2, 10, 15, 21, 26):
        install_old(package)
        run.write("/Applications/neighbour.txt", "another application's file\n")
        outside = outside_snapshot()
        status = paused_run(bundle, entry, lambda: fill("/Applications"))
        first = status
        if status == 10:
            if os.path.exists("/Applications/filler"):
                os.remove("/Applications/filler")
            status = run.mendor(bundle, "-RecoverOnly")
            run.check(status == 0, f"application volume full after entry {entry}: recovery with room ({status})")
            status = 9
        elif os.path.exists("/Applications/filler"):
            os.remove("/Applications/filler")
        tree = run.snapshot(run.APP)
        run.check((status, tree) in ((0, new), (9, old)),
                  f"application volume full after entry {entry}: old or new, got {first} "
                  f"{run.differences(tree, old if status else new)}")
        run.check(outside_snapshot() == outside, f"application volume full after entry {entry}: nothing outside")
        run.check(not run.leftover_runs(), f"application volume full after entry {entry}: no run left")
        print(f"application volume full after entry {entry}: outcome {first}"
              f"{', then -RecoverOnly 0' if first == 10 else ''}", flush=True)
    subprocess.run(["umount", "/Applications"], check=True)


def folder_swapped_during_cleanup(bundle, package, new, work):
    """The emptied folder the patcher is about to remove is swapped for a link to a folder outside
    that holds only what cleanup removes (.DS_Store): the held folder is what it checked, and the
    link is never followed."""
    outside = work + "/outside-cleanup"
    os.makedirs(outside, exist_ok=True)
    run.write(outside + "/.DS_Store", "outside\n")
    install_old(package)
    emptied = []

    def swap():
        # The folder being removed: empty now, and not in the new version.
        for folder, dirs, files in os.walk(run.APP):
            if not dirs and not files and os.path.relpath(folder, run.APP) not in new:
                emptied.append(folder)
                os.rename(folder, folder + ".aside")
                os.symlink(outside, folder)
                return

    status = paused_run(bundle, 1, swap, point="cleanup")
    kept = os.path.isdir(outside) and os.listdir(outside) == [".DS_Store"]
    swapped = bool(emptied)
    for folder in emptied:
        if os.path.islink(folder):
            os.unlink(folder)
        if os.path.isdir(folder + ".aside"):
            os.rmdir(folder + ".aside")
    tree = run.snapshot(run.APP)
    run.check(status == 0 and kept and swapped and tree == new,
              f"a folder swapped during cleanup: 0, the new version and the folder outside kept "
              f"({status}, {kept}, {swapped}) {run.differences(tree, new)}{why()}")
    shutil.rmtree(outside)
    print(f"a folder swapped for a link during cleanup: outcome {status}", flush=True)


def writer_of_a_replaced_file(bundle, package, old):
    rel = "Resources/changed0.txt"
    install_old(package)
    writer = os.open(f"{run.APP}/{C}/{rel}", os.O_WRONLY)
    written = b"written by a program after the update replaced the file\n"
    damaged = f"{run.APP}/{C}/Resources/changed3.txt"

    # A later entry finds a file it does not expect, and the update fails.
    run.write(damaged, "changed by the user\n")

    def write():
        os.pwrite(writer, written, 0)
        os.ftruncate(writer, len(written))

    status = paused_run(bundle, entry_number(package, "OVERWRITE", rel), write)
    os.close(writer)
    tree = run.snapshot(run.APP)
    content = open(f"{run.APP}/{C}/{rel}", "rb").read()
    expected = dict(old)
    expected[f"{C}/Resources/changed3.txt"] = ("file", run.md5(damaged)) + old[f"{C}/Resources/changed3.txt"][2:]
    expected[f"{C}/{rel}"] = ("file", run.md5(f"{run.APP}/{C}/{rel}")) + old[f"{C}/{rel}"][2:]
    run.check(status == 9 and tree == expected and content in (written, open(f"{package.old}/{C}/{rel}", "rb").read()),
              f"a writer of a replaced file: 9 and the old version ({status}) {run.differences(tree, expected)}")
    run.check(not run.leftover_runs(), "a writer of a replaced file: no run left")
    print(f"a program wrote to a replaced file: outcome {status}, "
          f"{'its data kept' if content == written else 'the old content back'}", flush=True)


def variant(package, bundle, entries, payload):
    """A bundle of the package with more entries (manifest texts) and payload members (name:
    bytes, or a function that makes the member at the path it is given)."""
    files = list(package.files)
    package.files += entries
    for name, make in payload.items():
        path = f"{package.payload}/{name}"
        make(path) if callable(make) else run.write(path, make)
    package.write_bundle(bundle)
    package.files = files
    for name in payload:
        path = f"{package.payload}/{name}"
        os.unlink(path) if os.path.islink(path) or not os.path.isdir(path) else shutil.rmtree(path)


def file_entry(operation, obj, dest_dir, name, after):
    return (f"<File><Operation>{operation}</Operation><ObjectName>{obj}</ObjectName>"
            f"<DestinationPath dir=\"{dest_dir}\" defName=\"{name}\"/>"
            f"<Checksum><AfterPatch>{after}</AfterPatch></Checksum></File>")


def payload_bomb(work, package, old, new):
    """A payload member far larger than the payload folders' volume."""
    def bomb(path):
        with open(path, "wb") as f:
            f.truncate(1 << 30)
    unused, used = work + "/Unused.app", work + "/Used.app"
    variant(package, unused, [], {"0bomb": bomb})
    variant(package, used, [file_entry("ADD", "0bomb", f"[INSTALLDIR]/{C}/Resources", "bomb.bin",
                                       "cd573cfaace07e7949bc0c46028904ff")], {"0bomb": bomb})
    parent = "/private/tmp/ZelvanLumo"
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", parent], check=True)
    for bundle, expected, what in ((unused, (0, new), "no entry uses"), (used, (9, old), "an entry uses")):
        install_old(package)
        status = run.mendor(bundle, "-Silent")
        tree = run.snapshot(run.APP)
        run.check((status, tree) == expected, f"a 1 GiB payload member {what}: {status} "
                  f"{run.differences(tree, expected[1])}{why()}")
        print(f"a 1 GiB payload member {what} on a 64 MiB payload volume: outcome {status}", flush=True)
    subprocess.run(["umount", parent], check=True)


def payload_link(work, package, old):
    """A payload member that is a link to /etc, and an entry whose source goes through it."""
    bundle = work + "/Linked.app"
    variant(package, bundle, [file_entry("ADD", "lnk/hostname", f"[INSTALLDIR]/{C}/Resources", "hostname",
                                         run.md5("/etc/hostname"))], {"lnk": lambda p: os.symlink("/etc", p)})
    install_old(package)
    status = run.mendor(bundle, "-Silent")
    tree = run.snapshot(run.APP)
    run.check(status == 9 and tree == old, f"a source through a payload link fails ({status}) "
              f"{run.differences(tree, old)}")
    print(f"an entry whose source goes through a payload link to /etc: outcome {status}", flush=True)


def login(user):
    """A login record of `user` on the first console, as the patcher looks for it."""
    record = struct.pack("hi32s4s32s256shhiii16s20x", 7, os.getpid(), b"tty1", b"1", user.encode(), b"",
                         0, 0, 0, int(time.time()), 0, b"")
    for path in ("/var/run/utmp", "/run/utmp"):
        if os.path.isdir(os.path.dirname(path)):
            with open(path, "wb") as f:
                f.write(record)


def linked_user_preferences(work, package, old):
    """The console user's preferences folder is a link to a folder outside her home."""
    login("nobody")
    outside = work + "/outside-preferences"
    os.makedirs(outside)
    library = "/Users/nobody/Library"
    os.makedirs(library, exist_ok=True)
    os.chmod("/Users", 0o755)
    for folder in ("/Users/nobody", library):
        os.chown(folder, NOBODY, NOBODY)
    shutil.rmtree(library + "/Preferences", ignore_errors=True)
    os.symlink(outside, library + "/Preferences")
    bundle = work + "/Preferences.app"
    variant(package, bundle, [file_entry("ADD", "prefs", "[UserPreferences]", "com.zelvan.samplenotes.plist",
                                         hashlib.md5(b"prefs\n").hexdigest())], {"prefs": "prefs\n"})
    install_old(package)
    status = run.mendor(bundle, "-Silent")
    tree = run.snapshot(run.APP)
    run.check(os.listdir(outside) == [], f"nothing was written through the linked preferences: {os.listdir(outside)}")
    run.check(status == 9 and tree == old, f"an entry through linked preferences fails ({status}) "
              f"{run.differences(tree, old)}")
    print(f"[UserPreferences] linked to a folder outside: outcome {status}, nothing written there", flush=True)
    for path in ("/var/run/utmp", "/run/utmp"):
        if os.path.exists(path):
            os.remove(path)


def main():
    work, package = run.prepare()
    grow(package)
    bundle = work + "/Mendor.app"
    package.write_bundle(bundle)
    old, new = run.snapshot(package.old), run.snapshot(package.new)
    for rel, mode, owner in (("MacOS/helper", 0o4755, 0), ("MacOS/tool", 0o2750, 0),
                             ("MacOS/owned-helper", 0o4755, OTHER_UID), ("Resources/owned.txt", 0o640, OTHER_UID)):
        run.check(new[f"{C}/{rel}"][2:4] == (mode, owner), f"sanity: {rel} {new[f'{C}/{rel}']}")

    # Owners and set-id bits.
    install_old(package)
    run.check(run.snapshot(run.APP) == old, "sanity: the old version is installed with its owners")
    status = run.mendor(bundle, "-Silent")
    tree = run.snapshot(run.APP)
    run.check(status == 0 and tree == new, f"set-id bits and owners survive the update ({status}) "
              f"{run.differences(tree, new)}")
    print(f"set-id bits and owners: outcome {status}", flush=True)

    # A patch with bytes after its last stream.
    patch = re.search(r"<Operation>PATCH</Operation><ObjectName>([^<]+)<", "".join(package.files)).group(1)
    intact = open(f"{package.payload}/{patch}", "rb").read()
    with open(f"{package.payload}/{patch}", "ab") as f:
        f.write(b"appended after the last stream")
    trailing = work + "/Trailing.app"
    package.write_bundle(trailing)
    run.write(f"{package.payload}/{patch}", intact)
    install_old(package)
    status = run.mendor(trailing, "-Silent")
    tree = run.snapshot(run.APP)
    run.check(status == 9 and tree == old, f"a patch with trailing data fails the update ({status}) "
              f"{run.differences(tree, old)}")
    print(f"a patch with trailing data: outcome {status}", flush=True)

    payload_link(work, package, old)
    linked_user_preferences(work, package, old)
    payload_bomb(work, package, old, new)
    journal_volume_full(bundle, package, old, new)
    writer_of_a_replaced_file(bundle, package, old)
    folder_swapped_during_cleanup(bundle, package, new, work)
    application_volume_full(bundle, package, old, new)

    if run.failures:
        print(f"{len(run.failures)} checks failed")
        sys.exit(1)
    print("every fault left the application old or new")


if __name__ == "__main__":
    main()

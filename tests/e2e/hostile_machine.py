#!/usr/bin/env python3
"""The patcher, running as root, cannot be steered by what another user left on the machine.

Runs the built patcher inside scripts/sandbox with a package that uses every operation:
  - a folder another user made at the payload folders' place (open to all, holding a planted
    payload folder) is moved aside untouched and the update runs from a private one;
  - a shared temporary folder without the sticky bit: the patcher does not update from there;
  - the other user trying to swap the payload folder for her own all through the run: she cannot;
  - a full volume for the journal and backups: the update fails and no file is lost;
  - a running-application pattern the regular-expression engine gives up on: the update stops
    as if the application ran (8);
  - a folder of the installed application replaced by a link to a folder outside: the update
    fails, nothing outside changes, and the application is rolled back exactly;
  - an application its user may change, whose user swaps a folder of it for a link to a folder
    outside and back again and again while the update runs: nothing outside changes, and the
    application ends as the old or the new version (after the next start's recovery, when the
    rollback itself met the link);
  - FIFOs where root reads: a "*.pub" among the bundle's trusted keys, and the log of the person
    who started the run through sudo: the run ends (0) and the next one is not kept out.

    scripts/sandbox tests/e2e/hostile_machine.py BUILD_FOLDER
"""

import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_updates as run  # noqa: E402

NOBODY = 65534

RACER = """
import os, sys, time
folder, outside, aside = sys.argv[1:4]
os.setgid(65534)
os.setuid(65534)
end = time.monotonic() + 60
while time.monotonic() < end:
    try:
        os.rename(folder, aside)
        os.symlink(outside, folder)
        time.sleep(0.0005)
        os.unlink(folder)
        os.rename(aside, folder)
    except OSError:
        pass
    time.sleep(0.0005)
"""


SWAPPER = """
import os, sys, time
parent = sys.argv[1]
os.setgid(65534)
os.setuid(65534)
while True:
    try:
        for name in os.listdir(parent):
            if name.startswith("MendorApp_") and name != "MendorApp_1":  # not her own planted one
                os.rename(os.path.join(parent, name), "/private/tmp/mine/" + name)
                os.mkdir(os.path.join(parent, name))
    except OSError:
        pass
    time.sleep(0.001)
"""


def contents(tree):
    """A tree's kinds and contents, without modes and owners."""
    return {path: what[:-3] for path, what in tree.items()}


def race(bundle, package, work):
    """The update of an application its user swaps folders of while it runs."""
    outside = work + "/outside-race"
    os.makedirs(outside)
    run.write(outside + "/keep.txt", "kept\n")
    run.install_old(package)
    for folder, dirs, files in os.walk(run.APP):
        for name in [folder] + [os.path.join(folder, n) for n in files]:
            os.lchown(name, NOBODY, NOBODY)
    resources = f"{run.APP}/{run.C}/Resources"
    racer = subprocess.Popen([sys.executable, "-c", RACER, resources, outside, resources + ".aside"])
    time.sleep(0.2)
    status = run.mendor(bundle, "-Silent")
    racer.terminate()
    racer.wait()
    if os.path.islink(resources):
        os.unlink(resources)
    if os.path.isdir(resources + ".aside"):
        os.rename(resources + ".aside", resources)
    recovered = run.mendor(bundle, "-RecoverOnly") if status == 10 else 0
    run.check(sorted(os.listdir(outside)) == ["keep.txt"] and open(outside + "/keep.txt").read() == "kept\n",
              f"racing the update wrote nothing outside ({status}): {os.listdir(outside)}")
    now = contents(run.snapshot(run.APP))
    run.check(recovered == 0 and now in (contents(run.snapshot(package.old)), contents(run.snapshot(package.new))),
              f"the raced application is whole ({status}, {recovered}) "
              f"{run.differences(now, contents(run.snapshot(package.old)))}")


def planted_fifos(bundle, package, work):
    """FIFOs another user put where root reads: nothing waits on them."""
    keys = work + "/TrustedKeys"
    os.makedirs(keys, exist_ok=True)
    os.mkfifo(keys + "/planted.pub")
    home = work + "/person"
    logs = home + "/Library/Logs/Zelvan/SoftwareUpdates"
    os.makedirs(logs)
    os.mkfifo(logs + "/ZelvanSoftwareUpdate.log")
    for folder, dirs, files in os.walk(home):
        for name in [folder] + [os.path.join(folder, n) for n in files]:
            os.lchown(name, NOBODY, NOBODY)
    subprocess.run(["usermod", "-d", home, "nobody"], check=True, capture_output=True)
    env = dict(os.environ, SUDO_UID=str(NOBODY), SUDO_GID=str(NOBODY))
    for attempt in ("first", "next"):
        run.install_old(package)
        mendor = subprocess.Popen([bundle + "/Contents/MacOS/Mendor", "-Silent"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            status = mendor.wait(timeout=120)
        except subprocess.TimeoutExpired:
            status = "still waiting after 120 s"
            mendor.kill()
            mendor.wait()
        run.check(status == 0, f"the {attempt} run with FIFOs as a key and as the person's log ends ({status})")
    subprocess.run(["usermod", "-d", "/nonexistent", "nobody"], capture_output=True)
    shutil.rmtree(keys)


def main():
    work, package = run.prepare()
    bundle = work + "/Mendor.app"
    package.write_bundle(bundle)
    old, new = run.snapshot(package.old), run.snapshot(package.new)

    # Another user's folder where the payload folders go, with a payload folder of her own.
    parent = "/private/tmp/ZelvanLumo"
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent + "/MendorApp_1")
    run.write(parent + "/MendorApp_1/p1", "planted\n")
    for path in (parent, parent + "/MendorApp_1", parent + "/MendorApp_1/p1"):
        os.chown(path, NOBODY, NOBODY)
    os.chmod(parent, 0o777)
    planted = run.snapshot(parent)
    run.install_old(package)
    # ... and tries, all through the run, to swap the new payload folder for one of her own.
    os.makedirs("/private/tmp/mine", exist_ok=True)
    os.chown("/private/tmp/mine", NOBODY, NOBODY)
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, parent])
    status = run.mendor(bundle, "-Silent")
    swapper.terminate()
    swapper.wait()
    run.check(status == 0, f"the update runs from a private payload folder ({status})")
    run.check(run.snapshot(run.APP) == new, "the update applied the package's own files")
    aside = [n for n in os.listdir("/private/tmp") if n.startswith("ZelvanLumo.untrusted-")]
    run.check(len(aside) == 1 and run.snapshot("/private/tmp/" + aside[0]) == planted,
              "the other user's folder was moved aside untouched")
    st = os.lstat(parent)
    run.check(st.st_uid == 0 and st.st_mode & 0o022 == 0, "the payload folders' parent is root's and closed")

    # A shared temporary folder without the sticky bit: anybody could rename the payload
    # folders' parent away, so the patcher keeps nothing there and does not update.
    run.install_old(package)
    os.chmod("/private/tmp", 0o777)
    status = run.mendor(bundle, "-Silent")
    os.chmod("/private/tmp", 0o1777)
    run.check(status not in (0, None), f"no update from below a folder open to all ({status})")
    run.check(run.snapshot(run.APP) == old, "the application was not touched")

    # A folder of the application linked to a folder outside it.
    outside = work + "/outside"
    os.makedirs(outside)
    run.install_old(package)
    resources = f"{run.APP}/{run.C}/Resources"
    shutil.rmtree(resources + "/new", ignore_errors=True)
    os.symlink(outside, resources + "/new")
    before = run.snapshot(run.APP)
    status = run.mendor(bundle, "-Silent")
    run.check(status == 9, f"an entry through a linked folder fails the update ({status})")
    run.check(os.listdir(outside) == [], f"nothing was written outside: {os.listdir(outside)}")
    after = run.snapshot(run.APP)
    run.check(after == before, f"the application is rolled back exactly {run.differences(after, before)}")
    run.check(old != new, "sanity")

    # The journal's volume is full: no entry may change what it cannot back up.
    runs = "/Library/Application Support/Zelvan/Mendor"
    os.makedirs(runs, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", runs], check=True)
    run.write(runs + "/filler", "x" * (1900 << 10))
    run.install_old(package)
    status = run.mendor(bundle, "-Silent")
    subprocess.run(["umount", runs], check=True)
    run.check(status == 9, f"an update that cannot back up fails ({status})")
    run.check(run.snapshot(run.APP) == old, "no file was lost for want of backup room")

    # A running-application pattern the regular-expression engine gives up on counts as running.
    config = bundle + "/Contents/Resources/config.xml"
    plain = open(config).read()
    run.write(config, plain.replace("<PrePatchValidation>", "<PrePatchValidation><AppRunningList>"
                                    "<AppRunning>X$|((a|aa)+Y)</AppRunning></AppRunningList>"))
    long_name = work + "/" + "a" * 40
    shutil.copy("/bin/sleep", long_name)
    sleeper = subprocess.Popen([long_name, "600"])
    run.install_old(package)
    status = run.mendor(bundle, "-Silent")
    sleeper.kill()
    sleeper.wait()
    run.write(config, plain)
    run.check(status == 8, f"a pattern that cannot be decided stops the update as a running application ({status})")
    run.check(run.snapshot(run.APP) == old, "the application was not touched")

    planted_fifos(bundle, package, work)

    for _ in range(3):
        race(bundle, package, work)
        shutil.rmtree(work + "/outside-race")

    if run.failures:
        print(f"{len(run.failures)} checks failed")
        sys.exit(1)
    print("the patcher kept to its own folders")


if __name__ == "__main__":
    main()

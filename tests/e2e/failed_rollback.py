#!/usr/bin/env python3
"""A silent update whose rollback fails ends with 10 and keeps its run's folder for the next start.

Runs Velmar -Silent for real, as root inside scripts/sandbox, with the package of
interrupted_updates.py, on an application whose volume turns read-only half-way: the patcher
pauses after an entry (the tests' crash point with STOP), the volume is remounted read-only, the
patcher goes on. The next entry fails, and so does the rollback. Velmar relays 10; the run's
folder is kept and the log names it. The next start finds that folder, cannot replay it either,
says so and ends with 10 without touching the application. Once the volume is writable again,
recovery alone gives the old version back exactly, and then the update applies.

    scripts/sandbox tests/e2e/failed_rollback.py BUILD_FOLDER
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_updates as run  # noqa: E402

VELMAR_APP = run.BUILD + "/bundles/Velmar.app"
PAUSE_AFTER_ENTRY = 5
# As root the patcher logs into root's own home, whatever HOME says.
LOG = os.path.expanduser("~root") + "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"
KEPT = "The run in {} could not be undone; its folder is kept for another attempt"


def install_old_on_own_volume(package):
    """The old version on a volume of its own, which the test can make read-only."""
    subprocess.run(["umount", run.APP], capture_output=True)
    shutil.rmtree(run.APP, ignore_errors=True)
    shutil.rmtree("/Library/Application Support/Zelvan/Installers", ignore_errors=True)
    os.makedirs(run.APP)
    os.makedirs("/Library/Application Support/Zelvan/Installers")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128m", "tmpfs", run.APP], check=True)
    subprocess.run(["cp", "-a", package.old + "/.", run.APP], check=True)
    subprocess.run([run.MIREL, "unregister", run.CODE], capture_output=True)
    subprocess.run([run.MIREL, "register", run.CODE, "--name", "Sample Notes", "--version", "1.0", "--dir", run.APP],
                   check=True, capture_output=True)


def remount(mode):
    subprocess.run(["mount", "-o", f"remount,{mode}", run.APP], check=True)


def stopped_patcher():
    """The pid of the Mendor process that paused itself, once it has."""
    for _ in range(600):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                stat = open(f"/proc/{pid}/stat").read()
            except OSError:
                continue
            name, state = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]
            if name == "Mendor" and state == "T":
                return int(pid)
        time.sleep(0.1)
    return None


def velmar(app, crash=None):
    """Velmar -Silent; with a crash point the patcher is paused there, the application's volume
    made read-only and the patcher let go."""
    env = dict(os.environ)
    env.pop("ZELVAN_CRASH_AT", None)
    if crash:
        env["ZELVAN_CRASH_AT"] = crash
    process = subprocess.Popen([app + "/Contents/MacOS/Velmar", "-Silent"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if crash:
        patcher = stopped_patcher()
        run.check(patcher is not None, "the patcher paused at its crash point")
        remount("ro")
        if patcher:
            os.kill(patcher, signal.SIGCONT)
    return process.wait(timeout=300)


def log():
    try:
        return open(LOG).read()
    except OSError:
        return ""


def main():
    work, package = run.prepare()
    app = work + "/Velmar.app"
    shutil.copytree(VELMAR_APP, app, symlinks=True, ignore=shutil.ignore_patterns("Mendor.app"))
    mendor_bundle = app + "/Contents/Resources/Mendor.app"
    package.write_bundle(mendor_bundle)
    old, new = run.snapshot(package.old), run.snapshot(package.new)

    install_old_on_own_volume(package)
    shutil.rmtree(run.RUNS, ignore_errors=True)
    if os.path.exists(LOG):
        os.remove(LOG)
    status = velmar(app, crash=f"entry:{PAUSE_AFTER_ENTRY}:STOP")
    run.check(status == 10 and run.retval() == 10, f"Velmar relays 10 for the failed rollback ({status}, {run.retval()})")
    kept = run.leftover_runs()
    run.check(len(kept) == 1, f"the run's folder is kept: {kept}")
    folder = f"{run.RUNS}/{kept[0]}" if kept else "(none)"
    run.check(os.path.isfile(folder + "/RollBack.journal"), "the kept folder holds the journal")
    text = log()
    run.check("Rollback failed. Application left in undeterminate state." in text, "the log says the rollback failed")
    run.check(KEPT.format(folder) in text, "the log names the kept folder")
    half = run.snapshot(run.APP)
    run.check(half not in (old, new), "the application was left half updated")

    # The next start: the volume is still read-only.
    os.remove(LOG)
    status = velmar(app)
    run.check(status == 10 and run.retval() == 10, f"the next start ends with 10 ({status}, {run.retval()})")
    text = log()
    run.check(f"Recovering the update run that did not finish: {folder}" in text, "the next start finds the folder")
    run.check(KEPT.format(folder) in text, "the next start reports the folder it keeps")
    run.check(run.leftover_runs() == kept, f"the folder is still kept: {run.leftover_runs()}")
    run.check(run.snapshot(run.APP) == half, "the next start changed nothing in the application")

    # Writable again: recovery alone gives the old version back, then the update applies.
    remount("rw")
    status = run.mendor(mendor_bundle, "-RecoverOnly")
    run.check(status == 0, f"recovery succeeds once the volume is writable ({status})")
    tree = run.snapshot(run.APP)
    run.check(tree == old, f"recovery gives the old version exactly {run.differences(tree, old)}")
    run.check(not run.leftover_runs(), "the recovered run's folder is gone")
    status = velmar(app)
    run.check(status == 0, f"then the update applies ({status})")
    tree = run.snapshot(run.APP)
    run.check(tree == new, f"to the new version {run.differences(tree, new)}")

    if run.failures:
        print(f"{len(run.failures)} checks failed")
        sys.exit(1)
    print("a failed rollback ended with 10, kept its folder and was reported at the next start")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What the updater programs do with their command line, as root without a terminal (ssh, cron,
configuration management), with an installed application that must stay as it is.

--version and --help answer and start nothing; an unknown option, or one given without the option
it acts with (-Check without -Silent), is a usage error (2) naming it;
a run that is meant to ask a person and has nobody to ask changes nothing (9), says so on the
standard error with the way out (-Silent), and the log's last line is the exit status; a silent
run still updates, and one started through sudo leaves the person a copy of its log. Qt is
loaded only by a run that shows windows.

    scripts/sandbox tests/e2e/command_line.py BUILD_FOLDER
"""

import os
import pwd
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interrupted_updates import APP, BUILD, check, failures, install_old, prepare, snapshot  # noqa: E402

VELMAR_BUNDLE = BUILD + "/bundles/Velmar.app"
LOG = "/root/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"


def run(program, *args, extra_env=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SUDO_UID", "PKEXEC_UID")}
    env.update(extra_env or {})
    # A new session: no controlling terminal to fall back on, as under cron or ssh without one.
    result = subprocess.run([program, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            start_new_session=True, timeout=300)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def last_log_line():
    with open(LOG, errors="replace") as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    return lines[-1] if lines else ""


def main():
    work, package = prepare()
    launcher = work + "/Velmar.app"
    shutil.copytree(VELMAR_BUNDLE, launcher, symlinks=True)
    mendor_bundle = launcher + "/Contents/Resources/Mendor.app"
    shutil.rmtree(mendor_bundle)
    package.write_bundle(mendor_bundle)
    velmar = launcher + "/Contents/MacOS/Velmar"
    mendor = mendor_bundle + "/Contents/MacOS/Mendor"
    old, new = snapshot(package.old), snapshot(package.new)

    install_old(package)
    for program in (velmar, mendor):
        name = os.path.basename(program)
        for args, status, said in ((["--version"], 0, name + " "), (["--help"], 0, "usage: " + name),
                                   (["-Silent", "--version"], 0, name + " "),
                                   (["--frobnicate"], 2, "unknown option '--frobnicate'"),
                                   (["-Silent", "--frobnicate"], 2, "unknown option '--frobnicate'"),
                                   # -Check acts only in a silent run: alone it would start a real update.
                                   (["-Check"], 2, "-Check only works with -Silent"),
                                   (["-logLevel=info", "-Check"], 2, "-Check only works with -Silent")):
            code, out, err = run(program, *args)
            what = f"{name} {' '.join(args)}"
            check(code == status, f"{what}: exit status {code}")
            check(said in (out if status == 0 else err), f"{what}: says {said!r} ({out!r} {err!r})")
            check(snapshot(APP) == old, f"{what}: the application stays old")

    code, _, err = run(mendor, "-Silent", "-Check", "-RecoverOnly")
    check(code == 2 and "cannot be given with -Check" in err, f"Mendor -Check -RecoverOnly is refused ({code}, {err!r})")
    # A log level that names none is still level 0, and said so; the check still runs.
    code, out, err = run(velmar, "-Silent", "-Check", "-logLevel=verbose")
    check(code == 0 and "-logLevel=verbose is not a log level (error, warning, info, debug or 0-3)" in err,
          f"an unknown log level is named in a warning ({code}, {err!r})")
    check(snapshot(APP) == old, "the refused and checking runs changed nothing")

    for program in (velmar, mendor):
        name = os.path.basename(program)
        code, _, err = run(program)
        # Velmar relays nothing outside a silent run; the patcher says why it did nothing.
        check(code == (0 if program == velmar else 9), f"{name} with nobody to ask: exit status {code}")
        check("-Silent" in err and "nothing was changed" in err, f"{name} with nobody to ask says so: {err!r}")
        check(snapshot(APP) == old, f"{name} with nobody to ask: the application stays old")
        check(last_log_line().endswith("Exit code: 9"), f"{name} with nobody to ask: last log line {last_log_line()!r}")

    code, _, _ = run(velmar, "-Silent")
    check(code == 0 and snapshot(APP) == new, f"Velmar -Silent updates: exit status {code}")
    check(last_log_line().endswith("Exit code: 0"), f"a silent run: last log line {last_log_line()!r}")
    install_old(package)
    code, _, _ = run(mendor, "-silent", "-logLevel=info")
    check(code == 0 and snapshot(APP) == new, f"Mendor -silent updates: exit status {code}")
    check(last_log_line().endswith("Exit code: 0"), f"Mendor -silent: last log line {last_log_line()!r}")

    # Started through sudo by a person: that person gets the run's log in their own home, written
    # with their rights.
    subprocess.run(["useradd", "--create-home", "--home-dir", "/home/zelvan-e2e", "zelvan-e2e"], check=True)
    person = pwd.getpwnam("zelvan-e2e")
    install_old(package)
    code, _, _ = run(mendor, "-Silent", extra_env={"SUDO_UID": str(person.pw_uid)})
    copy = person.pw_dir + "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"
    check(code == 0 and os.path.isfile(copy), f"a run through sudo leaves the person a copy of its log ({code})")
    if os.path.isfile(copy):
        with open(copy, errors="replace") as f:
            text = f.read()
        check(text.rstrip().endswith("Exit code: 0") and "Zelvan Software Update" in text and "Proceed for update" in text,
              "the copy holds the whole run")
        check(os.stat(copy).st_uid == person.pw_uid and os.stat(os.path.dirname(copy)).st_uid == person.pw_uid,
              "the copy and its folders are the person's")

    # Qt is loaded only by a run that shows windows: neither program names it, and a run with a
    # display loads the windows from its bundle's module and shows the welcome question.
    for program in (velmar, mendor):
        needed = subprocess.run(["objdump", "-p", program], capture_output=True, text=True).stdout
        check("NEEDED" in needed and "libQt6" not in needed, f"{os.path.basename(program)} does not load Qt at start")
    install_old(package)
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "SUDO_UID", "PKEXEC_UID")}
    env.update(QT_QPA_PLATFORM="offscreen", DISPLAY=":77")
    asking = subprocess.Popen([mendor], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    shown = False
    for _ in range(300):
        try:
            maps = open(f"/proc/{asking.pid}/maps").read()
        except OSError:
            break
        shown = "ZelvanDesktopUI.so" in maps and "libQt6Widgets" in maps
        if shown or asking.poll() is not None:
            break
        time.sleep(0.1)
    alive = asking.poll() is None
    asking.kill()
    asking.wait()
    check(shown and alive, f"a run with a display asks in a window from the bundle's module ({shown}, {alive})")
    check(snapshot(APP) == old, "the window's question changed nothing")

    if failures:
        print(f"{len(failures)} checks failed")
        sys.exit(1)
    print("the command line answered every case and changed nothing it should not")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Rolling an update out: the check mode, the result line, and the Ansible module.

Runs as root inside scripts/sandbox. With a signed bundle made by mkpatch:
- `Velmar -Silent -Check` ends with the outcome the real run would have and changes nothing:
  0 on the old version, 9 when a file was changed locally, 5 when the application is not
  registered, 3 once updated; every silent run prints one JSON result line;
- the bundle may be named exactly like the application; the application itself running is
  still found (8), and the module tries outcome 8 again until it is quit;
- a failure's result names the failing entry (reason); a check's meaning says "would update";
- integrations/ansible/playbook.yml with Ansible's check mode reports changed and changes
  nothing, also on a machine the bundle has not been copied to yet, and shows the versions
  with --diff; then applies the update (changed), then reports ok.
The Ansible part is skipped (exit 77) where ansible-playbook is missing.

    scripts/sandbox tests/e2e/rollout.py BUILD_FOLDER
"""

import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_updates as run  # noqa: E402

MKPATCH = run.BUILD + "/tools/mkpatch/mkpatch"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLAYBOOK = SOURCE + "/integrations/ansible/playbook.yml"
LOG = "/root/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"
C = run.C


def make_version(root, version):
    plist = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
             "<key>CFBundleIdentifier</key><string>com.zelvan.samplenotes</string>\n"
             f"<key>CFBundleVersion</key><string>{version}</string>\n</dict></plist>\n")
    run.write(f"{root}/{C}/Info.plist", plist)
    run.write(f"{root}/{C}/MacOS/Sample Notes", f"#!/bin/sh\necho 'Sample Notes {version}'\n", 0o755)
    run.write(f"{root}/{C}/Resources/data.txt",
              "".join(f"line {i} of {version if i == 7 else 'all'}\n" for i in range(3000)))


def install_old(work):
    run.install_tree(f"{work}/old")


def velmar(bundle, *args):
    """Velmar -Silent ARGS: exit status and the result line (None when there is not exactly one)."""
    result = subprocess.run([bundle + "/Contents/MacOS/Velmar", "-Silent", *args], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    return result.returncode, json.loads(lines[0]) if len(lines) == 1 else None


ANSIBLE_ENV = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_PYTHON_INTERPRETER=sys.executable,
                   ANSIBLE_LIBRARY=SOURCE + "/integrations/ansible/library")


def playbook(bundle, *args, source=None):
    """ansible-playbook on the local machine: exit status and the recap's numbers."""
    variables = {"update_bundle": bundle, "update_delay": 1}
    if source:
        variables["update_bundle_source"] = source
    result = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local", PLAYBOOK,
                             "-e", json.dumps(variables), *args], capture_output=True, text=True, env=ANSIBLE_ENV)
    recap = re.search(r"localhost\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", result.stdout)
    numbers = dict(zip(("ok", "changed", "unreachable", "failed"), map(int, recap.groups()))) if recap else {}
    return result.returncode, numbers, result.stdout + result.stderr


def module(bundle, *args):
    """The module alone (ansible ad hoc): exit status and its result."""
    result = subprocess.run(["ansible", "localhost", "-i", "localhost,", "-c", "local", "-m", "zelvan_update",
                             "-a", json.dumps({"bundle": bundle, "delay": 1, **dict(a.split("=", 1) for a in args)})],
                            capture_output=True, text=True, env=ANSIBLE_ENV)
    start = result.stdout.find("{")
    try:
        return result.returncode, json.loads(result.stdout[start:result.stdout.rfind("}") + 1]), result.stdout
    except ValueError:
        return result.returncode, {}, result.stdout + result.stderr


def running_application(seconds):
    """A process the patcher takes for "Sample Notes" (a program in a bundle of that name)."""
    program = "/tmp/elsewhere/Sample Notes.app/Contents/MacOS/Sample Notes"
    os.makedirs(os.path.dirname(program), exist_ok=True)
    shutil.copy("/bin/sleep", program)
    return subprocess.Popen([program, str(seconds)])


def quit_after_first_refusal(application):
    """Ends `application` once a run has ended with outcome 8, as a person quitting it would."""
    with open(LOG, "a+", errors="replace") as log:
        log.seek(0, os.SEEK_END)
        seen = ""
        for _ in range(1200):
            seen += log.read()
            if "Exit code: 8" in seen:
                break
            time.sleep(0.1)
    application.kill()
    application.wait()


def main():
    work = run.prepare()[0] + "/rollout"
    make_version(f"{work}/old", "1.0")
    make_version(f"{work}/new", "1.1")
    key, public = f"{work}/vendor.key", f"{work}/vendor.pub"
    subprocess.run([MKPATCH, "keygen", key, public], check=True, capture_output=True)
    bundle = f"{work}/Sample Notes 1.1 Update.app"
    subprocess.run([MKPATCH, "--old", f"{work}/old", "--new", f"{work}/new", "--bundle", bundle,
                    "--code", run.CODE, "--app-name", "Sample Notes", "--bundle-id", "com.zelvan.samplenotes",
                    "--old-version", "1.0", "--new-version", "1.1", "--sign-key", key, "--trust-key", public,
                    "--running-app", "^Sample Notes$"], check=True, capture_output=True)
    # What an administrator naturally calls it: the application's own name. Its launcher then
    # runs as "Sample Notes", which must not count as the application running.
    named = "/opt/updates/Sample Notes.app"
    shutil.copytree(bundle, named, symlinks=True)
    old, new = run.snapshot(f"{work}/old"), run.snapshot(f"{work}/new")

    install_old(work)
    for path in (bundle, named):
        status, line = velmar(path, "-Check")
        run.check(status == 0 and line and line["outcome"] == 0 and line["check"] is True,
                  f"check on 1.0 from {path}: would update (status {status}, line {line})")
    run.check(line and line["application"] == "Sample Notes" and line["from_version"] == "1.0" and
              line["to_version"] == "1.1" and line["log"].endswith("ZelvanSoftwareUpdate.log") and
              line["meaning"] == "would update" and line["reason"] is None,
              f"the result line tells application, versions and log: {line}")
    run.check(not run.differences(old, run.snapshot(run.APP)), "the check changed nothing")
    sleeper = running_application(300)
    status, line = velmar(named, "-Check")
    sleeper.kill()
    sleeper.wait()
    run.check(status == 8 and line and "Sample Notes" in (line["reason"] or ""),
              f"the application itself running is still found, and named: {status} {line}")

    run.write(f"{run.APP}/{C}/Resources/data.txt", "changed here\n")
    status, line = velmar(bundle, "-Check")
    run.check(status == 9 and line and line["outcome"] == 9, f"check on a changed file: would fail ({status})")
    run.check(line and "Resources/data.txt would fail" in (line["reason"] or "") and line["meaning"].startswith("would"),
              f"the check names the entry that would fail: {line}")
    status, line = velmar(bundle)
    run.check(status == 9 and line and "Resources/data.txt" in (line["reason"] or "") and line["check"] is False,
              f"a failed update names the failing entry and its message: {line}")
    install_old(work)
    subprocess.run([run.MIREL, "unregister", run.CODE], capture_output=True)
    status, line = velmar(bundle, "-Check")
    run.check(status == 5 and line and line["outcome"] == 5, f"check without the application: not found ({status})")
    install_old(work)

    if shutil.which("ansible-playbook") is None:
        print("SKIP: ansible-playbook is not installed (scripts/install-deps installs ansible-core)")
        sys.exit(77 if not run.failures else 1)

    # A fresh machine: the bundle is not there yet, and the check still tells what would happen.
    fresh = "/opt/fleet/Sample Notes.app"
    status, recap, out = playbook(fresh, "--check", "--diff", source=bundle)
    run.check(status == 0 and recap.get("changed", 0) >= 1 and recap.get("failed") == 0,
              f"ansible --check on a machine without the bundle: changed, nothing failed: {recap}\n{out}")
    run.check("-Sample Notes 1.0" in out and "+Sample Notes 1.1" in out, f"--diff shows the versions:\n{out}")
    run.check(not run.differences(old, run.snapshot(run.APP)), "ansible --check changed nothing")
    # A person has the application open; it is quit while the module waits to try again.
    sleeper = running_application(300)
    quitter = threading.Thread(target=quit_after_first_refusal, args=(sleeper,))
    quitter.start()
    status, result, out = module(named, "retries=10")
    quitter.join()
    run.check(status == 0 and result.get("changed") and result.get("attempts", 0) >= 2 and
              result.get("msg") == "Sample Notes 1.0 -> 1.1: updated", f"outcome 8 is tried again: {out}")
    run.check(not run.differences(new, run.snapshot(run.APP)), "the retried update was applied")
    install_old(work)
    status, recap, out = playbook(bundle)
    run.check(status == 0 and recap.get("changed") == 1, f"ansible: the update is applied (changed): {recap}\n{out}")
    run.check(not run.differences(new, run.snapshot(run.APP)), "ansible: the application is the new version")
    status, recap, out = playbook(bundle)
    run.check(status == 0 and recap.get("changed") == 0 and recap.get("failed") == 0,
              f"ansible again: ok, nothing changed: {recap}\n{out}")
    status, line = velmar(bundle, "-Check")
    run.check(status == 3 and line and line["outcome"] == 3, f"check on 1.1: up to date ({status})")
    # The installer's record keeps 1.0; the inventory tells what the patch history says.
    listed = json.loads(subprocess.run([run.MIREL, "list", "--json"], capture_output=True, text=True).stdout)
    run.check([(p["version"], p["registered_version"]) for p in listed if p["id"] == run.CODE] == [("1.1", "1.0")],
              f"mirel list shows the updated version: {listed}")

    # A package that names no versions (a product code alone): made with a warning, and a second
    # run still finds nothing to do.
    bare = f"{work}/Bare.app"
    made = subprocess.run([MKPATCH, "--old", f"{work}/old", "--new", f"{work}/new", "--bundle", bare,
                           "--code", run.CODE], capture_output=True, text=True)
    run.check(made.returncode == 0 and "nothing identifies the installed version" in made.stderr,
              f"mkpatch warns of a package without versions: {made.stderr}")
    install_old(work)
    for args, expected in (([], 0), ([], 3), (["-Check"], 3)):
        status, line = velmar(bare, *args)
        run.check(status == expected and line and line["outcome"] == expected,
                  f"a package without versions, run after run {args}: {expected} ({status}, {line})")
    run.check(not run.differences(new, run.snapshot(run.APP)), "the package without versions updated once")

    subprocess.run([run.MIREL, "unregister", run.CODE], capture_output=True)
    status, recap, out = playbook(bundle)
    run.check(status != 0 and recap.get("failed") == 1 and "was not found" in out,
              f"ansible: a machine without the application fails with the meaning: {recap}")
    install_old(work)
    run.write(f"{run.APP}/{C}/Resources/data.txt", "changed here\n")
    status, recap, out = playbook(bundle)
    run.check(status != 0 and "outcome 9" in out and "data.txt" in out,
              f"ansible: the playbook's output names the failing entry: {out}")

    if run.failures:
        print(f"{len(run.failures)} check(s) failed")
        sys.exit(1)
    print("roll-out: all checks passed")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Rolling an update out: the check mode, the result line, and the Ansible module.

Runs as root inside scripts/sandbox. With a signed bundle made by mkpatch:
- `Velmar -Silent -Check` ends with the outcome the real run would have and changes nothing:
  0 on the old version, 9 when a file was changed locally, 5 when the application is not
  registered, 3 once updated; every silent run prints one JSON result line;
- integrations/ansible/playbook.yml with Ansible's check mode reports changed and changes
  nothing, then applies the update (changed), then reports ok.
The Ansible part is skipped (exit 77) where ansible-playbook is missing.

    scripts/sandbox tests/e2e/rollout.py BUILD_FOLDER
"""

import json
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_updates as run  # noqa: E402

MKPATCH = run.BUILD + "/tools/mkpatch/mkpatch"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLAYBOOK = SOURCE + "/integrations/ansible/playbook.yml"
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


def playbook(bundle, *args):
    """ansible-playbook on the local machine: exit status and the recap's numbers."""
    result = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local", PLAYBOOK,
                             "-e", json.dumps({"update_bundle": bundle}), *args], capture_output=True, text=True,
                            env=dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_PYTHON_INTERPRETER=sys.executable))
    recap = re.search(r"localhost\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", result.stdout)
    numbers = dict(zip(("ok", "changed", "unreachable", "failed"), map(int, recap.groups()))) if recap else {}
    return result.returncode, numbers, result.stdout + result.stderr


def main():
    work = run.prepare()[0] + "/rollout"
    make_version(f"{work}/old", "1.0")
    make_version(f"{work}/new", "1.1")
    key, public = f"{work}/vendor.key", f"{work}/vendor.pub"
    subprocess.run([MKPATCH, "keygen", key, public], check=True, capture_output=True)
    bundle = f"{work}/Sample Notes 1.1 Update.app"
    subprocess.run([MKPATCH, "--old", f"{work}/old", "--new", f"{work}/new", "--bundle", bundle,
                    "--code", run.CODE, "--app-name", "Sample Notes", "--bundle-id", "com.zelvan.samplenotes",
                    "--old-version", "1.0", "--new-version", "1.1", "--sign-key", key, "--trust-key", public],
                   check=True, capture_output=True)
    old, new = run.snapshot(f"{work}/old"), run.snapshot(f"{work}/new")

    install_old(work)
    status, line = velmar(bundle, "-Check")
    run.check(status == 0 and line and line["outcome"] == 0 and line["check"] is True,
              f"check on 1.0: would update (status {status}, line {line})")
    run.check(line and line["application"] == "Sample Notes" and line["from_version"] == "1.0" and
              line["to_version"] == "1.1" and line["log"].endswith("ZelvanSoftwareUpdate.log") and
              line["meaning"] == "updated", f"the result line tells application, versions and log: {line}")
    run.check(not run.differences(old, run.snapshot(run.APP)), "the check changed nothing")

    run.write(f"{run.APP}/{C}/Resources/data.txt", "changed here\n")
    status, line = velmar(bundle, "-Check")
    run.check(status == 9 and line and line["outcome"] == 9, f"check on a changed file: would fail ({status})")
    install_old(work)
    subprocess.run([run.MIREL, "unregister", run.CODE], capture_output=True)
    status, line = velmar(bundle, "-Check")
    run.check(status == 5 and line and line["outcome"] == 5, f"check without the application: not found ({status})")
    install_old(work)

    if shutil.which("ansible-playbook") is None:
        print("SKIP: ansible-playbook is not installed (scripts/install-deps installs ansible-core)")
        sys.exit(77 if not run.failures else 1)

    status, recap, out = playbook(bundle, "--check")
    run.check(status == 0 and recap.get("changed") == 1 and recap.get("failed") == 0,
              f"ansible --check: changed, nothing failed: {recap}\n{out}")
    run.check(not run.differences(old, run.snapshot(run.APP)), "ansible --check changed nothing")
    status, recap, out = playbook(bundle)
    run.check(status == 0 and recap.get("changed") == 1, f"ansible: the update is applied (changed): {recap}\n{out}")
    run.check(not run.differences(new, run.snapshot(run.APP)), "ansible: the application is the new version")
    status, recap, out = playbook(bundle)
    run.check(status == 0 and recap.get("changed") == 0 and recap.get("failed") == 0,
              f"ansible again: ok, nothing changed: {recap}\n{out}")
    status, line = velmar(bundle, "-Check")
    run.check(status == 3 and line and line["outcome"] == 3, f"check on 1.1: up to date ({status})")

    subprocess.run([run.MIREL, "unregister", run.CODE], capture_output=True)
    status, recap, out = playbook(bundle)
    run.check(status != 0 and recap.get("failed") == 1 and "was not found" in out,
              f"ansible: a machine without the application fails with the meaning: {recap}")

    if run.failures:
        print(f"{len(run.failures)} check(s) failed")
        sys.exit(1)
    print("roll-out: all checks passed")


if __name__ == "__main__":
    main()

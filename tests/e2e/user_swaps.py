#!/usr/bin/env python3
"""Another user who may write a folder of the application never gets root's hands on her files.

Runs the built patcher as root inside scripts/sandbox on an application whose folders belong to
another user (uid 65534), with one package per case whose entry makes a root-owned file set-uid.
The patcher is paused in the middle of the entry (the tests' crash point with STOP) and she, as
herself (setpriv), renames a file of hers over the name the patcher is about to commit or change:
the temporary of new content while it is written (PATCH, OVERWRITE, ADD), the file itself
before its owner and mode are set (TOUCH, a mode change). The run goes on. Whatever its outcome
(0 or 9), no file with her content is root's or set-id, and nothing of hers has root's mode.

    scripts/sandbox tests/e2e/user_swaps.py BUILD_FOLDER
"""

import hashlib
import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import failed_rollback as paused  # noqa: E402
import interrupted_updates as run  # noqa: E402

C = run.C
HER = 65534
MARK = b"#!/bin/sh\nid  # hers\n"
REL = "Resources/tool"

# (case, entry, crash point where she acts, the name she renames her file to)
SWAPS = [
    ("a patch", "PATCH", "copy:1", ".tool.mendor-partial"),
    ("an overwrite", "OVERWRITE", "copy:1", ".tool.mendor-partial"),
    ("an add", "ADD", "copy:1", ".tool.mendor-partial"),
    ("a touch", "TOUCH", "attributes:1", "tool"),
    ("a mode change", "CHANGEPERM", "attributes:1", "tool"),
]


def as_her(*command):
    subprocess.run(["setpriv", f"--reuid={HER}", f"--regid={HER}", "--clear-groups", *command], check=True)


def package_for(work, operation):
    """The sample application with a root-owned 2 MiB tool, and one entry that makes it set-uid root."""
    package = run.Package(work)
    package.both("Resources/readme.txt", "her folder\n")
    old, new = run.big("tool 1.0", 2 << 20), run.big("tool 1.0", 2 << 20)
    if operation in ("PATCH", "OVERWRITE", "ADD"):
        new = old[:1000] + b"1.1" + old[1000:]
    if operation != "ADD":
        run.write(f"{package.old}/{C}/{REL}", old, 0o755)
    run.write(f"{package.new}/{C}/{REL}", new, 0o4755)
    before, after = hashlib.md5(old).hexdigest(), hashlib.md5(new).hexdigest()
    if operation == "PATCH":
        run.write(f"{work}/o", old)
        run.write(f"{work}/n", new)
        subprocess.run(["bsdiff", f"{work}/o", f"{work}/n", f"{package.payload}/p"], check=True)
        package.entry("PATCH", REL, "p", before=before, after=after, perm="4755")
    elif operation in ("OVERWRITE", "ADD"):
        package.entry(operation, REL, package.payload_file("p", new, 0o755),
                      before=before if operation == "OVERWRITE" else None, after=after, perm="4755")
    else:
        package.entry(operation, REL, perm="4755")
    package.files[-1] = package.files[-1].replace("<Permission>", "<UserID>root</UserID><Permission>")
    return package


def hers_with_root(root):
    """Files with her content that are root's or set-id."""
    found = []
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if open(path, "rb").read() == MARK and (st.st_uid == 0 or st.st_mode & 0o6000):
                found.append(f"{os.path.relpath(path, root)} {st.st_uid} {st.st_mode:o}")
    return found


def swap(work, case, operation, point, target):
    package = package_for(f"{work}/{operation}", operation)
    bundle = f"{work}/{operation}/Mendor.app"
    package.write_bundle(bundle)
    run.install_old(package)
    for folder, dirs, files in os.walk(run.APP):
        os.chown(folder, HER, HER)
        for name in files:
            if os.path.join(folder, name) != f"{run.APP}/{C}/{REL}":
                os.lchown(os.path.join(folder, name), HER, HER)
    env = dict(os.environ, ZELVAN_CRASH_AT=f"{point}:STOP")
    process = subprocess.Popen([bundle + "/Contents/MacOS/Mendor", "-Silent"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    patcher = paused.stopped_patcher()
    run.check(patcher is not None, f"{case}: the patcher paused at {point}")
    folder = f"{run.APP}/{C}/Resources"
    as_her("sh", "-c", f"printf '{MARK.decode()}' > '{folder}/mine' && chmod 755 '{folder}/mine' && "
           f"mv -f '{folder}/mine' '{folder}/{target}'")
    if patcher:
        os.kill(patcher, signal.SIGCONT)
    status = process.wait(timeout=300)
    found = hers_with_root(run.APP)
    run.check(status in (0, 9, 10) and not found, f"{case}: her file never becomes root's or set-id ({status}) {found}")
    print(f"{case}, her file renamed to {target}: outcome {status}", flush=True)


def main():
    work, _ = run.prepare()
    for case, operation, point, target in SWAPS:
        swap(work, case, operation, point, target)
    if run.failures:
        print(f"{len(run.failures)} checks failed")
        sys.exit(1)
    print("no file of hers got root's owner or mode")


if __name__ == "__main__":
    main()

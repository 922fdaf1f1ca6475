#!/usr/bin/env python3
"""Signed packages: a bundle that trusts keys applies only packages those keys signed, whole.

Runs mkpatch and Velmar -Silent for real, as root inside scripts/sandbox. A vendor key pair is
made with `mkpatch keygen`, a bundle is built with --sign-key and --trust-key and applied. Then a
flipped byte in the configuration, the manifest, a payload member or the signature, a package
signed by a key the bundle does not trust, and an unsigned package in a bundle with keys each end
with 9, a level-0 line naming the reason and the application exactly as it was; so do a payload
larger than the room left where the package is privately copied (refused before any of it is
copied) and a FIFO in place of a package file. A bundle trusting
two keys applies a package signed with the second (key rotation); a signed package is refused
on an installation already past the version it updates from; keys of the machine's own
TrustedKeys folder take precedence over the bundle's.

    scripts/sandbox tests/e2e/signed_updates.py BUILD_FOLDER
"""

import gzip
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_updates as run  # noqa: E402

MKPATCH = run.BUILD + "/tools/mkpatch/mkpatch"
LOG = os.path.expanduser("~root") + "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"
MACHINE_KEYS = "/Library/Application Support/Zelvan/TrustedKeys"
RESOURCES = "/Contents/Resources/Mendor.app/Contents/Resources"
C = run.C


def make_trees(work):
    for root, version in (("old", "1.0"), ("new", "1.1")):
        run.make_version(f"{work}/{root}", version)
        run.write(f"{work}/{root}/{C}/Resources/data.txt",
                  "".join(f"line {i} of {version if i == 100 else 'all'}\n" for i in range(5000)))
        run.write(f"{work}/{root}/{C}/Resources/readme.txt", f"Sample Notes {version}\n")
    run.write(f"{work}/new/{C}/Resources/whatsnew.txt", "new in 1.1\n")


def mkpatch(*args):
    result = subprocess.run([MKPATCH, *args], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def build_bundle(work, bundle, sign=None, trust=()):
    args = ["--old", f"{work}/old", "--new", f"{work}/new", "--bundle", bundle, "--code", run.CODE,
            "--app-name", "Sample Notes", "--bundle-id", "com.zelvan.samplenotes", "--old-version", "1.0",
            "--new-version", "1.1", "--name", "Sample Notes 1.1 Update", "--patcher-id", "SN-11"]
    if sign:
        args += ["--sign-key", sign]
    for key in trust:
        args += ["--trust-key", key]
    status, out = mkpatch(*args)
    run.check(status == 0, f"mkpatch builds {os.path.basename(bundle)}: {out}")


def velmar(bundle):
    """Velmar -Silent: its exit status, the outcome left for it, and the log's level-0 lines of trust."""
    if os.path.exists(LOG):
        os.remove(LOG)
    status = subprocess.run([bundle + "/Contents/MacOS/Velmar", "-Silent"], stdin=subprocess.DEVNULL,
                            capture_output=True).returncode
    log = open(LOG, errors="replace").read() if os.path.exists(LOG) else ""
    return status, run.retval(), log


def flip(path, at):
    data = bytearray(open(path, "rb").read())
    data[at % len(data)] ^= 0x20
    open(path, "wb").write(bytes(data))


def change_signature(resources):
    """One hex digit of the signature changed: it still reads, but is not the signer's."""
    path = resources + "/Package.sig"
    text = open(path).read()
    at = text.index("\nsignature ") + 20
    open(path, "w").write(text[:at] + ("1" if text[at] == "0" else "0") + text[at + 1:])


def repack_member(resources):
    """The payload with the last byte of its first file changed, as a well-formed archive."""
    folder = resources + "/payload-unpacked"
    os.makedirs(folder)
    with gzip.open(resources + "/Payload.cpio.gz") as archive:
        subprocess.run(["cpio", "-id", "--quiet"], cwd=folder, input=archive.read(), check=True)
    names = sorted(os.listdir(folder))
    flip(f"{folder}/{names[0]}", -1)
    listing = "".join(n + "\n" for n in names).encode()
    packed = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=folder, input=listing,
                            capture_output=True, check=True).stdout
    with gzip.open(resources + "/Payload.cpio.gz", "wb") as archive:
        archive.write(packed)
    shutil.rmtree(folder)
    return names[0]


def main():
    work = run.prepare()[0] + "/signed"
    make_trees(work)
    keys = {}
    for name in ("vendor", "next", "stranger"):
        keys[name] = (f"{work}/{name}.key", f"{work}/{name}.pub")
        status, out = mkpatch("keygen", *keys[name])
        run.check(status == 0 and "key id" in out, f"keygen {name}: {out}")
    run.check(os.stat(keys["vendor"][0]).st_mode & 0o777 == 0o600, "the private key is 0600")
    status, out = mkpatch("keygen", keys["vendor"][0], f"{work}/other.pub")
    run.check(status == 1 and "already exists" in out and not os.path.exists(f"{work}/other.pub"),
              f"keygen refuses to overwrite a key: {out}")

    signed = f"{work}/Signed.app"
    build_bundle(work, signed, sign=keys["vendor"][0], trust=[keys["vendor"][1]])
    status, out = mkpatch("list", signed)
    run.check("signed by" in out, f"list names the signer: {out}")
    status, out = mkpatch("verify", signed, "--key", keys["vendor"][1])
    run.check(status == 0 and "signature good" in out, f"verify --key accepts the vendor's package: {out}")
    status, out = mkpatch("verify", signed, "--key", keys["stranger"][1])
    run.check(status == 1 and "not trusted" in out, f"verify --key refuses another key: {out}")
    foreign = f"{work}/Foreign.app"
    build_bundle(work, foreign, sign=keys["stranger"][0], trust=[keys["stranger"][1]])

    old = run.snapshot(f"{work}/old")
    cases = [
        ("configuration", lambda r: flip(r + "/config.xml", 200), "config.xml does not match"),
        ("manifest", lambda r: flip(r + "/manifest.xml", 300), "manifest.xml does not match"),
        ("payload member", repack_member, "does not match the signature"),
        ("signature", change_signature, "signature does not match"),
        ("foreign key", lambda r: [shutil.copy(foreign + RESOURCES + "/" + n, r + "/" + n)
                                   for n in ("config.xml", "manifest.xml", "Payload.cpio.gz", "Package.sig")],
         "signed by a key that is not trusted"),
        ("unsigned", lambda r: os.remove(r + "/Package.sig"), "the package is not signed"),
        # Larger than the room left where the package is copied: refused before it is copied.
        ("2 GiB payload", lambda r: os.truncate(r + "/Payload.cpio.gz", 2 << 30),
         "Payload.cpio.gz cannot be copied: larger than"),
        # Not a regular file: refused without waiting on it.
        ("FIFO manifest", lambda r: (os.remove(r + "/manifest.xml"), os.mkfifo(r + "/manifest.xml")),
         "manifest.xml cannot be copied"),
    ]
    # The private copies go to a volume of 64 MiB.
    private = "/private/tmp/ZelvanLumo"
    shutil.rmtree(private, ignore_errors=True)
    os.makedirs(private)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", private], check=True)
    for what, damage, reason in cases:
        install_old(work)
        bundle = f"{work}/Tampered.app"
        shutil.rmtree(bundle, ignore_errors=True)
        shutil.copytree(signed, bundle, symlinks=True)
        damage(bundle + RESOURCES)
        status, outcome, log = velmar(bundle)
        run.check(status == 9 and outcome == 9, f"{what}: Velmar ends with 9 (status {status}, outcome {outcome})")
        run.check(f"The package is refused: " in log and reason in log, f"{what}: the log says why ({reason})")
        diff = run.differences(old, run.snapshot(run.APP))
        run.check(not diff, f"{what}: the application is untouched: {diff}")
    subprocess.run(["umount", private], check=True)

    install_old(work)
    status, outcome, log = velmar(signed)
    run.check(status == 0 and outcome == 0, f"the signed package applies (status {status}, outcome {outcome})")
    run.check("The package is signed by" in log, "the log names the signer")
    new = run.snapshot(f"{work}/new")
    run.check(not run.differences(new, run.snapshot(run.APP)), "the application is the new version")
    # The same package again, on the installation it already brought past its from-version.
    status, outcome, log = velmar(signed)
    run.check(status == 9 and "newer than 1.0" in log, f"a replay onto 1.1 is refused (status {status})")
    run.check(not run.differences(new, run.snapshot(run.APP)), "the replay left the application alone")

    rotated = f"{work}/Rotated.app"
    build_bundle(work, rotated, sign=keys["next"][0], trust=[keys["vendor"][1], keys["next"][1]])
    install_old(work)
    status, outcome, _ = velmar(rotated)
    run.check(status == 0, f"key rotation: a package signed by the second trusted key applies (status {status})")

    # The machine's keys decide over the bundle's.
    os.makedirs(MACHINE_KEYS)
    shutil.copy(keys["stranger"][1], MACHINE_KEYS + "/stranger.pub")
    install_old(work)
    status, outcome, log = velmar(signed)
    run.check(status == 9 and "not trusted" in log, f"machine keys override the bundle's (status {status})")
    run.check(not run.differences(old, run.snapshot(run.APP)), "machine keys: the application is untouched")
    shutil.rmtree(MACHINE_KEYS)

    if run.failures:
        print(f"{len(run.failures)} check(s) failed")
        sys.exit(1)
    print("signed updates: all checks passed")


def install_old(work):
    run.install_tree(f"{work}/old")


if __name__ == "__main__":
    main()

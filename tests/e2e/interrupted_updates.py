#!/usr/bin/env python3
"""Updates stopped at every moment leave the application whole.

Runs the built patcher for real, as root inside scripts/sandbox, on a sample application and a
package that uses every operation. For every entry k it kills the patcher (SIGKILL) right after
entry k, throws away /private/tmp as a reboot would, and checks that the next run finishes the
update exactly and that recovery alone brings back the old version exactly (content, mode,
owner, links, folders). Then: kills inside a large copy and at a patch, and SIGINT/SIGTERM/SIGHUP
in a silent run (outcome 9, old version). Ctrl-C on a terminal is terminal_interface.py's.

    scripts/sandbox tests/e2e/interrupted_updates.py BUILD_FOLDER
"""

import hashlib
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import xml.sax.saxutils as sax

BUILD = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build")
MENDOR_BUNDLE = BUILD + "/bundles/Velmar.app/Contents/Resources/Mendor.app"
MIREL = BUILD + "/platform/mirel/mirel"
APP = "/Applications/Sample Notes"
CODE = "SAMPLE-NOTES-1"
RETVAL = "/tmp/ZelvanLumo/retVal"
RUNS = "/Library/Application Support/Zelvan/Mendor"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def big(seed, size):
    """Reproducible, poorly compressible content."""
    out = bytearray()
    block = hashlib.sha256(seed.encode()).digest()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def snapshot(root):
    """Everything that makes a tree: per path, its kind, mode, owner and content or link."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                what = ("dir",)
            else:
                what = ("file", md5(path))
            tree[rel] = what + (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)
    return tree


def differences(a, b):
    keys = sorted(set(a) | set(b))
    return [f"{k}: {a.get(k)} != {b.get(k)}" for k in keys if a.get(k) != b.get(k)][:5]


# The sample application in its two versions.
C = "Sample Notes.app/Contents"


def make_version(root, version):
    plist = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
             "<key>CFBundleIdentifier</key><string>com.zelvan.samplenotes</string>\n"
             f"<key>CFBundleShortVersionString</key><string>{version}</string>\n</dict></plist>\n")
    write(f"{root}/{C}/Info.plist", plist)
    write(f"{root}/{C}/MacOS/Sample Notes", f"#!/bin/sh\necho 'Sample Notes {version}'\n", 0o755)
    os.makedirs(f"{root}/{C}/Frameworks", exist_ok=True)


class Package:
    """Builds the old and new trees and the manifest entries that turn one into the other."""

    def __init__(self, work):
        self.work = work
        self.old = work + "/old"
        self.new = work + "/new"
        self.payload = work + "/payload"
        self.files = []
        self.directories = []
        os.makedirs(self.payload)
        make_version(self.old, "1.0")
        make_version(self.new, "1.1")

    def both(self, rel, data, mode=0o644):
        write(f"{self.old}/{C}/{rel}", data, mode)
        write(f"{self.new}/{C}/{rel}", data, mode)

    def entry(self, operation, rel, obj=None, before=None, after=None, rename=None, perm=None):
        dest_dir, name = os.path.split(f"[INSTALLDIR]/{C}/{rel}")
        xml = f"<File><Operation>{operation}</Operation>"
        if obj:
            xml += f"<ObjectName>{sax.escape(obj)}</ObjectName>"
        xml += f"<DestinationPath dir={sax.quoteattr(dest_dir)} defName={sax.quoteattr(name)}/>"
        if before or after:
            xml += "<Checksum>"
            xml += f"<BeforePatch>{before}</BeforePatch>" if before else ""
            xml += f"<AfterPatch>{after}</AfterPatch>" if after else ""
            xml += "</Checksum>"
        if rename is not None:
            rdir, rname = os.path.split(rename)
            xml += f"<RenamePath dir={sax.quoteattr(rdir)} defName={sax.quoteattr(rname)}/>"
        if perm:
            xml += f"<Permissions><mac><Permission>{perm}</Permission></mac></Permissions>"
        self.files.append(xml + "</File>")

    def payload_file(self, name, data, mode=0o644):
        write(f"{self.payload}/{name}", data, mode)
        return name

    def build(self):
        n = 0

        def obj():
            nonlocal n
            n += 1
            return f"p{n}"

        # Added files, some in folders the old version does not have.
        for i in range(8):
            rel = f"Resources/new/deep{i % 3}/added{i}.txt" if i % 2 else f"Resources/added{i}.txt"
            data = f"added file {i}\n" * (i + 1)
            write(f"{self.new}/{C}/{rel}", data)
            self.entry("ADD", rel, self.payload_file(obj(), data), after=hashlib.md5(data.encode()).hexdigest())
        # Removed files, one of them alone in its folder.
        for i in range(4):
            rel = f"Resources/gone{i}.txt" if i else "Resources/Legacy/only.txt"
            write(f"{self.old}/{C}/{rel}", f"removed file {i}\n")
            self.entry("REMOVE", rel)
        # Overwritten files: the bundle's version file, small ones and a large one.
        self.entry("OVERWRITE", "Info.plist", self.payload_file(obj(), open(f"{self.new}/{C}/Info.plist").read()),
                   before=md5(f"{self.old}/{C}/Info.plist"), after=md5(f"{self.new}/{C}/Info.plist"))
        self.entry("OVERWRITE", "MacOS/Sample Notes",
                   self.payload_file(obj(), open(f"{self.new}/{C}/MacOS/Sample Notes").read(), 0o755),
                   before=md5(f"{self.old}/{C}/MacOS/Sample Notes"), after=md5(f"{self.new}/{C}/MacOS/Sample Notes"))
        for i in range(4):
            rel = f"Resources/changed{i}.txt"
            old, new = f"version 1.0 of file {i}\n", f"version 1.1 of file {i}, longer\n"
            write(f"{self.old}/{C}/{rel}", old)
            write(f"{self.new}/{C}/{rel}", new)
            self.entry("OVERWRITE", rel, self.payload_file(obj(), new), before=hashlib.md5(old.encode()).hexdigest(),
                       after=hashlib.md5(new.encode()).hexdigest())
        large_old, large_new = big("large old", 6 << 20), big("large new", 6 << 20)
        write(f"{self.old}/{C}/Resources/large.bin", large_old)
        write(f"{self.new}/{C}/Resources/large.bin", large_new)
        self.entry("OVERWRITE", "Resources/large.bin", self.payload_file(obj(), large_new),
                   before=hashlib.md5(large_old).hexdigest(), after=hashlib.md5(large_new).hexdigest())
        # Patched files, executable ones among them, and a large one.
        for i in range(4):
            rel = f"Frameworks/lib{i}.dylib"
            old = big(f"lib {i}", (3 << 20) if i == 0 else 40000)
            new = old[:5000] + b"patched in 1.1" + old[5000:]
            write(f"{self.old}/{C}/{rel}", old, 0o755)
            write(f"{self.new}/{C}/{rel}", new, 0o755)
            name = obj()
            write(f"{self.work}/o", old)
            write(f"{self.work}/n", new)
            subprocess.run(["bsdiff", f"{self.work}/o", f"{self.work}/n", f"{self.payload}/{name}"], check=True)
            self.entry("PATCH", rel, name, before=hashlib.md5(old).hexdigest(), after=hashlib.md5(new).hexdigest())
        # Files moved unchanged, one into a new folder.
        for i, target in enumerate(["Resources/renamed0.txt", "Resources/Moved/renamed1.txt"]):
            data = f"moved file {i}\n"
            write(f"{self.old}/{C}/Resources/before{i}.txt", data)
            write(f"{self.new}/{C}/{target}", data)
            self.entry("RENAME", f"Resources/before{i}.txt", after=hashlib.md5(data.encode()).hexdigest(),
                       rename=f"[INSTALLDIR]/{C}/{target}")
        # A file put in place whatever is there.
        data = "blind\n"
        write(f"{self.new}/{C}/Resources/blind.txt", data)
        self.entry("BLINDOVERWRITE", "Resources/blind.txt", self.payload_file(obj(), data),
                   after=hashlib.md5(data.encode()).hexdigest())
        # Mode changes only.
        self.both("Resources/tool.sh", "#!/bin/sh\n", 0o644)
        os.chmod(f"{self.new}/{C}/Resources/tool.sh", 0o755)
        self.entry("CHANGEPERM", "Resources/tool.sh", perm="755")
        self.both("Resources/private.txt", "private\n", 0o755)
        os.chmod(f"{self.new}/{C}/Resources/private.txt", 0o600)
        self.entry("CHANGEPERM", "Resources/private.txt", perm="600")
        # Links: one retargeted, one made, one removed.
        os.symlink("A", f"{self.old}/{C}/Frameworks/Current")
        os.symlink("B", f"{self.new}/{C}/Frameworks/Current")
        self.entry("CREATELINK", "Frameworks/Current", rename="B")
        os.symlink("lib1.dylib", f"{self.new}/{C}/Frameworks/Latest")
        self.entry("CREATELINK", "Frameworks/Latest", rename="lib1.dylib")
        os.symlink("lib2.dylib", f"{self.old}/{C}/Frameworks/Obsolete")
        self.entry("REMOVELINK", "Frameworks/Obsolete")
        # A touch: same content.
        self.both("Resources/touched.txt", "touched\n")
        self.entry("TOUCH", "Resources/touched.txt")
        # Folders: an empty one added, an empty one removed.
        os.makedirs(f"{self.new}/{C}/PlugIns/Empty")
        self.directories.append(f"<Directory><Operation>ADD</Operation><DirectoryBase>[INSTALLDIR]/{C}/PlugIns/Empty"
                                "</DirectoryBase></Directory>")
        os.makedirs(f"{self.old}/{C}/Obsolete")
        self.directories.append(f"<Directory><Operation>REMOVE</Operation><DirectoryBase>[INSTALLDIR]/{C}/Obsolete"
                                "</DirectoryBase></Directory>")

    def write_bundle(self, bundle):
        shutil.copytree(MENDOR_BUNDLE, bundle, symlinks=True)
        resources = bundle + "/Contents/Resources"
        manifest = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest><FileSet>" + "".join(self.files) +
                    "</FileSet><DirectorySet>" + "".join(self.directories) + "</DirectorySet></Manifest>\n")
        write(resources + "/manifest.xml", manifest)
        write(resources + "/config.xml", f"""<?xml version="1.0" encoding="UTF-8"?>
<PatcherConfig>
  <Family>Sample</Family><Name>Sample Notes 1.1 Update</Name><ComboPatch>false</ComboPatch>
  <PatcherID>SN-11</PatcherID><Version>1.1</Version>
  <ProductData>
    <AppName>Sample Notes</AppName><BundleIdentifier>com.zelvan.samplenotes</BundleIdentifier>
    <OldVersion>1.0</OldVersion><NewVersion>1.1</NewVersion><ZelvanCode><GUID>{CODE}</GUID></ZelvanCode>
  </ProductData>
  <PrePatchValidation><AppValidityCheck>
    <KeyFilePathList><KeyFilePath>[INSTALLDIR]/{C}/MacOS/Sample Notes</KeyFilePath></KeyFilePathList>
    <BundleIdentifier>com.zelvan.samplenotes</BundleIdentifier>
  </AppValidityCheck></PrePatchValidation>
</PatcherConfig>
""")
        names = "\n".join(sorted(os.listdir(self.payload))) + "\n"
        subprocess.run(f"cpio -o -H newc --quiet | gzip > '{resources}/Payload.cpio.gz'", shell=True, check=True,
                       cwd=self.payload, input=names.encode())
        return len(self.files) + len(self.directories)


def install_old(package):
    install_tree(package.old)


def install_tree(old):
    """The tree `old` installed as the application at version 1.0, registered afresh."""
    shutil.rmtree(APP, ignore_errors=True)
    shutil.rmtree("/Library/Application Support/Zelvan/Installers", ignore_errors=True)
    os.makedirs("/Applications", exist_ok=True)
    shutil.copytree(old, APP, symlinks=True)
    subprocess.run([MIREL, "unregister", CODE], capture_output=True)
    subprocess.run([MIREL, "register", CODE, "--name", "Sample Notes", "--version", "1.0", "--dir", APP],
                   check=True, capture_output=True)


def reboot():
    """What a restart leaves: /private/tmp is empty, /Library is not."""
    shutil.rmtree("/private/tmp/ZelvanLumo", ignore_errors=True)


def mendor(bundle, *args, crash=None):
    env = dict(os.environ)
    env.pop("ZELVAN_CRASH_AT", None)
    if crash:
        env["ZELVAN_CRASH_AT"] = crash
    result = subprocess.run([bundle + "/Contents/MacOS/Mendor", *args], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True)
    return result.returncode


def mendor_check(bundle):
    """Mendor -Silent -Check: its exit status and its result line (empty when there is none)."""
    result = subprocess.run([bundle + "/Contents/MacOS/Mendor", "-Silent", "-Check"], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    return result.returncode, json.loads(lines[-1]) if lines else {}


def retval():
    try:
        return int(open(RETVAL).read())
    except OSError:
        return None


def leftover_runs():
    return [n for n in os.listdir(RUNS) if n.startswith("Run-")] if os.path.isdir(RUNS) else []


def prepare():
    """In the sandbox only: a scratch folder (also the home) and the sample package built there."""
    if os.environ.get("ZELVAN_SANDBOX") != "1":
        sys.exit(f"{sys.argv[0]}: run me through scripts/sandbox")
    work = tempfile.mkdtemp()
    os.environ["HOME"] = work + "/home"
    package = Package(work)
    package.build()
    return work, package


def main():
    work, package = prepare()
    bundle = work + "/Mendor.app"
    entries = package.write_bundle(bundle)
    check(entries >= 30, f"the package has {entries} entries")
    old, new = snapshot(package.old), snapshot(package.new)

    install_old(package)
    # A check on a machine no update ran on leaves no lock, no journal folder, no one's folders gone.
    shutil.rmtree(RUNS, ignore_errors=True)
    stale = "/private/tmp/ZelvanLumo/MendorApp_999999"
    os.makedirs(stale)
    status, line = mendor_check(bundle)
    check(status == 0 and line.get("outcome") == 0 and line.get("check") is True,
          f"a check on the old version: would update ({status}, {line})")
    check(not os.path.exists(RUNS), "a check makes no journal folder and no lock")
    check(os.path.isdir(stale), "a check removes no other run's folder")
    shutil.rmtree(stale)
    check(snapshot(APP) == old, "a check changes nothing")

    check(mendor(bundle, "-Silent") == 0 and retval() == 0, "an uninterrupted run updates")
    check(snapshot(APP) == new, f"an uninterrupted run gives the new version {differences(snapshot(APP), new)}")

    print(f"killing the patcher after each of {entries} entries", flush=True)
    for k in range(1, entries + 1):
        for finish in (True, False):
            install_old(package)
            status = mendor(bundle, "-Silent", crash=f"entry:{k}")
            check(status == -signal.SIGKILL, f"entry {k}: killed ({status})")
            check(leftover_runs(), f"entry {k}: the stopped run left its journal")
            reboot()
            if k == 2 and finish:
                # The check tells the recovery a run would do first, and does not do it.
                kept, tree = leftover_runs(), snapshot(APP)
                status, line = mendor_check(bundle)
                check(status == 0 and line.get("meaning", "").startswith("would recover"),
                      f"entry {k}: the check reports the recovery, not what the half-updated files say "
                      f"({status}, {line})")
                check(leftover_runs() == kept and snapshot(APP) == tree, f"entry {k}: the check undid nothing")
            if finish:
                status = mendor(bundle, "-Silent")
                check(status == 0 and retval() == 0, f"entry {k}: the next run updates ({status}, {retval()})")
                tree = snapshot(APP)
                check(tree == new, f"entry {k}: the next run gives the new version {differences(tree, new)}")
            else:
                status = mendor(bundle, "-RecoverOnly")
                tree = snapshot(APP)
                check(status == 0, f"entry {k}: recovery alone succeeds ({status})")
                check(tree == old, f"entry {k}: recovery alone gives the old version {differences(tree, old)}")
            check(not leftover_runs(), f"entry {k}: no run folder is left")

    for crash in ("copy:3", "patch:1", "patch:4"):
        install_old(package)
        check(mendor(bundle, "-Silent", crash=crash) == -signal.SIGKILL, f"{crash}: killed")
        reboot()
        mendor(bundle, "-RecoverOnly")
        check(snapshot(APP) == old, f"{crash}: recovered to the old version {differences(snapshot(APP), old)}")
        check(mendor(bundle, "-Silent") == 0, f"{crash}: then updated")
        check(snapshot(APP) == new, f"{crash}: to the new version")

    for name in ("INT", "TERM", "HUP"):
        install_old(package)
        status = mendor(bundle, "-Silent", crash=f"entry:{7 + len(name)}:{name}")
        check(status == 9 and retval() == 9, f"SIG{name}: outcome 9 ({status}, {retval()})")
        check(snapshot(APP) == old, f"SIG{name}: the old version {differences(snapshot(APP), old)}")
        check(not leftover_runs(), f"SIG{name}: no run folder is left")

    if failures:
        print(f"{len(failures)} checks failed")
        sys.exit(1)
    print("every interrupted update left the application whole")


if __name__ == "__main__":
    main()

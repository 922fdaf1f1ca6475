#!/usr/bin/env python3
"""Updates pulled from a signed feed over HTTP, served by a small range-capable web server.

A vendor publishes 1.2 with `mkpatch publish` for 1.0 and 1.1 (deltas) and everyone else (the
full package); machines at 1.0, 1.1 and 0.9 each get the right package from
`Velmar -Silent -Feed URL`. Then every way a feed or a download can be wrong ends with 9, the
application and the download cache untouched: a changed feed, an expired one, an older one
replayed, a package with another digest, a server that sends far more than the package's size,
a redirect to another host. A download cut in the middle is resumed by the next run with a
range request for the missing bytes only. A release rolled out over days is not yet offered
(4) to a machine whose day has not come, and is once it is critical.

    scripts/sandbox tests/e2e/feed_updates.py BUILD_FOLDER
"""

import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_updates as run  # noqa: E402

MKPATCH = run.BUILD + "/tools/mkpatch/mkpatch"
VELMAR = run.BUILD + "/bundles/Velmar.app/Contents/MacOS/Velmar"
LOG = os.path.expanduser("~root") + "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"
MACHINE_KEYS = "/Library/Application Support/Zelvan/TrustedKeys"
FEED_HOSTS = "/Library/Application Support/Zelvan/FeedHosts"
CACHE = "/Library/Caches/Zelvan/Updates"
C = run.C


class Server:
    """Serves a folder with range requests; faults are asked for per path."""

    def __init__(self, root):
        self.root = root
        self.faults = {}     # path -> ("cut", n) | ("endless",) | ("redirect", url) | ("bytes", data)
        self.requests = []   # (path, Range header, bytes sent)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                fault = server.faults.get(path)
                sent = 0
                if fault and fault[0] == "redirect" and not fault[1].endswith(self.headers.get("Host", "")):
                    self.send_response(302)
                    self.send_header("Location", fault[1] + path)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif fault and fault[0] == "endless":
                    self.send_response(200)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    chunk = b"x" * 65536
                    try:
                        while sent < 1 << 32:
                            self.wfile.write(chunk)
                            sent += len(chunk)
                    except OSError:
                        pass
                    self.close_connection = True
                else:
                    sent = self.send_file(path, fault)
                server.requests.append((path, self.headers.get("Range"), sent))

            def send_file(self, path, fault):
                try:
                    data = fault[1] if fault and fault[0] == "bytes" else open(server.root + path, "rb").read()
                except OSError:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return 0
                start = 0
                ranged = self.headers.get("Range")
                if ranged and ranged.startswith("bytes=") and ranged.endswith("-"):
                    start = int(ranged[6:-1])
                    if start >= len(data):
                        self.send_response(416)
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return 0
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                else:
                    self.send_response(200)
                body = data[start:]
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if fault and fault[0] == "cut":
                    del server.faults[path]
                    self.wfile.write(body[:fault[1]])
                    self.wfile.flush()
                    self.close_connection = True
                    return fault[1]
                self.wfile.write(body)
                return len(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, host="127.0.0.1"):
        return f"http://{host}:{self.port}"


def make_tree(root, version):
    plist = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
             "<key>CFBundleIdentifier</key><string>com.zelvan.samplenotes</string>\n"
             f"<key>CFBundleVersion</key><string>{version}</string>\n</dict></plist>\n")
    run.write(f"{root}/{C}/Info.plist", plist)
    run.write(f"{root}/{C}/MacOS/Sample Notes", f"#!/bin/sh\necho 'Sample Notes {version}'\n", 0o755)
    # A large file with a small change per version: deltas are far smaller than the full package.
    run.write(f"{root}/{C}/Resources/data.bin", run.big("feed", 300_000)[:-64] + version.encode() * 8)
    run.write(f"{root}/{C}/Resources/only-{version}.txt", f"new in {version}\n")


def mkpatch(*args):
    result = subprocess.run([MKPATCH, *args], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def publish(work, feed, *extra):
    status, out = mkpatch("publish", feed, "--new", f"{work}/1.2", "--old", f"{work}/1.0", "--old", f"{work}/1.1",
                          "--code", run.CODE, "--app-name", "Sample Notes", "--bundle-id", "com.zelvan.samplenotes",
                          "--sign-key", f"{work}/vendor.key", *extra)
    run.check(status == 0, f"mkpatch publish {' '.join(extra)}: {out}")
    return json.load(open(f"{feed}/feed.json"))


def install(work, version):
    shutil.rmtree(run.APP, ignore_errors=True)
    shutil.rmtree("/Library/Application Support/Zelvan/Installers", ignore_errors=True)
    os.makedirs("/Applications", exist_ok=True)
    shutil.copytree(f"{work}/{version}", run.APP, symlinks=True)
    subprocess.run([run.MIREL, "unregister", run.CODE], capture_output=True)
    subprocess.run([run.MIREL, "register", run.CODE, "--name", "Sample Notes", "--version", version, "--dir", run.APP],
                   check=True, capture_output=True)


def cache():
    """What the download cache holds: name -> digest."""
    if not os.path.isdir(CACHE):
        return {}
    return {n: hashlib.sha256(open(f"{CACHE}/{n}", "rb").read()).hexdigest() for n in sorted(os.listdir(CACHE))}


def velmar(url, *args):
    """Velmar -Silent -Feed URL: its exit status, its result line and the log."""
    if os.path.exists(LOG):
        os.remove(LOG)
    result = subprocess.run([VELMAR, "-Silent", "-Feed", url, *args], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=600)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    log = open(LOG, errors="replace").read() if os.path.exists(LOG) else ""
    return result.returncode, json.loads(lines[-1]) if lines else {}, log


def rollout_day(machine, version, days, channel="stable"):
    digest = hashlib.sha256(f"{machine}\n{channel}\n{version}".encode()).hexdigest()
    return int(digest[:15], 16) % days


def package_url(feed, version):
    packages = feed["releases"][-1]["packages"]
    return "/" + next(p["url"] for p in packages if p.get("from") == version or (version is None and p.get("full")))


def refused(server, work, url, version, what, expect_in_log):
    """A run that must end with 9, leaving the application and the cache as they were."""
    install(work, version)
    before_app, before_cache = run.snapshot(run.APP), cache()
    status, result, log = velmar(url)
    run.check(status == 9 and result.get("outcome") == 9, f"{what}: ends with 9 (status {status}, {result})")
    run.check(expect_in_log in log, f"{what}: the log says '{expect_in_log}'")
    run.check(run.snapshot(run.APP) == before_app, f"{what}: the application is untouched")
    run.check(cache() == before_cache, f"{what}: the cache is untouched ({before_cache} -> {cache()})")


def main():
    work = run.prepare()[0] + "/feed"
    for version in ("0.9", "1.0", "1.1", "1.2"):
        make_tree(f"{work}/{version}", version)
    status, out = mkpatch("keygen", f"{work}/vendor.key", f"{work}/vendor.pub")
    run.check(status == 0, f"keygen: {out}")
    os.makedirs(MACHINE_KEYS)
    shutil.copy(f"{work}/vendor.pub", MACHINE_KEYS + "/vendor.pub")
    with open("/etc/machine-id", "w") as f:
        f.write("0123456789abcdef0123456789abcdef\n")

    served = f"{work}/served"
    feed = publish(work, served)
    packages = feed["releases"][0]["packages"]
    run.check(sorted(str(p.get("from", "full")) for p in packages) == ["1.0", "1.1", "full"],
              f"one delta per old version and a full package: {packages}")
    for p in packages:
        data = open(f"{served}/{p['url']}", "rb").read()
        run.check(len(data) == p["size"] and hashlib.sha256(data).hexdigest() == p["sha256"] and p["sha256"] in p["url"],
                  f"package {p['url']}: named after its digest, size and digest as listed")
    full = next(p for p in packages if p.get("full"))
    run.check(all(p["size"] < full["size"] / 2 for p in packages if not p.get("full")), "deltas are smaller")
    server = Server(served)
    url = server.url() + "/feed.json"
    new = run.snapshot(f"{work}/1.2")

    # A check changes nothing and tells what the run would do.
    install(work, "1.0")
    status, result, _ = velmar(url, "-Check")
    run.check(status == 0 and result.get("check") is True and run.snapshot(run.APP) == run.snapshot(f"{work}/1.0"),
              f"a check would update and changes nothing ({status}, {result})")
    run.check(not os.path.exists("/Library/Application Support/Zelvan/FeedState"), "a check remembers no feed")

    # Each machine gets the package for its version, and a second run has nothing to do.
    for version, package in (("1.0", "1.0"), ("1.1", "1.1"), ("0.9", None)):
        install(work, version)
        server.requests.clear()
        status, result, log = velmar(url)
        fetched = [r[0] for r in server.requests if r[0].endswith(".pkg")]
        run.check(status == 0 and result.get("outcome") == 0, f"{version}: updated ({status}, {result}) {log[-600:]}")
        run.check(fetched == [package_url(feed, package)], f"{version}: fetched {fetched}")
        now = run.snapshot(run.APP)
        run.check({k: v for k, v in now.items() if k in new} == new, f"{version}: the application is 1.2 "
                  f"{run.differences(now, new)}")
        status, result, _ = velmar(url)
        run.check(status == 3, f"{version}: a second run is already up to date ({status})")

    # Feeds that cannot be had: not over HTTP, not on the server.
    for where, what, said in (("file:///etc/passwd", "a feed not over HTTP", "not an http or https URL"),
                              (server.url() + "/nowhere/feed.json", "a missing feed", "the server answered 404")):
        refused(server, work, where, "1.0", what, said)
    install(work, "1.0")
    run.check(velmar(url, "-Channel", "beta")[0] == 3, "a channel without a release has nothing to do")

    # A feed changed by a byte.
    original = open(f"{served}/feed.json", "rb").read()
    server.faults["/feed.json"] = ("bytes", original.replace(b'"rollout_days": 0', b'"rollout_days": 9'))
    refused(server, work, url, "1.0", "a changed feed", "The feed is refused: the signature does not match")
    server.faults.clear()

    # An expired feed.
    expired = f"{work}/expired"
    publish(work, expired, "--expires-days", "0")
    server.faults["/feed.json"] = ("bytes", open(f"{expired}/feed.json", "rb").read())
    server.faults["/feed.json.sig"] = ("bytes", open(f"{expired}/feed.json.sig", "rb").read())
    refused(server, work, url, "1.0", "an expired feed", "The feed is refused: it expired")
    server.faults.clear()

    # An older feed replayed after a newer one was accepted.
    old_feed = {n: open(f"{served}/{n}", "rb").read() for n in ("feed.json", "feed.json.sig")}
    publish(work, served)
    install(work, "1.2")
    run.check(velmar(url)[0] == 3, "the newer feed is accepted")
    for name, data in old_feed.items():
        server.faults["/" + name] = ("bytes", data)
    refused(server, work, url, "1.0", "a replayed older feed", "older than version")
    server.faults.clear()
    feed = json.load(open(f"{served}/feed.json"))

    # A package whose bytes are not the ones the feed names.
    path = package_url(feed, "1.0")
    data = bytearray(open(served + path, "rb").read())
    data[len(data) // 2] ^= 1
    server.faults[path] = ("bytes", bytes(data))
    refused(server, work, url, "1.0", "a package with another digest", "does not have the SHA-256")
    # A server that sends far more than the package's size.
    server.faults[path] = ("endless",)
    refused(server, work, url, "1.0", "an endless body", "more than the")
    sent = [r[2] for r in server.requests if r[0] == path][-1]
    run.check(sent < 64 << 20, f"an endless body is cut off early ({sent} bytes sent)")
    # A redirect to another host, refused until the machine allows that host.
    server.faults[path] = ("redirect", server.url("localhost"))
    refused(server, work, url, "1.0", "a redirect to another host", "another host (localhost)")
    run.write(FEED_HOSTS, "localhost\n")
    install(work, "1.0")
    status, _, log = velmar(url)
    run.check(status == 0, f"a redirect to an allowed host is followed ({status}) {log[-1500:]}")
    os.remove(FEED_HOSTS)
    server.faults.clear()

    # A download cut in the middle: kept, and resumed for the missing bytes only.
    size = next(p["size"] for p in feed["releases"][-1]["packages"] if p.get("from") == "1.1")
    path = package_url(feed, "1.1")
    server.faults[path] = ("cut", size // 2)
    install(work, "1.1")
    before = run.snapshot(run.APP)
    status, _, _ = velmar(url)
    run.check(status == 9 and run.snapshot(run.APP) == before, f"a cut download ends with 9, untouched ({status})")
    parts = [n for n in cache() if n.endswith(".part")]
    run.check(len(parts) == 1 and os.path.getsize(f"{CACHE}/{parts[0]}") == size // 2, f"the cut part is kept {parts}")
    server.requests.clear()
    status, _, _ = velmar(url)
    ranges = [(r[1], r[2]) for r in server.requests if r[0] == path]
    run.check(status == 0 and ranges == [(f"bytes={size // 2}-", size - size // 2)],
              f"the next run resumes with the missing bytes only ({status}, {ranges})")
    run.check(list(cache()) == [path.split("/")[-1]], f"the cache keeps the package in hand only: {list(cache())}")

    # Phased roll-out: a machine whose day has not come is not offered the release; critical is.
    # (A feed of its own, at its own URL: this machine remembers the other feed's version.)
    staged = f"{served}/staged"
    url = server.url() + "/staged/feed.json"
    feed = publish(work, staged, "--rollout-days", "30")
    machines = [f"{i:032x}" for i in range(400)]
    late = next(m for m in machines if rollout_day(m, "1.2", 30) > 0)
    first = next(m for m in machines if rollout_day(m, "1.2", 30) == 0)
    with open("/etc/machine-id", "w") as f:
        f.write(late + "\n")
    install(work, "1.0")
    before_cache = cache()
    status, result, _ = velmar(url)
    run.check(status == 4 and result.get("meaning") == "not yet offered" and result.get("to_version") == "1.2",
              f"a machine whose day has not come: 4, not yet offered ({status}, {result})")
    run.check(run.snapshot(run.APP) == run.snapshot(f"{work}/1.0") and cache() == before_cache,
              "not yet offered: nothing changed")
    with open("/etc/machine-id", "w") as f:
        f.write(first + "\n")
    run.check(velmar(url)[0] == 0, "the machine of the first day is offered it")
    with open("/etc/machine-id", "w") as f:
        f.write(late + "\n")
    publish(work, staged, "--rollout-days", "30", "--critical")
    install(work, "1.0")
    run.check(velmar(url)[0] == 0, "a critical release skips the roll-out window")

    server.httpd.shutdown()
    if run.failures:
        print(f"{len(run.failures)} check(s) failed")
        sys.exit(1)
    print("feed updates: all checks passed")


if __name__ == "__main__":
    main()

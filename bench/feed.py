#!/usr/bin/env python3
"""What publishing and pulling through a feed costs (run by bench/feed.sh inside scripts/sandbox).

  publish   one `mkpatch publish` for three old versions: its wall time
  behind    a machine two versions behind updating with one Velmar -Silent -Feed: wall time
  large     the delta package for a 4 KiB change in a FEED_BIG_MIB file      (goal: under 1 MB)
  resume    bytes fetched by the run after a download cut in half            (goal: the missing bytes)
  fleet     MACHINES check runs against one feed, each with its own machine id and an empty cache:
            server requests per machine                     (goal: one feed fetch + one package fetch)
"""

import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import feed_updates as feed  # noqa: E402
import interrupted_updates as run  # noqa: E402

BIG_MIB = int(os.environ.get("FEED_BIG_MIB", "1024"))
MACHINES = int(os.environ.get("MACHINES", "1000"))


def timed(command):
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode not in (0, 3):
        sys.exit(f"feed.py: {command[0]} ended with {result.returncode}: {result.stdout[-400:]}{result.stderr[-400:]}")
    return time.monotonic() - start


def big_trees(work):
    """Two trees whose large file differs by 4 KiB in its middle."""
    for version in ("1.0", "1.1"):
        feed.make_tree(f"{work}/big-{version}", version)
    block = run.big("large", 1 << 20)
    for version in ("1.0", "1.1"):
        with open(f"{work}/big-{version}/{run.C}/Resources/large.bin", "wb") as out:
            for i in range(BIG_MIB):
                chunk = bytearray(block[i % 7:] + block[:i % 7])
                if version == "1.1" and i == BIG_MIB // 2:
                    chunk[1000:1000 + 4096] = run.big("change", 4096)
                out.write(chunk)


def main():
    work = run.prepare()[0] + "/feed-bench"
    for version in ("0.9", "1.0", "1.1", "1.2"):
        feed.make_tree(f"{work}/{version}", version)
    subprocess.run([feed.MKPATCH, "keygen", f"{work}/vendor.key", f"{work}/vendor.pub"], check=True,
                   capture_output=True)
    os.makedirs(feed.MACHINE_KEYS)
    shutil.copy(f"{work}/vendor.pub", feed.MACHINE_KEYS + "/vendor.pub")
    served = f"{work}/served"
    seconds = timed([feed.MKPATCH, "publish", served, "--new", f"{work}/1.2", "--old", f"{work}/0.9", "--old",
                     f"{work}/1.0", "--old", f"{work}/1.1", "--code", run.CODE, "--app-name", "Sample Notes",
                     "--sign-key", f"{work}/vendor.key"])
    print(f"publish   1.2 for 0.9, 1.0 and 1.1 in one command: {seconds:.2f} s")
    server = feed.Server(served)
    url = server.url() + "/feed.json"

    feed.install(work, "1.0")
    seconds = timed([feed.VELMAR, "-Silent", "-Feed", url])
    print(f"behind    1.0 -> 1.2 with one command over HTTP: {seconds:.2f} s")

    big = f"{work}/big"
    big_trees(work)
    timed([feed.MKPATCH, "publish", big, "--new", f"{work}/big-1.1", "--old", f"{work}/big-1.0", "--code", run.CODE,
           "--app-name", "Sample Notes", "--sign-key", f"{work}/vendor.key"])
    size = next(p["size"] for p in feed.json.load(open(f"{big}/feed.json"))["releases"][0]["packages"] if "from" in p)
    print(f"large     4 KiB changed in {BIG_MIB} MiB: delta package {size} bytes "
          f"({'meets' if size < 1_000_000 else 'MISSES'} the goal of 1 MB)")
    shutil.rmtree(big)
    shutil.rmtree(f"{work}/big-1.0")
    shutil.rmtree(f"{work}/big-1.1")

    listed = feed.json.load(open(f"{served}/feed.json"))
    package = next(p for p in listed["releases"][0]["packages"] if p.get("from") == "1.1")
    path = "/" + package["url"]
    server.faults[path] = ("cut", package["size"] // 2)
    feed.install(work, "1.1")
    subprocess.run([feed.VELMAR, "-Silent", "-Feed", url], capture_output=True)
    server.requests.clear()
    timed([feed.VELMAR, "-Silent", "-Feed", url])
    fetched = sum(r[2] for r in server.requests if r[0] == path)
    missing = package["size"] - package["size"] // 2
    print(f"resume    after a cut at half: {fetched} bytes fetched for {missing} missing "
          f"({'meets' if fetched == missing else 'MISSES'} the goal)")

    feed.install(work, "1.0")
    server.requests.clear()
    start = time.monotonic()
    for machine in range(MACHINES):
        with open("/etc/machine-id", "w") as f:
            f.write(f"{machine:032x}\n")
        shutil.rmtree(feed.CACHE, ignore_errors=True)
        subprocess.run([feed.VELMAR, "-Silent", "-Check", "-Feed", url], capture_output=True)
    seconds = time.monotonic() - start
    feeds = sum(1 for r in server.requests if r[0] == "/feed.json")
    signatures = sum(1 for r in server.requests if r[0] == "/feed.json.sig")
    packages = sum(1 for r in server.requests if r[0].endswith(".pkg"))
    print(f"fleet     {MACHINES} machines: {feeds / MACHINES:.2f} feed + {signatures / MACHINES:.2f} signature + "
          f"{packages / MACHINES:.2f} package fetches each, {len(server.requests)} requests in all, "
          f"{seconds / MACHINES * 1000:.0f} ms a check")
    server.httpd.shutdown()


if __name__ == "__main__":
    main()

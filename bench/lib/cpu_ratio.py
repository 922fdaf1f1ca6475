#!/usr/bin/env python3
"""CPU time of commands run in turn (A, B, C, A, B, C, ...), so that the load of a shared
machine falls on all of them alike.

    cpu_ratio.py [--runs N] [--output FILE] [--label L] [--names a,b,...] [--goal NAME=RATIO ...]
                 'command one' 'command two' ...

Each command is split like a shell line (no shell runs it) and run N times with its standard
output sent to FILE (default /dev/null) and its standard error discarded. Prints one line:
the label, each command's median CPU seconds (user + system) and peak memory (one more run
under /usr/bin/time), and the ratio of the first command's median to each other's; with a
goal for that peer, whether the ratio meets it or by how much it misses. A command that fails
ends the script with 1.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys


def run_once(argv, output):
    """CPU seconds of one run. posix_spawn (not fork) so that no copy of Python is charged."""
    with open(output, "wb") as out:
        actions = [(os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                   (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("cpu_ratio.py: %s failed (%d)" % (shlex.join(argv), os.waitstatus_to_exitcode(status)))
    return usage.ru_utime + usage.ru_stime


def peak_memory(argv, output):
    """Peak resident memory in KiB of one run, by /usr/bin/time (the spawning Python's own
    memory would otherwise be counted)."""
    record = output + ".peak" if output != os.devnull else "/tmp/cpu_ratio.%d.peak" % os.getpid()
    with open(output, "wb") as out, open(os.devnull, "wb") as err:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", record, *argv], stdout=out, stderr=err, check=True)
    with open(record) as f:
        peak = int(f.read().split()[-1])
    os.unlink(record)
    return peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--output", default=os.devnull)
    parser.add_argument("--label", default="")
    parser.add_argument("--names", default="", help="comma-separated names of the commands")
    parser.add_argument("--goal", action="append", default=[], help="NAME=RATIO: the most the first may take")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    goals = dict((g.split("=")[0], float(g.split("=")[1])) for g in args.goal)
    commands = [shlex.split(c) for c in args.commands]
    names = args.names.split(",") if args.names else [c[0].rsplit("/", 1)[-1] for c in commands]
    times = [[] for _ in commands]
    for _ in range(args.runs):
        for k, argv in enumerate(commands):
            times[k].append(run_once(argv, args.output))
    peaks = [peak_memory(argv, args.output) for argv in commands]
    if os.environ.get("CPU_RATIO_VERBOSE"):
        for name, samples in zip(names, times):
            print("  %s: %s" % (name, " ".join("%.4f" % t for t in samples)), file=sys.stderr)
    medians = [statistics.median(t) for t in times]
    line = "%-30s %s %s %.1f MiB" % (args.label, names[0], seconds(medians[0]), peaks[0] / 1024)
    for k in range(1, len(commands)):
        ratio = medians[0] / medians[k] if medians[k] > 0 else float("nan")
        line += "   %s %s %.1f MiB ratio %.2f" % (names[k], seconds(medians[k]), peaks[k] / 1024, ratio)
        if names[k] in goals:
            goal = goals[names[k]]
            line += " (goal %.2g: %s)" % (goal, "met" if ratio <= goal else "missed by %.0f%%" % (100 * (ratio / goal - 1)))
    print(line, flush=True)


def seconds(value):
    return "%.2fs" % value if value >= 0.1 else "%.2fms" % (value * 1000)


if __name__ == "__main__":
    main()

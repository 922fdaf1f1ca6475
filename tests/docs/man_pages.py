#!/usr/bin/env python3
"""The manual pages in docs/man stay in step with the programs: every option a program's --help
(and each subcommand's) names is described in its page, every option the page describes is one
the program takes, and man renders each page without a warning.

    tests/docs/man_pages.py NAME=PROGRAM...
"""

import os
import re
import shutil
import subprocess
import sys

PAGES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "docs", "man")
# An option where a word may start: "--out", "-Silent", "-logLevel=".
OPTION = re.compile(r"(?:^|(?<=[\s\[|(,]))(--?[A-Za-z][A-Za-z-]*=?)")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def help_text(program):
    """--help of the program and of each subcommand its help lists."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    listed = text.split("Subcommands:", 1)[1] if "Subcommands:" in text else ""
    for line in listed.splitlines():
        match = re.match(r"\s+([a-z][\w-]*)", line)
        if match:
            text += subprocess.run([program, match.group(1), "--help"], capture_output=True, text=True).stdout
    return text


def page_text(page):
    with open(page) as f:
        roff = f.read()
    plain = re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-").replace("\\e", "\\")
    described = re.split(r"^\.SH ", plain, flags=re.M)
    options = next((s for s in described if s.startswith("OPTIONS")), "")
    # The described options are the tag lines, the ones right after ".TP".
    tags = re.findall(r"^\.TP\n(.*)$", options, flags=re.M)
    return plain, set(OPTION.findall("\n".join(tags)))


def main():
    for argument in sys.argv[1:]:
        name, program = argument.split("=", 1)
        page = os.path.join(PAGES, name + ".1")
        if not os.path.isfile(page):
            check(False, f"{name} has a page in docs/man")
            continue
        offered = set(OPTION.findall(help_text(program)))
        check(offered, f"{name} --help names options")
        plain, described = page_text(page)
        named = set(OPTION.findall(plain))
        check(offered <= named, f"{name}.1 describes every option of --help; missing {sorted(offered - named)}")
        check(described <= offered, f"{name}.1 describes only options {name} takes; extra {sorted(described - offered)}")
        if shutil.which("man"):
            rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                      env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
            check(rendered.returncode == 0 and not rendered.stderr.strip(),
                  f"man renders {name}.1 without warnings: {rendered.stderr}")
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("every page matches its program's --help")


if __name__ == "__main__":
    main()

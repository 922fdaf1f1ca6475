#!/usr/bin/env python3
"""The bash completion offers what each program's --help names: subcommands first, then the
options of the program or of the subcommand given, options with "=" left open.

    tests/docs/completion.py FOLDER...   (folders holding mkpatch, mirel, Velmar)
"""

import os
import subprocess
import sys

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "docs", "completion", "zelvan.bash")
CASES = [
    # words typed so far (the last one being completed), offered, not offered
    (["mkpatch", "--o"], {"--old", "--old-version", "--out"}, {"--against"}),
    (["mkpatch", "v"], {"verify"}, {"list"}),
    (["mkpatch", "verify", "--a"], {"--against"}, {"--old"}),
    (["mkpatch", "--old", "tree", "l"], {"list"}, set()),  # an option's value is no subcommand
    (["mirel", "list", "--"], {"--json", "--help"}, {"--name"}),
    (["Velmar", "-S"], {"-Silent"}, set()),
    (["Velmar", "-log"], {"-logLevel="}, set()),
]


def offered(words, path):
    script = (f'. "{SCRIPT}"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zelvan_complete; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script, "complete", *words], capture_output=True, text=True,
                            env=dict(os.environ, PATH=path))
    return set(result.stdout.split()), result.stderr


def main():
    path = os.pathsep.join(sys.argv[1:] + [os.environ.get("PATH", "")])
    failures = 0
    for words, wanted, unwanted in CASES:
        got, errors = offered(words, path)
        if not wanted <= got or got & unwanted or errors:
            failures += 1
            print(f"FAIL: {' '.join(words)}: offered {sorted(got)}, wanted {sorted(wanted)}, not {sorted(unwanted)} {errors}")
    if failures:
        sys.exit(1)
    print("the completion offers what --help names")


if __name__ == "__main__":
    main()

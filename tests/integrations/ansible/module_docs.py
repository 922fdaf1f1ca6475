#!/usr/bin/env python3
"""The Ansible module's documentation as Ansible reads it: ansible-doc renders DOCUMENTATION,
EXAMPLES and RETURN (every return value a key of its own, the result line's fields under
`contains`), and the sanity tests of ansible-test that need no download pass on it.
Exit 77 (skipped) where ansible-doc is missing.

    tests/integrations/ansible/module_docs.py
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
LIBRARY = SOURCE + "/integrations/ansible/library"
# Those that install their own Python packages first, which needs the network.
NEEDS_DOWNLOAD = ["ansible-doc", "import", "pep8", "pylint", "validate-modules", "yamllint"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def documentation():
    result = subprocess.run(["ansible-doc", "--json", "zelvan_update"], capture_output=True, text=True,
                            env=dict(os.environ, ANSIBLE_LIBRARY=LIBRARY, ANSIBLE_NOCOLOR="1"))
    check(result.returncode == 0 and "WARNING" not in result.stderr, f"ansible-doc reads the module: {result.stderr}")
    return json.loads(result.stdout)["zelvan_update"] if result.returncode == 0 else {}


def sanity():
    """ansible-test sanity runs on a collection: one made for the module in a scratch folder."""
    with tempfile.TemporaryDirectory() as scratch:
        collection = scratch + "/ansible_collections/zelvan/update"
        os.makedirs(collection + "/plugins/modules")
        with open(collection + "/galaxy.yml", "w") as f:
            f.write("namespace: zelvan\nname: update\nversion: 1.0.0\nreadme: README.md\nauthors: [zelvan]\n")
        open(collection + "/README.md", "w").close()
        shutil.copy(LIBRARY + "/zelvan_update.py", collection + "/plugins/modules/")
        python = "%d.%d" % sys.version_info[:2]
        skipped = [arg for test in NEEDS_DOWNLOAD for arg in ("--skip-test", test)]
        result = subprocess.run(["ansible-test", "sanity", "--python", python, *skipped], cwd=collection,
                                capture_output=True, text=True, env=dict(os.environ, ANSIBLE_NOCOLOR="1"))
        check(result.returncode == 0, f"ansible-test sanity passes:\n{result.stdout}{result.stderr}")


def main():
    if shutil.which("ansible-doc") is None:
        print("SKIP: ansible-doc is not installed (scripts/install-deps installs ansible-core)")
        sys.exit(77)
    doc = documentation()
    returned = doc.get("return", {})
    check(sorted(returned) == ["attempts", "meaning", "msg", "outcome", "reason", "result", "status"],
          f"every return value is a key of its own: {sorted(returned)}")
    fields = returned.get("result", {}).get("contains", {})
    check(sorted(fields) == ["application", "duration_seconds", "from_version", "log", "to_version"],
          f"the result line's fields are listed under contains: {sorted(fields)}")
    check(all("description" in value and "type" in value for value in list(returned.values()) + list(fields.values())),
          "every return value has a description and a type")
    options = doc.get("doc", {}).get("options", {})
    check({"bundle", "log_level", "retries", "delay"} <= set(options), f"the options are documented: {sorted(options)}")
    attributes = doc.get("doc", {}).get("attributes", {})
    check(attributes.get("check_mode", {}).get("support") == "full" and
          attributes.get("diff_mode", {}).get("support") == "full", f"check and diff mode are declared: {attributes}")
    check("zelvan_update:" in (doc.get("examples") or ""), "the examples use the module")
    check(doc.get("doc", {}).get("author"), "the author is named")
    if shutil.which("ansible-test"):
        sanity()
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("the module's documentation renders and passes the offline sanity tests")


if __name__ == "__main__":
    main()

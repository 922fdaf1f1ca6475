#!/usr/bin/python3
"""Ansible module zelvan_update: applies a Zelvan update bundle on the managed machine."""

import json
import os

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: zelvan_update
short_description: Apply a Zelvan update bundle (Velmar.app) to the installed application
description:
  - Runs the bundle's launcher silently as root. In check mode the patcher only checks (-Check)
    that the application is found, is the one the update is for, and that every entry would
    apply; it changes nothing.
  - With I(feed), the patcher pulls the update from the vendor's signed feed at that URL
    instead of applying the package inside the bundle, so hosts fetch from a web server rather
    than being pushed a bundle.
  - Outcome 0 (updated, or would update) reports changed; 3 (already up to date) and 4 (not
    yet offered, the release's roll-out has not reached the host) report ok; every other
    outcome fails with its meaning.
options:
  bundle:
    description: Path of the launcher bundle on the managed machine.
    required: true
    type: path
  feed:
    description: URL of the vendor's feed.json to pull the update from (the launcher's -Feed).
    type: str
  channel:
    description: The feed's channel to follow (stable when not given); needs I(feed).
    type: str
  log_level:
    description: How much the patcher logs (error, warning, info, debug or 0-3).
    type: str
requirements: [root on the managed machine (become)]
"""

RETURN = r"""
outcome: {description: the patcher's outcome code, type: int}
meaning: {description: what the outcome means, type: str}
result: {description: the patcher's result line (application, versions, duration, log), type: dict}
status: {description: the launcher's exit status, type: int}
"""

CHANGED = 0
UP_TO_DATE = 3
NOT_YET_OFFERED = 4


def result_line(stdout):
    """The patcher's JSON result line: the last line of the output that parses as one."""
    for line in reversed(stdout.splitlines()):
        line = line.strip()
        if line.startswith("{"):
            try:
                return json.loads(line)
            except ValueError:
                continue
    return None


def main():
    module = AnsibleModule(
        argument_spec=dict(bundle=dict(type="path", required=True), feed=dict(type="str"),
                           channel=dict(type="str"), log_level=dict(type="str")),
        required_by=dict(channel="feed"),
        supports_check_mode=True,
    )
    launcher = os.path.join(module.params["bundle"], "Contents", "MacOS", "Velmar")
    if not os.access(launcher, os.X_OK):
        module.fail_json(msg=f"{launcher}: no launcher there")
    command = [launcher, "-Silent"]
    if module.check_mode:
        command.append("-Check")
    if module.params["feed"]:
        command += ["-Feed", module.params["feed"]]
    if module.params["channel"]:
        command += ["-Channel", module.params["channel"]]
    if module.params["log_level"]:
        command.append("-logLevel=" + module.params["log_level"])
    rc, stdout, stderr = module.run_command(command)
    line = result_line(stdout) or {}
    meaning = line.get("meaning") or (stderr.strip() or "the launcher ended with %d" % rc)
    outcome = line.get("outcome", rc)
    # Not "rc": Ansible takes a non-zero rc in a result for a failure.
    details = dict(outcome=outcome, meaning=meaning, result=line, status=rc)
    if rc == CHANGED and outcome == CHANGED:
        module.exit_json(changed=True, **details)
    if rc == outcome and outcome in (UP_TO_DATE, NOT_YET_OFFERED):
        module.exit_json(changed=False, **details)
    module.fail_json(msg=f"outcome {outcome}: {meaning}", stderr=stderr, **details)


if __name__ == "__main__":
    main()

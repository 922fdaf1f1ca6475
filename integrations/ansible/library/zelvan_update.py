#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Ansible module zelvan_update: applies a Zelvan update bundle on the managed machine."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zelvan_update
short_description: Apply a Zelvan update bundle (made by mkpatch --bundle) to the installed application
description:
  - Runs the bundle's launcher C(Contents/MacOS/Velmar) silently as root and reports the patcher's
    outcome.
  - With I(feed), the patcher pulls the update from the vendor's signed feed at that URL
    instead of applying the package inside the bundle, so hosts fetch from a web server rather
    than being pushed a bundle.
  - Outcome 0 (updated) reports changed; 3 (already up to date) and 4 (not yet offered, the
    release's roll-out has not reached the host) report ok, so a second run is harmless; every
    other outcome fails with its meaning and the reason (the failing entry, its path and what
    the patcher logged about it).
  - In check mode the patcher only checks (C(-Silent -Check)) that the application is found, is
    the one the update is for, that no application that must be quit is running and that every
    entry would apply; it changes nothing. Outcome 0 then reports changed ("would update").
  - Outcome 8 (a person still has an application open that must be quit) is tried again
    I(retries) times, I(delay) seconds apart, before the task fails.
version_added: "1.0.0"
author:
  - Zelvan software update team
options:
  bundle:
    description:
      - Path of the launcher bundle on the managed machine (any name, for example
        C(/opt/updates/Sample Notes.app)).
      - "It must be there in check mode too: the example playbook copies it with C(check_mode: false)."
    required: true
    type: path
  feed:
    description: URL of the vendor's feed.json to pull the update from (the launcher's -Feed).
    type: str
  channel:
    description: The feed's channel to follow (stable when not given); needs I(feed).
    type: str
  log_level:
    description:
      - How much the patcher logs to root's C(~/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log).
    type: str
    choices: [error, warning, info, debug, "0", "1", "2", "3"]
  retries:
    description:
      - How many more times to run the update when it ends with outcome 8 (applications
        that must be quit are still running).
    type: int
    default: 0
  delay:
    description:
      - Seconds to wait before each retry.
    type: int
    default: 60
attributes:
  check_mode:
    support: full
    description: Runs the patcher's own check mode, which changes nothing.
  diff_mode:
    support: full
    description: Shows the application's version before and after the update.
  platform:
    platforms: posix
    support: full
    description: Linux machines with the installer database of the Zelvan software update.
notes:
  - "Needs root on the managed machine (C(become: true))."
  - The patcher's result line is returned as I(result); its log stays on the machine.
requirements:
  - root on the managed machine (become)
"""

EXAMPLES = r"""
- name: Apply the update bundle already on the machine
  zelvan_update:
    bundle: /opt/updates/Sample Notes.app
  become: true

- name: Apply it, waiting up to an hour for people to quit the application
  zelvan_update:
    bundle: /opt/updates/Sample Notes.app
    retries: 12
    delay: 300
    log_level: info
  become: true
  register: update

- name: Say what happened
  ansible.builtin.debug:
    msg: "{{ update.msg }}"
"""

RETURN = r"""
msg:
  description: What happened, in words; for a failure the outcome's meaning and its reason.
  returned: always
  type: str
  sample: "Sample Notes 1.0 -> 1.1: updated"
outcome:
  description: The patcher's outcome code (0 updated, 3 up to date, 5 to 10 see the README's table).
  returned: when the launcher started the patcher
  type: int
  sample: 0
meaning:
  description: What the outcome means; in check mode what the update would do.
  returned: always
  type: str
  sample: would update
reason:
  description: Why the run ended as it did (the failing entry, its path and the patcher's message); null when it updated or was up to date.
  returned: always
  type: str
  sample: "PATCH /Applications/Sample Notes/Sample Notes.app/Contents/Resources/data.txt: checksum does not match"
attempts:
  description: How many times the update ran (more than 1 after retries of outcome 8).
  returned: always
  type: int
  sample: 1
result:
  description: The patcher's JSON result line.
  returned: when the patcher printed one
  type: dict
  contains:
    application:
      description: The application's name, from the package's configuration.
      type: str
      sample: Sample Notes
    from_version:
      description: The version the update applies to.
      type: str
      sample: "1.0"
    to_version:
      description: The version the update installs.
      type: str
      sample: "1.1"
    duration_seconds:
      description: The run's wall-clock time.
      type: float
      sample: 1.42
    log:
      description: The patcher's log file on the machine.
      type: str
      sample: /root/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log
status:
  description: The launcher's exit status.
  returned: always
  type: int
  sample: 0
"""

import json
import os
import time

from ansible.module_utils.basic import AnsibleModule

CHANGED = 0
UP_TO_DATE = 3
NOT_YET_OFFERED = 4
APPS_RUNNING = 8

ARGUMENT_SPEC = dict(
    bundle=dict(type="path", required=True),
    feed=dict(type="str"),
    channel=dict(type="str"),
    log_level=dict(type="str", choices=["error", "warning", "info", "debug", "0", "1", "2", "3"]),
    retries=dict(type="int", default=0),
    delay=dict(type="int", default=60),
)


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


def launcher_command(module):
    launcher = os.path.join(module.params["bundle"], "Contents", "MacOS", "Velmar")
    if not os.access(launcher, os.X_OK):
        module.fail_json(msg="%s: no launcher there; copy the bundle to the machine first (in check mode too)"
                         % launcher, meaning="no launcher", reason=None, attempts=0, status=None)
    command = [launcher, "-Silent"]
    if module.check_mode:
        command.append("-Check")
    if module.params["feed"]:
        command += ["-Feed", module.params["feed"]]
    if module.params["channel"]:
        command += ["-Channel", module.params["channel"]]
    if module.params["log_level"]:
        command.append("-logLevel=" + module.params["log_level"])
    return command


def run_once(module, command):
    rc, stdout, stderr = module.run_command(command)
    line = result_line(stdout) or {}
    return rc, line, stderr


def version_diff(line, outcome):
    """The application's version before and after: what --diff shows."""
    name = line.get("application") or "application"
    before, after = line.get("from_version"), line.get("to_version")
    if outcome == UP_TO_DATE:
        before = after
    elif outcome != CHANGED:
        after = before
    return dict(before_header=name, after_header=name,
                before="%s %s\n" % (name, before or "unknown"), after="%s %s\n" % (name, after or "unknown"))


def message(line, outcome, meaning, reason):
    versions = ""
    if line.get("application"):
        versions = "%s %s -> %s: " % (line["application"], line.get("from_version") or "?",
                                      line.get("to_version") or "?")
    text = "%soutcome %s: %s" % (versions, outcome, meaning) if outcome not in (CHANGED, UP_TO_DATE, NOT_YET_OFFERED) \
        else versions + meaning
    return text + (" (%s)" % reason if reason else "")


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, required_by=dict(channel="feed"), supports_check_mode=True)
    command = launcher_command(module)
    attempts = 0
    while True:
        attempts += 1
        rc, line, stderr = run_once(module, command)
        outcome = line.get("outcome", rc)
        if outcome != APPS_RUNNING or attempts > module.params["retries"]:
            break
        time.sleep(max(module.params["delay"], 0))
    meaning = line.get("meaning") or (stderr.strip() or "the launcher ended with %d" % rc)
    reason = line.get("reason")
    # Not "rc": Ansible takes a non-zero rc in a result for a failure.
    details = dict(outcome=outcome, meaning=meaning, reason=reason, result=line, status=rc, attempts=attempts,
                   msg=message(line, outcome, meaning, reason))
    if module._diff and line:
        details["diff"] = version_diff(line, outcome)
    if rc == CHANGED and outcome == CHANGED:
        module.exit_json(changed=True, **details)
    if rc == outcome and outcome in (UP_TO_DATE, NOT_YET_OFFERED):
        module.exit_json(changed=False, **details)
    module.fail_json(stderr=stderr, **details)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The patcher's terminal interface, driven on a pseudo-terminal as a person would.

Runs the built patcher for real, as root inside scripts/sandbox, on the sample application of
interrupted_updates.py: the welcome question's answers, a whole update with its progress display
and final report, Ctrl-C answered in words, and the running-applications Retry loop.

    scripts/sandbox tests/e2e/terminal_interface.py BUILD_FOLDER
"""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interrupted_updates import APP, Package, check, failures, install_old, snapshot  # noqa: E402

EOF_KEY = b"\x04"  # Ctrl-D: the end of input on a terminal
CTRL_C = b"\x03"  # the terminal's interrupt key: SIGINT to the patcher
KEYS = (EOF_KEY, CTRL_C)  # typed alone, without a Return


def on_terminal(bundle, answers, env=None):
    """Runs the patcher on a pseudo-terminal. Each question (output ending in "]") gets the next
    answer: bytes to type, or a function called first that returns them. Returns the exit status,
    the transcript and how many questions were asked."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(bundle + "/Contents/MacOS/Mendor", [bundle + "/Contents/MacOS/Mendor"], dict(os.environ, **(env or {})))
    answers = list(answers)
    transcript, asked, answered_at = b"", 0, 0
    deadline = time.time() + 120
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        transcript += chunk
        # Only new output counts: the echo of an answer is blank.
        shown = transcript.rstrip()
        if len(shown) > answered_at and shown.endswith(b"]"):
            asked += 1
            answer = answers.pop(0) if answers else b"\n"
            answer = answer() if callable(answer) else answer
            os.write(fd, answer if answer in KEYS else answer + b"\n")
            answered_at = len(shown)
    else:
        os.kill(pid, signal.SIGKILL)
        failures.append("the patcher did not end in time")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), transcript.decode(errors="replace"), asked


def welcome_answers(bundle, old, new):
    """"This will update ... Continue?": Continue for 1, y, yes and a retyped answer; Cancel for
    2, n, NO, Ctrl-C and the end of input, which say what they chose."""
    cases = [([b"1"], True), ([b"2"], False), ([b"y"], True), ([b"n"], False), ([b"yes"], True),
             ([b"NO"], False), ([b"x", b"y"], True), ([EOF_KEY], False), ([CTRL_C], False)]
    for answers, goes_on in cases:
        install_old(package_of[bundle])
        status, transcript, asked = on_terminal(bundle, answers)
        what = f"welcome answered {answers}"
        check(snapshot(APP) == (new if goes_on else old), f"{what}: the application is {'new' if goes_on else 'old'}")
        check(status == (0 if goes_on else 9), f"{what}: exit status {status}")
        # Continue leads to the final report, a question of its own; Cancel ends without one.
        check(asked == len(answers) + (1 if goes_on else 0), f"{what}: {asked} questions")
        if answers[0] == b"x":
            check("Please answer" in transcript, f"{what}: the question is asked again")
        if answers[0] in KEYS:
            said = "End of input: Cancel" if answers[0] == EOF_KEY else "Interrupted: Cancel"
            check(said in transcript, f"{what}: says {said!r}")
        check("Sample Notes 1.0 \u2192 1.1" in transcript, f"{what}: the question names the application and versions")


def confirmation_answers(bundle, old, new):
    """Ctrl-C during the update asks "Cancel the update?": yes, y and Ctrl-C again cancel it (and
    everything is undone), no and n go on; the end of input cancels, saying so."""
    cases = [(b"y", False), (b"yes", False), (b"n", True), (b"No", True), (CTRL_C, False), (EOF_KEY, False)]
    for answer, goes_on in cases:
        install_old(package_of[bundle])
        status, transcript, _ = on_terminal(bundle, [b"yes", answer], {"ZELVAN_CRASH_AT": "entry:5:INT"})
        what = f"Cancel the update? answered {answer}"
        check("Cancel the update?" in transcript, f"{what}: the confirmation is shown")
        check(snapshot(APP) == (new if goes_on else old), f"{what}: the application is {'new' if goes_on else 'old'}")
        check(status == (0 if goes_on else 9), f"{what}: exit status {status}")
        if not goes_on:
            check("Undoing changes" in transcript, f"{what}: the undoing is shown")


def whole_update(bundle, new):
    install_old(package_of[bundle])
    status, transcript, _ = on_terminal(bundle, [b"1"])
    check(status == 0 and snapshot(APP) == new, f"a whole update: status {status}")
    for seen in ("Software update", "Processing ", "100 %", "(Ctrl-C: Cancel)", " files ",
                 "Sample Notes 1.1 was updated successfully",
                 "/Library/Logs/Zelvan/SoftwareUpdates/ZelvanSoftwareUpdate.log"):
        check(seen in transcript, f"a whole update shows {seen!r}")
    check("Processing" + "Info.plist" not in transcript, "the status line separates Processing from the name")
    last_line = transcript[transcript.rfind("100 %"):].split("\n")[0]
    check("Done." in last_line, f"the progress display's last line says the update is done: {last_line!r}")
    # The person's language, in every text of the terminal.
    install_old(package_of[bundle])
    status, transcript, _ = on_terminal(bundle, [b"ja"], {"LANG": "de_DE.UTF-8", "LC_ALL": "", "LC_MESSAGES": ""})
    check(status == 0 and snapshot(APP) == new, f"an update in German: status {status}")
    for seen in ("Softwareaktualisierung", "[1 Fortfahren / 2 Abbrechen]", "Bearbeite ", "Strg-C: Abbrechen",
                 "Dateien", "wurde erfolgreich aktualisiert"):
        check(seen in transcript, f"an update in German shows {seen!r}")


def ctrl_c_in_words(bundle, old, new):
    # The buttons say what they do ("Keep updating", "Cancel the update"); the start of one is enough.
    for answer, expected, code in ((b"keep", new, 0), (b"cancel", old, 9)):
        install_old(package_of[bundle])
        status, transcript, _ = on_terminal(bundle, [b"yes", answer], {"ZELVAN_CRASH_AT": "entry:5:INT"})
        check("Cancel the update?" in transcript, f"Ctrl-C answered {answer}: the confirmation is shown")
        check(snapshot(APP) == expected and status == code, f"Ctrl-C answered {answer}: status {status}")


def running_applications(bundle, work, new):
    """A listed application keeps running through one Retry, then quits before the next."""
    config = bundle + "/Contents/Resources/config.xml"
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(text.replace("<PrePatchValidation>",
                             "<PrePatchValidation><AppRunningList><AppRunning>Blocker</AppRunning></AppRunningList>"))
    blocker_path = work + "/Notes Blocker"
    shutil.copy("/bin/sleep", blocker_path)

    for quits, expected_status in ((True, 0), (False, 8)):
        install_old(package_of[bundle])
        blocker = subprocess.Popen([blocker_path, "600"])

        def quit_blocker():
            blocker.kill()
            blocker.wait()
            return b"1"

        answers = [b"1", b"1", quit_blocker] if quits else [b"1", b"retry", b"2"]
        status, transcript, _ = on_terminal(bundle, answers)
        lists = transcript.count("  - Notes Blocker")
        what = "running applications, " + ("quit after a Retry" if quits else "cancelled")
        check(lists == 2, f"{what}: listed {lists} times")
        check(status == expected_status, f"{what}: exit status {status}")
        if quits:
            check(snapshot(APP) == new, f"{what}: updated")
        else:
            check("Quit these applications" in transcript or "cancelled" in transcript, f"{what}: reported")
        if blocker.poll() is None:
            blocker.kill()
            blocker.wait()


package_of = {}


def main():
    if os.environ.get("ZELVAN_SANDBOX") != "1":
        sys.exit(f"{sys.argv[0]}: run me through scripts/sandbox")
    work = tempfile.mkdtemp()
    os.environ["HOME"] = work + "/home"
    for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(variable, None)
    package = Package(work)
    package.build()
    bundle = work + "/Mendor.app"
    package.write_bundle(bundle)
    package_of[bundle] = package
    old, new = snapshot(package.old), snapshot(package.new)

    welcome_answers(bundle, old, new)
    confirmation_answers(bundle, old, new)
    whole_update(bundle, new)
    ctrl_c_in_words(bundle, old, new)
    running_applications(bundle, work, new)

    if failures:
        print(f"{len(failures)} checks failed")
        sys.exit(1)
    print("the terminal interface answered every case")


if __name__ == "__main__":
    main()

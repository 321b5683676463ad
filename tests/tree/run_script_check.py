#!/usr/bin/env python3
"""How `make run` ends: the program it starts (scripts/run.sh) is stopped with
Ctrl+C in its terminal, as `make run` itself says, and that stop ends quietly
with status 0, on a display and under the virtual one alike; a program that
fails still fails the run.

Each case runs `make run` of a small makefile whose recipe is the project's
own, on a pseudo-terminal, with a stand-in program that says when it is up."""
import os
import pty
import select
import shutil
import signal
import sys
import tempfile
import time

REPO = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
RUN = os.path.join(REPO, "scripts", "run.sh")


def run_make(folder, env, script, interrupt):
    """Runs `make run` on a new terminal until it ends; answers its status and
    what it wrote. With `interrupt`, types Ctrl+C once the program is up."""
    with open(os.path.join(folder, "Makefile"), "w") as f:
        f.write("run:\n\t%s /bin/sh -c '%s'\n" % (RUN, script))
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execvpe("make", ["make", "run"], env)
    output = b""
    sent = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        if interrupt and not sent and b"\nprogram up\r" in output:
            os.write(master, b"\x03")
            sent = True
    else:
        os.kill(pid, signal.SIGKILL)
        raise SystemExit("make run did not end within 60 s:\n" + output.decode(errors="replace"))
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return status, output.decode(errors="replace")


def main():
    if shutil.which("make") is None:
        print("make is not installed")
        return 1
    displays = [("a display", {"DISPLAY": ":99"})]
    if shutil.which("xvfb-run"):
        displays.append(("the virtual display", {}))
    else:
        print("xvfb-run is not installed: only the case with a display runs")
    failures = []
    for name, extra in displays:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        env.update(extra)
        cases = [
            ("Ctrl+C", "echo program up; exec sleep 60", True, 0),
            ("a failing program", "echo program up; exit 3", False, 2),
        ]
        for label, script, interrupt, expected in cases:
            with tempfile.TemporaryDirectory() as folder:
                status, output = run_make(folder, env, script, interrupt)
            code = os.waitstatus_to_exitcode(status)
            reported = "make: ***" in output
            if code != expected or reported != (expected != 0):
                failures.append("%s on %s: make ended with %d (expected %d)%s:\n%s" % (
                    label, name, code, expected, ", reporting a failure" if reported else "", output))
            else:
                print("%s on %s: make ended with %d as expected" % (label, name, code))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

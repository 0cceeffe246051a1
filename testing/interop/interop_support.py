"""What the interop tests share: the BBS side (a BBS laid out by
`quillon-tool init`, runs of quillon and `quillon-tool check`, Quillon's
lock taken from outside, a pause of quillon at the open of a listed file),
the record of checks and figures, and the skip.
"""

import argparse
import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

SKIP = 77
LOCK_LINE = "LOCK Error 33 on file DATA\\SL200.SL2"

FAILURES = []
FIGURES = []
NOT_TESTED = []  # parts this machine cannot run: the test then ends as skipped


def skip(why):
    print("skipped: " + why, flush=True)
    sys.exit(SKIP)


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        FAILURES.append(what)
    return ok


def figure(text):
    FIGURES.append(text)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers_on(proc, port, seconds):
    """Whether the server `proc` started takes a connection on 127.0.0.1:`port`
    within `seconds`, while it runs."""
    deadline = time.time() + seconds
    while time.time() < deadline and proc.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def verdict():
    """The exit code: 1 failed, 77 skipped (a part not tested), 0 passed."""
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    if NOT_TESTED:
        print("skipped: " + "; ".join(NOT_TESTED))
        return SKIP
    print("passed")
    return 0

# --- the run of a test ----------------------------------------------------------

def parse_test_args(bin_help):
    """The command line of a test (--bin, --keep), --bin made absolute; a
    missing program of the build ends the test as failed."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help=bin_help)
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    for prog in ("quillon", "quillon-tool", "quillon-interop-lock"):
        if not os.access(os.path.join(args.bin, prog), os.X_OK):
            print("FAIL: %s not built in %s" % (prog, args.bin))
            sys.exit(1)
    return args


def arm_deadline(seconds):
    """SIGALRM after `seconds`, and SIGTERM, end the test by an exception, so
    the callers' finally clauses still stop their servers."""
    def stop_now(signum, _frame):
        raise SystemExit("stopped by signal %d (deadline %d s)" % (signum, seconds))
    signal.signal(signal.SIGALRM, stop_now)
    signal.signal(signal.SIGTERM, stop_now)
    signal.alarm(seconds)


def print_figures(started, lines=()):
    """The figures of the run: `lines` as given, then FIGURES, then the time."""
    print("[ figures  ]")
    for line in lines:
        print(line)
    for f in FIGURES:
        print("  " + f)
    print("  whole test %.1f s" % (time.time() - started))


def leave_scratch(args, scratch):
    if args.keep:
        print("scratch kept: " + scratch)
    else:
        shutil.rmtree(scratch, ignore_errors=True)

# --- the BBS side --------------------------------------------------------------

class Bbs:
    def __init__(self, bindir, home):
        self.bindir = bindir
        self.home = home
        self.files = os.path.join(home, "FILES", "SL200")
        self.dir_file = os.path.join(home, "DATA", "SL200.SL2")

    def init(self, wait_method=3):
        """WaitMethod 3 (no waiting): a refused lock fails at once; 0: the
        46 tries wait WaitTicks(9) each, about 23 s in all."""
        r = subprocess.run([os.path.join(self.bindir, "quillon-tool"), "init", self.home, "--dir", "SL200",
                            "--nodes", "2", "--wait-method", str(wait_method)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("quillon-tool init failed: " + r.stdout.decode(errors="replace"))

    def list_file(self, list_name, entries):
        """Writes the listed files and the list; `entries` is [(name, description)]."""
        for i, (name, _) in enumerate(entries):
            with open(os.path.join(self.files, name), "wb") as f:
                f.write(b"q" * (200 + 128 * i))
        with open(os.path.join(self.files, list_name), "wb") as f:
            f.write(b"".join(("%s/%s\r\n" % e).encode() for e in entries))

    def quillon(self, list_name, wait=True):
        p = subprocess.Popen([os.path.join(self.bindir, "quillon"), "SL200", list_name], cwd=self.home,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return self.finish(p) if wait else p

    @staticmethod
    def finish(p):
        try:
            out, _ = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        return p.returncode, out.decode("latin-1").replace("\r", "")

    def check(self):
        r = subprocess.run([os.path.join(self.bindir, "quillon-tool"), "check", self.dir_file],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return r.returncode, r.stdout.decode(errors="replace")


class LocalLock:
    """Quillon's lock of bytes 0-11 from outside, through the platform's own call."""

    def __init__(self, bindir, path):
        self.p = subprocess.Popen([os.path.join(bindir, "quillon-interop-lock"), path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.answer = self.p.stdout.readline().decode().strip()

    def release(self):
        line = ""
        try:
            self.p.stdin.write(b"\n")
            self.p.stdin.flush()
            line = self.p.stdout.readline().decode().strip()
        except BrokenPipeError:
            pass
        self.p.wait(timeout=10)
        return line == "released"


def ofd_lock_on(path, start=0, length=12):
    """The type of a lock another open file holds on the range (F_OFD_GETLK)."""
    fd = os.open(path, os.O_RDWR)
    try:
        probe = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, start, length, 0)
        got = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, probe)
        return struct.unpack("hhqqi", got[:struct.calcsize("hhqqi")])[0]
    finally:
        os.close(fd)


class OpenPause:
    """A write lease on a listed file: quillon's open of it (its measurement,
    before the addition's lock) waits until the lease is let go."""

    def __init__(self, path):
        signal.signal(signal.SIGIO, lambda *_: None)
        self.fd = os.open(path, os.O_RDONLY)
        fcntl.fcntl(self.fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)

    def wait_for_open(self, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if fcntl.fcntl(self.fd, fcntl.F_GETLEASE) != fcntl.F_WRLCK:
                return True  # a break is pending: the opener waits
            time.sleep(0.01)
        return False

    def release(self):
        fcntl.fcntl(self.fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        os.close(self.fd)


def quillon_under_local_lock(bbs, bindir):
    """What quillon prints when a local process holds the lock before the
    run: (exit code, output, the lines from the LOCK report on)."""
    bbs.list_file("LOCAL.BBS", [("LOCAL.ZIP", "local lock holder")])
    holder = LocalLock(bindir, bbs.dir_file)
    rc, out = bbs.quillon("LOCAL.BBS")
    holder.release()
    return rc, out, lines_after(out, LOCK_LINE)


def plain_report(line):
    """A LOCK report without the Linux path it ends with in parentheses."""
    return line.split(" (", 1)[0] if line.startswith("LOCK Error ") else line


def lines_after(out, marker):
    i = out.find(marker)
    return [plain_report(l) for l in out[i:].splitlines()] if i >= 0 else []


HOLDER_PREFIX = "lock held by "


def without_holder(lines):
    """The lines without the one after a LOCK report naming the lock's
    holder, which differs between a local holder and smbd."""
    return [l for l in lines if not l.startswith(HOLDER_PREFIX)]


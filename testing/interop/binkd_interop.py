#!/usr/bin/env python3
"""A mailer brings files in: two binkd nodes on loopback, the receiving one
running the shipped hook (examples/quillon-hook) from its exec line.

The BBS is laid out by `quillon-tool init`; its directory's folder is the
receiving node's inbound. The sending node holds three files and their list
(FILES.BBS, `name/description` lines) in a flow file for the receiver and
polls it once. binkd runs its exec after the session, as a mailer would: as
it is (here root), from its own folder, with a bare PATH and no terminal.
Both nodes have private configurations in a scratch folder, ports chosen at
run time, and are stopped by their PIDs. Checks:

  a. the poll delivers the three files and the list;
  b. the hook runs: the files are added to the directory (quillon-tool list
     and check), the list is erased, NewFiles.Txt announces them;
  c. the hook's log holds the run's words (each file's " Added", the
     erasure) and its exit code 0, and binkd's log the hook's exit code;
  d. a second list that arrives while a kept one is there is saved as
     FILES.BBS.1, and the exec line's mask and *F bring that one in.

Exit 0 passed, 1 failed, 77 skipped (binkd not installed).
"""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from interop_support import (FAILURES, Bbs, answers_on, arm_deadline, check, figure, free_port, leave_scratch,
                             parse_test_args, print_figures, skip, verdict)

TEST_DEADLINE = 120
SERVER_ADDRESS = "2:1/1@fidonet"
CLIENT_ADDRESS = "2:1/2@fidonet"
PASSWORD = "quillon1"
ENTRIES = [("TOOLS.ZIP", "Handy tools for the sysop"),
           ("GAME.ARJ", "A door game for the callers"),
           ("README.TXT", "What the other two hold")]
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOOK = os.path.join(SRC, "examples", "quillon-hook")


def binkd_program():
    return os.environ.get("QUILLON_INTEROP_BINKD") or shutil.which("binkd") or "/usr/sbin/binkd"


def write_config(path, node_dir, address, port, inbound, lines):
    """A binkd configuration whose every file lies in node_dir (or inbound)."""
    for sub in ("outb", "tmp"):
        os.makedirs(os.path.join(node_dir, sub), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join([
            "domain fidonet %s 2" % os.path.join(node_dir, "outb"),
            "address %s" % address,
            'sysname "quillon interop %s"' % address,
            'sysop "test"',
            'location "loopback"',
            "nodeinfo 115200,TCP,BINKP",
            "iport %d" % port,
            "pid-file %s" % os.path.join(node_dir, "binkd.pid"),
            "log %s" % os.path.join(node_dir, "binkd.log"),
            "loglevel 6",
            "conlog 4",
            "inbound %s" % inbound,
            "inbound-nonsecure %s" % inbound,
            # Partial files (.hr, .dt) away from the BBS's folder.
            "temp-inbound %s" % os.path.join(node_dir, "tmp"),
            "try 1",
            "hold 1s",
        ] + lines) + "\n")


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


def wait_for(what, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if what():
            return True
        time.sleep(0.2)
    return what()


def main():
    args = parse_test_args("the build folder with quillon, quillon-tool, quillon-interop-lock")
    binkd = binkd_program()
    if not os.access(binkd, os.X_OK):
        skip("binkd not installed (Debian package binkd): %s" % binkd)

    arm_deadline(TEST_DEADLINE)  # the finally below still stops the server
    scratch = tempfile.mkdtemp(prefix="quillon-binkd-")
    started = time.time()
    server = None
    try:
        bbs = Bbs(args.bin, os.path.join(scratch, "bbs"))
        bbs.init()
        if os.geteuid() == 0:
            # The BBS has a user of its own, the mailer runs as root: quillon
            # then acts as the BBS's user, as on a real set-up.
            nobody = pwd.getpwnam("nobody")
            os.chmod(scratch, 0o755)
            for top, dirs, files in os.walk(bbs.home):
                for n in [top] + [os.path.join(top, f) for f in dirs + files]:
                    os.chown(n, nobody.pw_uid, nobody.pw_gid)
        hook_log = os.path.join(scratch, "hook.log")

        # The receiving node: its inbound is the directory's folder; its exec
        # runs the hook for a list, under whatever name binkd saved it.
        rdir = os.path.join(scratch, "receiver")
        os.makedirs(rdir)
        rport = free_port()
        rcfg = os.path.join(rdir, "binkd.cfg")
        write_config(rcfg, rdir, SERVER_ADDRESS, rport, bbs.files, [
            "node %s - %s" % (CLIENT_ADDRESS, PASSWORD),
            'exec "%s SL200 *F" %s' % (HOOK, os.path.join(bbs.files, "FILES.BBS*")),
        ])

        # The sending node: the files, their list last, in a flow file for
        # the receiver (net 1, node 1 in the outbound of the default zone).
        sdir = os.path.join(scratch, "sender")
        send = os.path.join(sdir, "send")
        os.makedirs(send)
        sport = free_port()
        scfg = os.path.join(sdir, "binkd.cfg")
        write_config(scfg, sdir, CLIENT_ADDRESS, sport, os.path.join(sdir, "in"), [
            "node %s 127.0.0.1:%d %s" % (SERVER_ADDRESS, rport, PASSWORD),
        ])
        os.makedirs(os.path.join(sdir, "in"))
        for i, (name, _) in enumerate(ENTRIES):
            with open(os.path.join(send, name), "wb") as f:
                f.write(b"q" * (300 + 1000 * i))
        with open(os.path.join(send, "FILES.BBS"), "wb") as f:
            f.write(b"".join(("%s/%s\r\n" % e).encode() for e in ENTRIES))
        with open(os.path.join(sdir, "outb", "00010001.flo"), "w") as f:
            f.write("".join(os.path.join(send, n) + "\n" for n in [e[0] for e in ENTRIES] + ["FILES.BBS"]))

        # binkd's environment as a service has it: a bare PATH, the hook's
        # settings, nothing of ours.
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "QUILLON_HOME": bbs.home,
               "QUILLON": os.path.join(args.bin, "quillon"), "QUILLON_HOOK_LOG": hook_log}
        server = subprocess.Popen([binkd, "-s", rcfg], cwd="/", env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not answers_on(server, rport, 15):
            print(read(os.path.join(rdir, "binkd.log")))
            check(False, "the receiving binkd answers on 127.0.0.1:%d" % rport)
            return verdict()
        print("receiving binkd on 127.0.0.1:%d, pid %d" % (rport, server.pid), flush=True)

        t0 = time.time()
        poll = subprocess.run([binkd, "-p", "-P", SERVER_ADDRESS, scfg], cwd=sdir, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60)
        figure("poll %.1f s, exit %d" % (time.time() - t0, poll.returncode))

        # a. delivered (the files stay: the hook only adds them)
        names = sorted(e[0] for e in ENTRIES)
        got = sorted(n for n in os.listdir(bbs.files) if n in names)
        check(got == names, "the poll delivered %s (got %s)" % (names, got))

        # b. and c. the hook's run, after the session
        finished = wait_for(lambda: "ended with exit code" in read(hook_log), 30)
        figure("hook done %.1f s after the poll" % (time.time() - t0))
        log = read(hook_log)
        if not check(finished, "the hook ran and logged its end"):
            print(read(os.path.join(rdir, "binkd.log")))
        check("ended with exit code 0" in log, "the hook's log gives exit code 0")
        # Each file's status: its name line, its description lines, " Added".
        words = [line.split(": ", 1)[1] if ": " in line else "" for line in log.splitlines()]
        for name, description in ENTRIES:
            at = [i for i, w in enumerate(words) if w.startswith(name + " ") and description in w]
            check(len(at) == 1 and " Added" in words[at[0]:at[0] + 4],
                  "the hook's log shows %s and its description, then Added" % name)
        check(any(w.endswith("FILES.BBS erased.") for w in words), "the hook's log shows the erasure")
        check(all(line.split(" ", 2)[2].startswith("FILES.BBS: ") for line in log.splitlines()),
              "every line of the hook's log names the list")
        check(not os.path.exists(os.path.join(bbs.files, "FILES.BBS")), "the list was erased")
        r = subprocess.run([os.path.join(args.bin, "quillon-tool"), "list", bbs.dir_file],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        listed = r.stdout.decode(errors="replace")
        check(r.returncode == 0 and all(n in listed for n in names),
              "quillon-tool list shows the three files (exit %d)" % r.returncode)
        rc, out = bbs.check()
        check(rc == 0, "quillon-tool check: exit %d" % rc)
        announced = read(os.path.join(bbs.home, "TEXT", "NewFiles.Txt"))
        check(all(n in announced for n in names) and "\\wh3\\gy files totalling" in announced,
              "NewFiles.Txt announces the three files")
        blog = read(os.path.join(rdir, "binkd.log"))
        check("executing `%s SL200 %s'" % (HOOK, os.path.join(bbs.files, "FILES.BBS")) in blog and
              "rc=0" in blog, "binkd's log has the hook's run and its exit code 0")
        # d. A second list while one is still there (kept: a file of it is
        # missing) is saved as FILES.BBS.1: the mask's '*' and '*F' bring it in.
        kept = os.path.join(bbs.files, "FILES.BBS")
        with open(kept, "wb") as f:
            f.write(b"LATER.ZIP/Not here yet\r\n")
        with open(os.path.join(send, "NEWS.TXT"), "wb") as f:
            f.write(b"n" * 700)
        with open(os.path.join(send, "FILES.BBS"), "wb") as f:
            f.write(b"NEWS.TXT/This week's news\r\n")
        with open(os.path.join(sdir, "outb", "00010001.flo"), "w") as f:
            f.write(os.path.join(send, "NEWS.TXT") + "\n" + os.path.join(send, "FILES.BBS") + "\n")
        open(hook_log, "w").close()
        poll2 = subprocess.run([binkd, "-p", "-P", SERVER_ADDRESS, scfg], cwd=sdir, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=60)
        wait_for(lambda: "ended with exit code" in read(hook_log), 30)
        log2 = read(hook_log)
        check(poll2.returncode == 0 and "quillon SL200 FILES.BBS.1 ended with exit code 0" in log2,
              "a second list, saved as FILES.BBS.1, is imported by the hook")
        check(not os.path.exists(kept + ".1") and read(kept) == "LATER.ZIP/Not here yet\r\n",
              "FILES.BBS.1 erased, the kept FILES.BBS untouched")
        r = subprocess.run([os.path.join(args.bin, "quillon-tool"), "list", bbs.dir_file],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        check("NEWS.TXT" in r.stdout.decode(errors="replace"), "NEWS.TXT is in the directory")
        log += "--- second poll\n" + log2

        if FAILURES:
            print("--- hook log\n" + log + "--- receiver log\n" + blog + "--- poll\n" +
                  poll.stdout.decode(errors="replace"))
        print_figures(started)
    finally:
        stop(server)
        leave_scratch(args, scratch)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""BBS nodes on Linux PCs: a node reaching the BBS over NFSv4.

Starts a private nfs-ganesha (FSAL VFS) on 127.0.0.1 (a port chosen at run
time; configuration, log, pid file and recovery folder in a scratch folder;
NFSv4 only, no NLM, RQUOTA or UDP, graceless, no delegations,
Attr_Expiration_Time = 0, Lease_Lifetime = 10), exports a BBS laid out by
`quillon-tool init`, and plays the node with quillon-interop-nfs (libnfs).
Checks:

  a. the node's lock of bytes 0-11 refuses Quillon: held before the run
     (the same lines as under a local holder, the holder named ganesha),
     and taken mid-run (that line shows the LOCK line and " Error");
  b. Quillon's lock refuses the node's LOCK; the node's waiting lock is
     granted soon after the release; what LOCKT, READ and WRITE of the
     locked bytes answer meanwhile is recorded (NFS does not refuse them);
  c. data and size are fresh both ways: a local write is seen by the
     node's next GETATTR and READ, the node's WRITE by the next local read;
  d. after an import the node reads the directory file's new size and
     bytes, and `quillon-tool check` is clean;
  e. a killed node's lock is freed when its lease ends, within Quillon's
     wait: a run started right after the kill adds its file;
  f. recorded: a second ganesha with its default attribute cache answers a
     GETATTR right after a local append with the old size.

Exit 0 passed, 1 failed, 77 skipped (not root, ganesha or the libnfs
client missing, or the server not answering within 15 s).
"""

import fcntl
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

from interop_support import (HOLDER_PREFIX, LOCK_LINE, Bbs, LocalLock, OpenPause, answers_on, arm_deadline, check,
                             figure, free_port, leave_scratch, lines_after, ofd_lock_on,
                             parse_test_args, print_figures, quillon_under_local_lock, skip,
                             verdict, without_holder)

GANESHA_LIFETIME = 150  # seconds; the whole test takes about 20
TEST_DEADLINE = 140
SERVER_ANSWER_LIMIT = 15
LEASE = 10
QUILLON_WAIT = 23.0  # 46 tries, each followed by WaitTicks(9): about 23-25 s
WAIT_GRANT_LIMIT = 2.0  # the node polls every 50 ms
NODE_DIR_FILE = "/main/DATA/SL200.SL2"
PSEUDO = "/bbs"


def ganesha_program():
    return os.environ.get("QUILLON_INTEROP_GANESHA") or shutil.which("ganesha.nfsd") or "/usr/bin/ganesha.nfsd"


class Ganesha:
    """A private ganesha.nfsd on loopback; every file it writes lies in `root`."""

    def __init__(self, root, export_path, export_extra=None):
        self.root = root
        self.export_path = export_path
        self.export_extra = ["Attr_Expiration_Time = 0;"] if export_extra is None else export_extra
        self.conf = os.path.join(root, "ganesha.conf")
        self.log = os.path.join(root, "ganesha.log")
        self.pid_file = os.path.join(root, "ganesha.pid")
        self.proc = None
        self.port = None
        self.why = ""

    def write_conf(self):
        for sub in ("recovery", "krb5"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        lines = [
            "NFS_CORE_PARAM {",
            "  Protocols = 4;",
            "  NFS_Port = %d;" % self.port,
            "  Bind_addr = 127.0.0.1;",
            "  Enable_NLM = false;",
            "  Enable_RQUOTA = false;",
            "  Enable_UDP = false;",
            "}",
            "NFSv4 {",
            "  Graceless = true;",
            "  Lease_Lifetime = %d;" % LEASE,
            "  Delegations = false;",
            "  RecoveryRoot = %s/recovery;" % self.root,
            "}",
            "NFS_KRB5 {",
            "  Active_krb5 = false;",
            "  CCacheDir = %s/krb5;" % self.root,
            "}",
            "EXPORT {",
            "  Export_Id = 1;",
            "  Path = %s;" % self.export_path,
            "  Pseudo = %s;" % PSEUDO,
            "  Protocols = 4;",
            "  Transports = TCP;",
            "  Access_Type = RW;",
            "  Squash = No_Root_Squash;",
            "  SecType = sys;",
        ] + ["  " + l for l in self.export_extra] + [
            "  FSAL { Name = VFS; }",
            "}",
        ]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        """True when ganesha answers on its port; else the reason in self.why."""
        program = ganesha_program()
        last_exit = None
        for _ in range(3):  # the port may be taken between the probe and ganesha's bind
            self.port = free_port()
            self.write_conf()
            # timeout(1) bounds ganesha's life even when this test is killed outright.
            bound = ["timeout", "--kill-after=5", str(GANESHA_LIFETIME)] if shutil.which("timeout") else []
            # FSAL VFS asks libblkid about the exported file system: its cache
            # file too lies in the scratch folder.
            env = dict(os.environ, BLKID_FILE=os.path.join(self.root, "blkid.tab"))
            self.proc = subprocess.Popen(
                bound + [program, "-F", "-f", self.conf, "-L", self.log, "-p", self.pid_file, "-N", "NIV_EVENT"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True, env=env)
            if answers_on(self.proc, self.port, SERVER_ANSWER_LIMIT):
                return True
            last_exit = self.proc.poll()
            self.stop()
            if last_exit is None:
                break  # running but silent: a bind race would have ended it
        tail = ""
        if os.path.exists(self.log):
            with open(self.log, errors="replace") as f:
                tail = " | ".join(l.split(" : ")[-1] for l in f.read().strip().splitlines()[-4:])
        self.why = ("ganesha did not answer on 127.0.0.1 within %d s" % SERVER_ANSWER_LIMIT
                    if last_exit is None else "ganesha did not start (exit %s)" % last_exit) + \
            (": " + tail if tail else "")
        return False

    def ganesha_pid(self):
        try:
            with open(self.pid_file) as f:
                pid = int(f.read().strip())
            with open("/proc/%d/comm" % pid) as f:
                return pid if f.read().strip().startswith("ganesha") else None
        except (OSError, ValueError):
            return None

    def stop(self):
        if self.proc is None:
            return
        pid = self.ganesha_pid()
        if pid is not None:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        elif self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)  # timeout(1) passes it on
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        # Whatever is left of its session (setsid above).
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        self.proc = None


class NfsNode:
    """quillon-interop-nfs: one command a line, one answer a line."""

    def __init__(self, bindir, port):
        self.p = subprocess.Popen([os.path.join(bindir, "quillon-interop-nfs"), "127.0.0.1", str(port), PSEUDO],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buf = b""

    def send(self, line):
        try:
            self.p.stdin.write((line + "\n").encode())
            self.p.stdin.flush()
        except BrokenPipeError:
            pass

    def answer(self, seconds=20):
        deadline = time.time() + seconds
        fd = self.p.stdout.fileno()
        while b"\n" not in self.buf:
            left = deadline - time.time()
            if left <= 0:
                return "timeout"
            r, _, _ = select.select([fd], [], [], left)
            if r:
                chunk = os.read(fd, 1 << 17)
                if not chunk:
                    return "ended"
                self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode(errors="replace")

    def cmd(self, line, seconds=20):
        self.send(line)
        return self.answer(seconds)

    def read_all(self, size):
        data = b""
        while len(data) < size:
            a = self.cmd("read %d %d" % (len(data), min(65536, size - len(data))))
            if not a.startswith("ok ") or len(a) == 3:
                return data, a
            data += bytes.fromhex(a[3:])
        return data, "ok"

    def size(self):
        a = self.cmd("stat")
        return int(a[3:]) if a.startswith("ok ") else a

    def kill(self):
        self.p.kill()
        self.p.wait(timeout=10)

    def bye(self):
        if self.p.poll() is None:
            self.send("quit")
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()


def lock_free(path):
    return ofd_lock_on(path) == fcntl.F_UNLCK


# --- the checks ----------------------------------------------------------------

def check_node_lock_refuses_quillon(node, bbs, local_lines):
    print("the node's lock refuses Quillon", flush=True)
    a = node.cmd("lock 0 12")
    if not check(a == "ok", "node LOCK 0-11: %s" % a):
        return
    check(ofd_lock_on(bbs.dir_file) == fcntl.F_WRLCK,
          "ganesha holds the node's lock as a local OFD lock on bytes 0-11")
    bbs.list_file("NA.BBS", [("NA.ZIP", "held before the run")])
    rc, out = bbs.quillon("NA.BBS")
    check(rc == 1 and LOCK_LINE in out and "could not open SL200" in out,
          "lock before the run: exit %d, the LOCK line, 'could not open SL200'" % rc)
    check(without_holder(lines_after(out, LOCK_LINE)) == without_holder(local_lines),
          "the same lines as under a local lock holder")
    holder = [l for l in out.splitlines() if l.startswith(HOLDER_PREFIX)]
    check(len(holder) == 1 and "ganesha" in holder[0], "the holder is named: %s" % holder)
    a = node.cmd("unlock 0 12")
    check(a == "ok", "node unlock: %s" % a)
    rc, out = bbs.quillon("NA.BBS")
    check(rc == 0 and "NA.ZIP " in out and " Added" in out and "Error" not in out,
          "after the release: NA.ZIP added (exit %d)" % rc)

    # Mid-run: quillon has added the first file and waits in the open of
    # the second while the node locks.
    bbs.list_file("NB.BBS", [("NB1.ZIP", "added before the node locks"), ("NB2.ZIP", "meets the lock")])
    pause = OpenPause(os.path.join(bbs.files, "NB2.ZIP"))
    p = bbs.quillon("NB.BBS", wait=False)
    paused = pause.wait_for_open()
    a = node.cmd("lock 0 12") if paused else "quillon never opened NB2.ZIP"
    pause.release()
    rc, out = bbs.finish(p)
    if check(a == "ok", "node LOCK 0-11 mid-run: %s" % a):
        tail = lines_after(out, "NB2.ZIP")
        check(rc == 0 and "NB1.ZIP " in out and out.count(" Added") == 1 and len(tail) >= 3
              and LOCK_LINE in tail and tail[-1] == " Error: directory locked",
              "lock mid-run: NB1.ZIP added, NB2.ZIP shows the LOCK line and ' Error: directory locked'"
              " (exit %d)" % rc)
    node.cmd("unlock 0 12")
    rc, out = bbs.quillon("NB.BBS")
    check(rc == 0 and "Skipped" in out and out.count(" Added") == 1 and "Error" not in out,
          "next run: NB1.ZIP skipped, NB2.ZIP added (exit %d)" % rc)


def check_quillon_lock_refuses_node(node, bbs):
    print("Quillon's lock refuses the node", flush=True)
    holder = LocalLock(bbs.bindir, bbs.dir_file)
    if not check(holder.answer == "locked", "local lock of bytes 0-11: %s" % holder.answer):
        return
    for what in ("node LOCK 0-11 under Quillon's lock", "again, on the node's fresh context"):
        a = node.cmd("lock 0 12")
        check(a == "denied", "%s: %s" % (what, a))
    header = open(bbs.dir_file, "rb").read(12)
    # What NFS lets through while Quillon holds the lock: recorded, not refused.
    a = node.cmd("test 0 12")
    check(a in ("free", "locked"), "node LOCKT 0-11 answers: %s" % a)
    figure("LOCKT of bytes 0-11 under Quillon's lock answers %s%s" % (
        a, " (a gap: the test misses local locks)" if a == "free" else ""))
    a = node.cmd("read 0 12")
    read_ok = a.startswith("ok ") and bytes.fromhex(a[3:]) == header
    check(read_ok or a.startswith("error"), "node READ 0-11 answers: %s" % a[:40])
    figure("READ of bytes 0-11 under Quillon's lock: %s" % ("allowed (a gap: Samba refuses it)" if read_ok
                                                          else "refused: " + a))
    a = node.cmd("write 0 " + header.hex())  # the same bytes: nothing changes
    figure("WRITE of bytes 0-11 under Quillon's lock: %s" % ("allowed (a gap: Samba refuses it)"
                                                           if a == "ok 12" else "refused: " + a))
    check(open(bbs.dir_file, "rb").read(12) == header, "the header is unchanged")

    node.send("waitlock 0 12 10")
    time.sleep(0.5)  # the node polls behind the local lock
    released = holder.release()
    t0 = time.time()
    a = node.answer(15)
    waited = time.time() - t0
    figure("waiting node lock granted %.2f s after the release" % waited)
    check(released and a.startswith("ok") and waited < WAIT_GRANT_LIMIT,
          "waiting node lock granted %.2f s after the release: %s" % (waited, a))
    a = node.cmd("read 0 12")
    check(a == "ok " + header.hex(), "node READ 0-11 under its own lock")
    check(node.cmd("unlock 0 12") == "ok", "node unlock")


def check_fresh_both_ways(bindir, port, bbs):
    print("data and size fresh both ways", flush=True)
    path = os.path.join(bbs.files, "FRESH.DAT")
    with open(path, "wb") as f:
        f.write(b"a" * 100)
    node = NfsNode(bindir, port)
    try:
        a = node.cmd("open /main/FILES/SL200/FRESH.DAT")
        if not check(a == "ok", "node open FRESH.DAT: %s" % a):
            return
        size = node.size()
        data, _ = node.read_all(100)
        check(size == 100 and data == b"a" * 100, "node: 100 bytes before (%s)" % size)
        with open(path, "r+b") as f:  # a local write, then an append
            f.write(b"B")
            f.seek(0, os.SEEK_END)
            f.write(b"c" * 28)
        size = node.size()
        data, _ = node.read_all(128)
        check(size == 128 and data == b"B" + b"a" * 99 + b"c" * 28,
              "local write and append: the node's next GETATTR and READ see them (size %s)" % size)
        a = node.cmd("write 128 " + (b"D" * 16).hex())
        with open(path, "rb") as f:
            local = f.read()
        check(a == "ok 16" and os.path.getsize(path) == 144 and local[128:] == b"D" * 16,
              "node WRITE at 128: the next local read sees it (%s, size %d)" % (a, os.path.getsize(path)))
    finally:
        node.bye()


def check_import_seen(node, bbs):
    print("an import seen by the node", flush=True)
    before = node.size()
    cached, _ = node.read_all(before if isinstance(before, int) else 0)  # whatever the node may cache
    bbs.list_file("NI.BBS", [("NI1.ZIP", "imported while the node has the file open"),
                             ("NI2.ZIP", "a second one")])
    rc, out = bbs.quillon("NI.BBS")
    check(rc == 0 and out.count(" Added") == 2 and "Error" not in out, "import of two files: exit %d" % rc)
    local = open(bbs.dir_file, "rb").read()
    size = node.size()
    data, a = node.read_all(len(local))
    check(size == len(local) and data == local and data != cached,
          "the node sees the new size (%s, was %s) and the same %d new bytes" % (size, before, len(local)))
    rc, out = bbs.check()
    check(rc == 0, "quillon-tool check: exit %d" % rc)


def check_killed_node(bindir, port, bbs):
    """`bbs` waits (WaitMethod 0): its run tries the lock 46 times."""
    print("a killed node's lock ends with its lease", flush=True)
    node = NfsNode(bindir, port)
    a = node.cmd("open /wait/DATA/SL200.SL2")
    b = node.cmd("lock 0 12") if a == "ok" else a
    if not check(b == "ok" and ofd_lock_on(bbs.dir_file) == fcntl.F_WRLCK, "node open and LOCK 0-11: %s" % b):
        node.bye()
        return
    bbs.list_file("NK.BBS", [("NK.ZIP", "added after the killed node's lease")])
    node.kill()
    t0 = time.time()
    p = bbs.quillon("NK.BBS", wait=False)
    while not lock_free(bbs.dir_file) and time.time() - t0 < 3 * LEASE:
        time.sleep(0.05)
    freed = time.time() - t0
    rc, out = bbs.finish(p)
    ran = time.time() - t0
    figure("a SIGKILLed node's lock freed %.1f s after the kill (Lease_Lifetime %d s)" % (freed, LEASE))
    figure("the run started at the kill waited and ended after %.1f s" % ran)
    check(freed < QUILLON_WAIT, "the lock is freed %.1f s after the kill, within Quillon's wait (%.0f s)"
          % (freed, QUILLON_WAIT))
    if not check(rc == 0 and "NK.ZIP " in out and " Added" in out and "Error" not in out,
                 "the run started at the kill adds NK.ZIP (exit %d)" % rc):
        print(out)


def figure_default_attribute_cache(bindir, scratch, export, bbs):
    """What Attr_Expiration_Time = 0 is for: ganesha with its default
    attribute cache (60 s), asked for a size right after a local append."""
    print("ganesha's default attribute cache", flush=True)
    os.makedirs(os.path.join(scratch, "ganesha-default"))
    server = Ganesha(os.path.join(scratch, "ganesha-default"), export, export_extra=[])
    try:
        if not server.start():
            figure("default attribute cache not tried: " + server.why)
            return
        node = NfsNode(bindir, server.port)
        try:
            path = os.path.join(bbs.files, "FRESH.DAT")
            a = node.cmd("open /main/FILES/SL200/FRESH.DAT")
            before = node.size()
            with open(path, "ab") as f:
                f.write(b"e" * 10)
            after = node.size()
            check(a == "ok" and isinstance(before, int) and isinstance(after, int),
                  "node GETATTR before and after a local append: %s, %s" % (before, after))
            figure("with ganesha's default Attr_Expiration_Time the node's GETATTR right after a local "
                   "append of 10 bytes answered %s bytes, the file has %d%s" % (
                       after, os.path.getsize(path), " (stale)" if after != os.path.getsize(path) else ""))
        finally:
            node.bye()
    finally:
        server.stop()


def main():
    args = parse_test_args("the build folder with quillon, quillon-tool and the helpers")
    bindir = args.bin
    if os.geteuid() != 0:
        skip("ganesha needs root (it serves the files as their owners)")
    if not os.access(ganesha_program(), os.X_OK):
        skip("ganesha.nfsd not installed (Debian packages nfs-ganesha nfs-ganesha-vfs): %s" % ganesha_program())
    if not os.access(os.path.join(bindir, "quillon-interop-nfs"), os.X_OK):
        skip("quillon-interop-nfs not built: libnfs was not found (Debian package libnfs-dev)")

    arm_deadline(TEST_DEADLINE)  # the finally below still stops ganesha
    scratch = tempfile.mkdtemp(prefix="quillon-nfs-interop-")
    started = time.time()
    server = None
    try:
        export = os.path.join(scratch, "export")
        bbs = Bbs(bindir, os.path.join(export, "main"))
        bbs.init()
        waiting = Bbs(bindir, os.path.join(export, "wait"))
        waiting.init(wait_method=0)

        rc, out, local_lines = quillon_under_local_lock(bbs, bindir)
        check(rc == 1 and len(local_lines) >= 3, "local lock holder before the run: exit %d, the LOCK line" % rc)

        os.makedirs(os.path.join(scratch, "ganesha"))
        server = Ganesha(os.path.join(scratch, "ganesha"), export)
        if not server.start():
            skip(server.why)
        print("ganesha on 127.0.0.1:%d, pid %s" % (server.port, server.ganesha_pid()), flush=True)
        node = NfsNode(bindir, server.port)
        try:
            a = node.cmd("open " + NODE_DIR_FILE)
            if not check(a == "ok", "node mount and open %s: %s" % (NODE_DIR_FILE, a)):
                return 1
            check_node_lock_refuses_quillon(node, bbs, local_lines)
            check_quillon_lock_refuses_node(node, bbs)
            check_import_seen(node, bbs)
        finally:
            node.bye()
        check_fresh_both_ways(bindir, server.port, bbs)
        check_killed_node(bindir, server.port, waiting)
        server.stop()
        figure_default_attribute_cache(bindir, scratch, export, bbs)
        for b in (bbs, waiting):
            rc, _ = b.check()
            check(rc == 0, "quillon-tool check of %s after every run: exit %d" % (os.path.basename(b.home), rc))

        print_figures(started)
    finally:
        if server is not None:
            server.stop()
        leave_scratch(args, scratch)
    return verdict()


if __name__ == "__main__":
    raise SystemExit(main())

#!/usr/bin/env python3
"""BBS nodes on other PCs: a node reaching the BBS through a Samba share.

Starts a private smbd on 127.0.0.1 (a port chosen at run time, every state
folder in a scratch folder), shares a BBS laid out by `quillon-tool init`,
and plays a node over SMB2 and SMB1 with python3-impacket (connection and
login from impacket; CREATE, LOCK, READ, WRITE and LockingAndX built here,
since impacket's own calls hide the answers we check). Checks:

  a. the node's lock of bytes 0-11 refuses Quillon: held before the run,
     the directory is not opened (the same lines as under a local lock
     holder); taken mid-run, that line shows the LOCK line and " Error";
     the next run after the release adds the file;
  b. Quillon's lock (taken by quillon-interop-lock through the platform's
     own lock call) refuses the node's lock, read and write of bytes 0-11;
     the node's waiting lock is granted soon after the release;
  c. with the recommended settings no oplock or lease is granted on the
     .SL2 files; with Samba's defaults one is.

Exit 0 passed, 1 failed, 77 skipped (smbd, impacket or a login missing).
"""

import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

from interop_support import (HOLDER_PREFIX, LOCK_LINE, NOT_TESTED, Bbs, LocalLock, OpenPause,
                              answers_on, arm_deadline, check, figure, free_port, leave_scratch, lines_after,
                              ofd_lock_on, parse_test_args, print_figures,
                              quillon_under_local_lock, skip, verdict, without_holder)

try:
    from impacket import smb, smb3structs as s3
    from impacket.smbconnection import SMBConnection
except ImportError as e:
    # Debian's python3-impacket lives with the system interpreter.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath(
            "/usr/bin/python3") and not os.environ.get("QUILLON_INTEROP_REEXEC"):
        os.environ["QUILLON_INTEROP_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    skip("python3-impacket not importable (%s)" % e)

STATUS_SUCCESS = 0
STATUS_PENDING = 0x00000103
STATUS_FILE_LOCK_CONFLICT = 0xC0000054
STATUS_LOCK_NOT_GRANTED = 0xC0000055
STATUS_NAMES = {
    STATUS_SUCCESS: "SUCCESS",
    STATUS_FILE_LOCK_CONFLICT: "FILE_LOCK_CONFLICT",
    STATUS_LOCK_NOT_GRANTED: "LOCK_NOT_GRANTED",
}

USER, PASSWORD = "root", "interop-pw1"
DIR_FILE = "DATA\\SL200.SL2"
SMBD_LIFETIME = 160  # seconds; the whole test takes about 12
TEST_DEADLINE = 150
WAIT_GRANT_LIMIT = 3.0  # smbd retries a waiting lock against local locks about once a second

def status_name(st):
    return STATUS_NAMES.get(st, "0x%08X" % st)


# --- smbd -------------------------------------------------------------------

def smbd_program():
    return os.environ.get("QUILLON_INTEROP_SMBD") or shutil.which("smbd") or "/usr/sbin/smbd"


class Smbd:
    """A private smbd on loopback; every folder it writes lies in `root`."""

    def __init__(self, root, share_path, extra_global, extra_share):
        self.root = root
        self.share_path = share_path
        self.extra_global = extra_global
        self.extra_share = extra_share
        self.proc = None
        self.port = None
        self.conf = os.path.join(root, "smb.conf")
        self.log = os.path.join(root, "smbd.out")

    def write_conf(self):
        d = self.root
        for sub in ("state", "lock", "cache", "pid", "private", "ncalrpc", "log"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        lines = [
            "[global]",
            "server role = standalone server",
            "workgroup = QWORK",
            "netbios name = QTEST",
            "smb ports = %d" % self.port,
            "interfaces = 127.0.0.1",
            "bind interfaces only = yes",
            "disable netbios = yes",
            "server min protocol = NT1",  # the SMB1 node
            "state directory = %s/state" % d,
            "lock directory = %s/lock" % d,
            "cache directory = %s/cache" % d,
            "pid directory = %s/pid" % d,
            "private dir = %s/private" % d,
            "ncalrpc dir = %s/ncalrpc" % d,
            "passdb backend = tdbsam:%s/private/passdb.tdb" % d,
            "log file = %s/log/log.%%m" % d,
            "log level = 1",
            "load printers = no",
            "printcap name = /dev/null",
            "disable spoolss = yes",
            "rpc start on demand helpers = no",
            "usershare path =",
        ] + self.extra_global + [
            "[bbs]",
            "path = %s" % self.share_path,
            "read only = no",
        ] + self.extra_share
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        """True when smbd listens; else the reason in self.why."""
        smbd = smbd_program()
        for _ in range(3):  # the port may be taken between the probe and smbd's bind
            self.port = free_port()
            self.write_conf()
            pw = subprocess.run(["smbpasswd", "-c", self.conf, "-s", "-a", USER],
                                input=("%s\n%s\n" % (PASSWORD, PASSWORD)).encode(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
            if pw.returncode != 0:
                self.why = "smbpasswd failed: " + pw.stdout.decode(errors="replace").strip()
                return False
            out = open(self.log, "ab")
            # timeout(1) bounds smbd's life even when this test is killed outright.
            bound = ["timeout", "--kill-after=5", str(SMBD_LIFETIME)] if shutil.which("timeout") else []
            self.proc = subprocess.Popen(
                bound + [smbd, "--foreground", "--no-process-group", "--debug-stdout", "-s", self.conf],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)  # setsid: its children stay in its own group
            out.close()
            if answers_on(self.proc, self.port, 15):
                return True
            self.last_exit = self.proc.poll()
            self.stop()
        with open(self.log, errors="replace") as f:
            self.why = "smbd did not start (exit %s): %s" % (
                self.last_exit, " | ".join(f.read().strip().splitlines()[-5:]))
        return False

    def stop(self):
        if self.proc is None:
            return
        pid = self.proc.pid
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        # Its per-connection children, in the session setsid gave it.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(pid, sig)
            except ProcessLookupError:
                break
            time.sleep(0.3)
        self.proc = None


# --- the nodes: what both dialects share -------------------------------------

class SmbNode:
    def pending_notifications(self, seconds):
        """How many unsolicited packets (oplock or lease breaks) arrive within `seconds`."""
        return _count_incoming(self.s.get_socket(), seconds)

    def bye(self):
        try:
            self.conn.close()
        except Exception:
            pass


# --- the node: SMB2 ----------------------------------------------------------

class Smb2Node(SmbNode):
    dialect_name = "SMB2"

    def __init__(self, port):
        self.conn = SMBConnection("QTEST", "127.0.0.1", sess_port=port, timeout=15)
        self.conn.login(USER, PASSWORD)
        self.s = self.conn.getSMBServer()
        self.dialect = "SMB2 dialect 0x%04X" % self.conn.getDialect()
        self.tid = self.conn.connectTree("bbs")

    def _packet(self, command):
        p = self.s.SMB_PACKET()
        p["Command"] = command
        p["TreeID"] = self.tid
        return p

    def open(self, path, oplock=s3.SMB2_OPLOCK_LEVEL_NONE, lease=0):
        """(file id or None, status, granted oplock level, granted lease state)."""
        req = s3.SMB2Create()
        req["SecurityFlags"] = 0
        req["RequestedOplockLevel"] = s3.SMB2_OPLOCK_LEVEL_LEASE if lease else oplock
        req["ImpersonationLevel"] = s3.SMB2_IL_IMPERSONATION
        req["DesiredAccess"] = s3.FILE_READ_DATA | s3.FILE_WRITE_DATA | s3.FILE_READ_ATTRIBUTES
        req["FileAttributes"] = 0
        req["ShareAccess"] = s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE
        req["CreateDisposition"] = s3.FILE_OPEN
        req["CreateOptions"] = s3.FILE_NON_DIRECTORY_FILE
        name = path.encode("utf-16le")
        req["NameLength"] = len(name)
        req["Buffer"] = name
        req["CreateContextsOffset"] = 0
        req["CreateContextsLength"] = 0
        if lease:
            data = os.urandom(16) + struct.pack("<LLQ", lease, 0, 0)
            ctx = struct.pack("<LHHHHL", 0, 16, 4, 0, 24, len(data)) + b"RqLs" + b"\0" * 4 + data
            offset = 64 + s3.SMB2Create.SIZE + len(name)
            pad = (8 - offset % 8) % 8
            req["Buffer"] = name + b"\0" * pad
            req["CreateContextsOffset"] = offset + pad
            req["CreateContextsLength"] = len(ctx)
            req["Buffer"] += ctx
        p = self._packet(s3.SMB2_CREATE)
        p["Data"] = req
        ans = self.s.recvSMB(self.s.sendSMB(p))
        if ans["Status"] != STATUS_SUCCESS:
            return None, ans["Status"], 0, 0
        r = s3.SMB2Create_Response(ans["Data"])
        granted_lease = 0
        buf = r["Buffer"]
        pos = 0
        while r["CreateContextsLength"] and pos + 16 <= len(buf):
            nxt, noff, nlen, _, doff, dlen = struct.unpack_from("<LHHHHL", buf, pos)
            if buf[pos + noff:pos + noff + nlen] == b"RqLs" and dlen >= 20:
                granted_lease = struct.unpack_from("<L", buf, pos + doff + 16)[0]
            if not nxt:
                break
            pos += nxt
        return r["FileID"].getData(), STATUS_SUCCESS, r["OplockLevel"], granted_lease

    def close(self, fid):
        req = s3.SMB2Close()
        req["Flags"] = 0
        req["FileID"] = fid
        p = self._packet(s3.SMB2_CLOSE)
        p["Data"] = req
        self.s.recvSMB(self.s.sendSMB(p))

    def _lock_packet(self, fid, flags, offset, length):
        req = s3.SMB2Lock()
        req["FileID"] = fid
        req["LockCount"] = 1
        req["LockSequence"] = 0
        req["Locks"] = struct.pack("<QQLL", offset, length, flags, 0)
        p = self._packet(s3.SMB2_LOCK)
        p["Data"] = req
        return p

    def lock(self, fid, offset=0, length=12):
        flags = s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | s3.SMB2_LOCKFLAG_FAIL_IMMEDIATELY
        return self.s.recvSMB(self.s.sendSMB(self._lock_packet(fid, flags, offset, length)))["Status"]

    def lock_wait_send(self, fid, offset=0, length=12):
        return self.s.sendSMB(self._lock_packet(fid, s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK, offset, length))

    def lock_wait_receive(self, handle):
        return self.s.recvSMB(handle)["Status"]  # impacket reads past the interim STATUS_PENDING

    def unlock(self, fid, offset=0, length=12):
        return self.s.recvSMB(self.s.sendSMB(
            self._lock_packet(fid, s3.SMB2_LOCKFLAG_UNLOCK, offset, length)))["Status"]

    def read(self, fid, offset, length):
        req = s3.SMB2Read()
        req["Padding"] = 0x50
        req["FileID"] = fid
        req["Length"] = length
        req["Offset"] = offset
        p = self._packet(s3.SMB2_READ)
        p["Data"] = req
        ans = self.s.recvSMB(self.s.sendSMB(p))
        if ans["Status"] != STATUS_SUCCESS:
            return ans["Status"], b""
        return STATUS_SUCCESS, s3.SMB2Read_Response(ans["Data"])["Buffer"]

    def write(self, fid, offset, data):
        req = s3.SMB2Write()
        req["FileID"] = fid
        req["Length"] = len(data)
        req["Offset"] = offset
        req["WriteChannelInfoOffset"] = 0
        req["Buffer"] = data
        p = self._packet(s3.SMB2_WRITE)
        p["Data"] = req
        return self.s.recvSMB(self.s.sendSMB(p))["Status"]


# --- the node: SMB1 (NT LM 0.12) ---------------------------------------------

SMB_COM_LOCKING_ANDX = 0x24
SMB_COM_NT_CREATE_ANDX = 0xA2
SMB_COM_READ_ANDX = 0x2E
SMB_COM_CLOSE = 0x04
NT_CREATE_REQUEST_OPLOCK = 0x02
NT_CREATE_REQUEST_OPBATCH = 0x04


def smb1_status(packet):
    return (packet["ErrorCode"] << 16) | (packet["_reserved"] << 8) | packet["ErrorClass"]


class Smb1Node(SmbNode):
    dialect_name = "SMB1"

    def __init__(self, port):
        self.conn = SMBConnection("QTEST", "127.0.0.1", sess_port=port, timeout=15,
                                  preferredDialect=smb.SMB_DIALECT)
        self.conn.login(USER, PASSWORD)
        self.s = self.conn.getSMBServer()
        self.dialect = "SMB1 " + smb.SMB_DIALECT
        self.tid = self.conn.connectTree("bbs")
        if not (self.s.get_flags()[1] & smb.SMB.FLAGS2_NT_STATUS):
            raise RuntimeError("the server answers SMB1 without NT status codes")

    def _send(self, command, params, data=b""):
        p = smb.NewSMBPacket()
        p["Tid"] = self.tid
        p["Flags2"] = smb.SMB.FLAGS2_UNICODE  # our names are UTF-16; sendSMB adds the session's flags
        c = smb.SMBCommand(command)
        c["Parameters"] = params
        c["Data"] = data
        p.addCommand(c)
        self.s.sendSMB(p)

    def _receive(self, command):
        while True:
            ans = self.s.recvSMB()
            # An oplock break request is a LockingAndX from the server, Mid 0xFFFF.
            if ans["Command"] == command and ans["Mid"] != 0xFFFF:
                return ans

    def _call(self, command, params, data=b""):
        self._send(command, params, data)
        return self._receive(command)

    def open(self, path, oplock_flags=0):
        name = path.encode("utf-16le") + b"\0\0"
        params = struct.pack("<BBHBHLLLQLLLLLB", 0xFF, 0, 0, 0, len(name) - 2,
                             oplock_flags, 0,
                             0x3 | 0x80,  # FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES
                             0, 0, 0x3, 1, 0x40, 2, 0)
        # Unicode names start on an even offset: one pad byte after ByteCount.
        ans = self._call(SMB_COM_NT_CREATE_ANDX, params, b"\0" + name)
        st = smb1_status(ans)
        if st != STATUS_SUCCESS:
            return None, st, 0, 0
        resp = smb.SMBCommand(ans["Data"][0])["Parameters"]
        oplock_level, fid = struct.unpack_from("<BH", resp, 4)
        return fid, STATUS_SUCCESS, oplock_level, 0

    def close(self, fid):
        self._call(SMB_COM_CLOSE, struct.pack("<HL", fid, 0xFFFFFFFF))

    def _locking(self, fid, unlocks, locks, timeout_ms):
        params = struct.pack("<BBHHBBLHH", 0xFF, 0, 0, fid, 0, 0, timeout_ms, len(unlocks), len(locks))
        data = b"".join(struct.pack("<HLL", self.s.get_pid() if hasattr(self.s, "get_pid") else
                                    (os.getpid() & 0xFFFF), o, n) for o, n in unlocks + locks)
        self._send(SMB_COM_LOCKING_ANDX, params, data)

    def lock(self, fid, offset=0, length=12):
        self._locking(fid, [], [(offset, length)], 0)
        return smb1_status(self._receive(SMB_COM_LOCKING_ANDX))

    def lock_wait_send(self, fid, offset=0, length=12):
        self._locking(fid, [], [(offset, length)], 10000)  # the server answers when granted

    def lock_wait_receive(self, handle):
        return smb1_status(self._receive(SMB_COM_LOCKING_ANDX))

    def unlock(self, fid, offset=0, length=12):
        self._locking(fid, [(offset, length)], [], 0)
        return smb1_status(self._receive(SMB_COM_LOCKING_ANDX))

    def read(self, fid, offset, length):
        params = struct.pack("<BBHHLHHLHL", 0xFF, 0, 0, fid, offset, length, length, 0, 0, 0)
        ans = self._call(SMB_COM_READ_ANDX, params)
        st = smb1_status(ans)
        if st != STATUS_SUCCESS:
            return st, b""
        resp = smb.SMBCommand(ans["Data"][0])["Parameters"]
        count, data_offset = struct.unpack_from("<HH", resp, 10)
        return STATUS_SUCCESS, ans.getData()[data_offset:data_offset + count]

    def write(self, fid, offset, data):
        return None  # SMB2 covers the write; SMB1 checks the read


def _count_incoming(sock, seconds):
    import select
    n = 0
    deadline = time.time() + seconds
    while True:
        left = deadline - time.time()
        if left <= 0:
            return n
        r, _, _ = select.select([sock], [], [], left)
        if not r:
            return n
        if not sock.recv(65536, socket.MSG_PEEK):
            return n
        n += 1
        sock.recv(65536)  # a break request; the test ends the connection anyway


# --- the checks ----------------------------------------------------------------

def check_node_lock_refuses_quillon(node, bbs, tag, local_before_run_output):
    d = node.dialect_name
    print("%s: the node's lock refuses Quillon" % d, flush=True)
    fid, st, _, _ = node.open(DIR_FILE)
    if not check(fid is not None, "%s open %s: %s" % (d, DIR_FILE, status_name(st))):
        return
    # Held before the run.
    name = "%sA.ZIP" % tag
    bbs.list_file("%sA.BBS" % tag, [(name, "held before the run")])
    st = node.lock(fid)
    figure_lock(d, "lock 0-11, nobody else", st)
    check(st == STATUS_SUCCESS, "%s lock 0-11: %s" % (d, status_name(st)))
    check(ofd_lock_on(bbs.dir_file) == fcntl.F_WRLCK, "%s: smbd holds an OFD lock on bytes 0-11" % d)
    rc, out = bbs.quillon("%sA.BBS" % tag)
    check(rc == 1 and LOCK_LINE in out and "could not open SL200" in out,
          "%s lock before the run: exit %d, the LOCK line, 'could not open SL200'" % (d, rc))
    check(without_holder(lines_after(out, LOCK_LINE)) == without_holder(local_before_run_output),
          "%s: the same lines as under a local lock holder" % d)
    holder_lines = [l for l in out.splitlines() if l.startswith(HOLDER_PREFIX)]
    check(len(holder_lines) == 1, "%s: one line names the holder: %s" % (d, holder_lines))
    st = node.unlock(fid)
    check(st == STATUS_SUCCESS, "%s unlock: %s" % (d, status_name(st)))
    rc, out = bbs.quillon("%sA.BBS" % tag)
    check(rc == 0 and name + " " in out and " Added" in out and "Error" not in out,
          "%s after the release: %s added (exit %d)" % (d, name, rc))

    # Taken mid-run: quillon has opened the directory and added the first
    # file; it waits in the measurement of the second while the node locks.
    first, second = "%sB1.ZIP" % tag, "%sB2.ZIP" % tag
    bbs.list_file("%sB.BBS" % tag, [(first, "added before the node locks"), (second, "meets the lock")])
    try:
        pause = OpenPause(os.path.join(bbs.files, second))
    except OSError as e:
        NOT_TESTED.append("%s lock mid-run: no file lease to pause quillon with (%s)" % (d, e))
        node.close(fid)
        return
    p = bbs.quillon("%sB.BBS" % tag, wait=False)
    paused = pause.wait_for_open()
    st = node.lock(fid) if paused else None
    pause.release()
    rc, out = bbs.finish(p)
    if check(paused and st == STATUS_SUCCESS, "%s lock mid-run: %s" % (
            d, status_name(st) if paused else "quillon never opened " + second)):
        figure_lock(d, "lock 0-11 mid-run", st)
        tail = lines_after(out, second)
        check(rc == 0 and first + " " in out and out.count(" Added") == 1 and len(tail) >= 3
              and LOCK_LINE in tail and tail[-1] == " Error: directory locked",
              "%s lock mid-run: %s added, %s shows the LOCK line and ' Error: directory locked' (exit %d)"
              % (d, first, second, rc))
    node.unlock(fid)
    rc, out = bbs.quillon("%sB.BBS" % tag)
    check(rc == 0 and "Skipped" in out and out.count(" Added") == 1 and "Error" not in out,
          "%s next run: %s skipped, %s added (exit %d)" % (d, first, second, rc))
    node.close(fid)


def check_quillon_lock_refuses_node(node, bbs):
    d = node.dialect_name
    print("%s: Quillon's lock refuses the node" % d, flush=True)
    fid, st, _, _ = node.open(DIR_FILE)
    if not check(fid is not None, "%s open %s: %s" % (d, DIR_FILE, status_name(st))):
        return
    holder = LocalLock(bbs.bindir, bbs.dir_file)
    if not check(holder.answer == "locked", "local lock of bytes 0-11: %s" % holder.answer):
        return
    st = node.lock(fid)
    figure_lock(d, "lock 0-11 under Quillon's lock", st)
    check(st in (STATUS_LOCK_NOT_GRANTED, STATUS_FILE_LOCK_CONFLICT), "%s lock refused: %s" % (d, status_name(st)))
    st2 = node.lock(fid)  # SMB1 servers answer a repeated refusal with FILE_LOCK_CONFLICT
    figure_lock(d, "lock 0-11 again", st2)
    check(st2 in (STATUS_LOCK_NOT_GRANTED, STATUS_FILE_LOCK_CONFLICT), "%s lock again: %s" % (d, status_name(st2)))
    st, _ = node.read(fid, 0, 12)
    figure_lock(d, "read 0-11 under Quillon's lock", st)
    check(st == STATUS_FILE_LOCK_CONFLICT, "%s read 0-11 refused: %s" % (d, status_name(st)))
    st, data = node.read(fid, 12, 256)
    check(st == STATUS_SUCCESS and len(data) == 256, "%s read 12-267 outside the lock: %s" % (d, status_name(st)))
    header = open(bbs.dir_file, "rb").read(12)
    st = node.write(fid, 0, header)
    if st is not None:
        figure_lock(d, "write 0-11 under Quillon's lock", st)
        check(st == STATUS_FILE_LOCK_CONFLICT, "%s write 0-11 refused: %s" % (d, status_name(st)))

    handle = node.lock_wait_send(fid)
    time.sleep(0.5)  # the request is queued behind the local lock
    released = holder.release()
    t0 = time.time()
    st = node.lock_wait_receive(handle)
    waited = time.time() - t0
    figure_lock(d, "waiting lock after the release", st)
    figure("%s waiting lock granted %.2f s after the release" % (d, waited))
    check(released and st == STATUS_SUCCESS and waited < WAIT_GRANT_LIMIT,
          "%s waiting lock granted %.2f s after the release: %s" % (d, waited, status_name(st)))
    st, data = node.read(fid, 0, 12)
    check(st == STATUS_SUCCESS and data == header, "%s read 0-11 under its own lock" % d)
    node.unlock(fid)
    node.close(fid)


def check_grants(node, setting, expect_oplock, expect_lease, bbs, trap=False):
    """Opens the .SL2 file with each oplock and lease request; the grants
    must be those doctor_samba predicts for the setting."""
    d = node.dialect_name
    granted = []
    if isinstance(node, Smb2Node):
        requests = [("batch oplock", dict(oplock=s3.SMB2_OPLOCK_LEVEL_BATCH)),
                    ("level II oplock", dict(oplock=s3.SMB2_OPLOCK_LEVEL_II)),
                    ("RWH lease", dict(lease=s3.SMB2_LEASE_READ_CACHING | s3.SMB2_LEASE_HANDLE_CACHING
                                       | s3.SMB2_LEASE_WRITE_CACHING)),
                    ("R lease", dict(lease=s3.SMB2_LEASE_READ_CACHING))]
    else:
        requests = [("batch oplock", dict(oplock_flags=NT_CREATE_REQUEST_OPLOCK | NT_CREATE_REQUEST_OPBATCH)),
                    ("exclusive oplock", dict(oplock_flags=NT_CREATE_REQUEST_OPLOCK))]
    oplocks = leases = 0
    for what, kw in requests:
        fid, st, level, lease = node.open(DIR_FILE, **kw)
        if not check(fid is not None, "%s %s open with a %s request: %s" % (setting, d, what, status_name(st))):
            continue
        got = lease if "lease" in kw else level
        if got:
            granted.append("%s (%s %d)" % (what, "state" if "lease" in kw else "level", got))
            if "lease" in kw:
                leases += 1
            else:
                oplocks += 1
        if got and trap and what.startswith("batch"):
            # The coherence trap: Quillon's local addition breaks no oplock.
            name = "%sT%s.ZIP" % (d, setting[:3].upper())
            bbs.list_file(name[:-4] + ".BBS", [(name, "written while the node caches")])
            rc, _ = bbs.quillon(name[:-4] + ".BBS")
            figure("%s %s: breaks sent to the node holding a batch oplock during Quillon's local "
                   "addition: %d (exit %d)" % (setting, d, node.pending_notifications(1.0), rc))
        node.close(fid)
    lease_requests = sum(1 for _, kw in requests if "lease" in kw)
    check((oplocks > 0) == expect_oplock and (leases > 0) == (expect_lease and lease_requests > 0),
          "%s %s: oplocks %s, leases %s granted on the .SL2 file, as doctor_samba predicts; granted: %s"
          % (setting, d, "are" if oplocks else "not", "are" if leases else "not", ", ".join(granted) or "none"))
    return len(granted), len(requests), granted


# (name, [global] lines, [bbs] lines, oplocks granted, leases granted): the
# grants doctor_samba predicts for each setting.
GRANT_SETTINGS = [
    ("defaults", [], [], True, True),
    ("recommended", ["smb2 leases = no"], ["oplocks = no", "level2 oplocks = no"], False, False),
    ("oplocks=no", [], ["oplocks = no"], False, False),
    ("smb2-leases=no", ["smb2 leases = no"], [], True, False),
    ("veto-oplock-files", [], ["veto oplock files = /*.sl2/"], False, False),
    ("kernel-oplocks", [], ["kernel oplocks = yes"], True, False),
    ("fake-oplocks", [], ["oplocks = no", "fake oplocks = yes"], True, False),
]


LOCK_FIGURES = {}


def figure_lock(dialect, what, st):
    LOCK_FIGURES.setdefault(dialect, []).append("%s: %s" % (what, status_name(st)))


def main():
    args = parse_test_args("the build folder with quillon, quillon-tool, quillon-interop-lock")
    bindir = args.bin
    if not os.access(smbd_program(), os.X_OK):
        skip("smbd not installed (Debian package samba): %s" % smbd_program())
    if not shutil.which("smbpasswd"):
        skip("smbpasswd not installed (Debian package samba-common-bin)")

    arm_deadline(TEST_DEADLINE)  # the finally below still stops every smbd
    scratch = tempfile.mkdtemp(prefix="quillon-interop-")
    started = time.time()
    servers = []
    try:
        bbs = Bbs(bindir, os.path.join(scratch, "bbs"))
        bbs.init()

        rc, out, local_lines = quillon_under_local_lock(bbs, bindir)
        # The platform's lock is an open-file-description lock: fdinfo names
        # its process where the system lets us look.
        holder_line = "lock held by PID "
        if not check(rc == 1 and local_lines[:3][0::2] == [LOCK_LINE, "could not open SL200"] and
                     local_lines[1].startswith(holder_line),
                     "local lock holder before the run: exit %d, LOCK line, holder, 'could not open SL200'" % rc):
            print(out)

        grants = {}
        for setting, glob, share, expect_oplock, expect_lease in GRANT_SETTINGS:
            sroot = os.path.join(scratch, "smbd-" + setting)
            os.makedirs(sroot)
            server = Smbd(sroot, bbs.home, glob, share)
            servers.append(server)
            if not server.start():
                skip(server.why)
            print("smbd (%s) on 127.0.0.1:%d, pid %d" % (setting, server.port, server.proc.pid), flush=True)
            for cls in (Smb2Node, Smb1Node):
                try:
                    node = cls(server.port)
                except Exception as e:  # a login the server refuses is a setup fault, not Quillon's
                    skip("%s login to the private smbd failed: %s" % (cls.dialect_name, e))
                try:
                    if setting == "recommended":
                        tag = "S2" if cls is Smb2Node else "S1"
                        check_node_lock_refuses_quillon(node, bbs, tag, local_lines)
                        check_quillon_lock_refuses_node(node, bbs)
                        figure("%s dialect: %s" % (cls.dialect_name, node.dialect))
                    grants[(setting, cls.dialect_name)] = check_grants(
                        node, setting, expect_oplock, expect_lease, bbs, trap=setting == "defaults")
                finally:
                    node.bye()
            server.stop()

        rc, out = bbs.check()
        check(rc == 0, "quillon-tool check after every run: exit %d" % rc)

        lines = []
        for d, items in LOCK_FIGURES.items():
            lines.append("  %s: %d lock requests and reads tried" % (d, len(items)))
            lines.extend("    " + item for item in items)
        for (setting, d), (n, of, which) in grants.items():
            lines.append("  %-18s %s: %d of %d oplock/lease requests granted%s"
                         % (setting, d, n, of, (": " + ", ".join(which)) if which else ""))
        print_figures(started, lines)
    finally:
        for server in servers:
            server.stop()
        leave_scratch(args, scratch)

    return verdict()


if __name__ == "__main__":
    sys.exit(main())

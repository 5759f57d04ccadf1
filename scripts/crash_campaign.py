#!/usr/bin/env python3
"""The crash campaign behind scripts/crash-campaign.

Phone mode: one phone simulator (never killed) and the program, each on its
own folder. Computers mode: two instances of the program linked by code
(A syncs a pair with B's folder; B's peer server answers), either of which
is killed.
A round changes both sides (new files of many sizes, edits that keep the
size, edits that change it, renames, moves, deletions, new folders), starts
the program, kills it with SIGKILL after a random delay, and checks:

- every file version that one side held and that never reached both sides
  is still present, byte for byte, on one side or in a trash (the local
  Trash or the phone's Recently Deleted): otherwise it is lost;
- every file in both trees and both trashes holds a version that was
  written whole: otherwise it is corrupted (mixed or torn);
- nothing is left behind that the program's own cleanup would not remove:
  download temporaries must have the name its scan removes after 72 hours,
  a base file's temporary is overwritten by the next save, and a Trash info
  file without its entry must be named by a claim marker of ours;
- every base file is a JSON array of complete entries;
- every few rounds and at the end: a clean run (not killed) converges, and
  both trees then hold the same paths with the same contents.

With --link-drop, --slow-link or --disk-full the link or the disk fails
instead of the program (see fault_round): the same checks, and after every
round also that each copy the run reported done left the whole version, and
that no version either side held before the run is gone unless a reported
copy replaced it.

Every version's content begins with a fixed-width header naming its file and
version, followed by bytes from a seeded generator, so any mix of two
versions or a cut file matches no version.
"""

import argparse
import hashlib
import json
import math
import os
import random
import re
import shutil
import pty
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import fault_link

HEADER = "LSCRASH %08d %06d\n"  # lineage, version
HEADER_LEN = len(HEADER % (0, 0))
TEMP_NAME = re.compile(r"^\.lssync-[0-9a-f]{16}-\d+-\d+\.tmp$")
MARKER_NAME = re.compile(r"^\.larkspan-[0-9a-f]+\.pending$")
SPACE_RESERVE = 100 << 20  # the program holds copies that would leave less free
BASE_KEYS = ["d", "pp", "lp", "ps", "pm", "ls", "lm", "pi", "ln"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Campaign:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = tempfile.mkdtemp(prefix="lscrash-")
        self.build = os.path.abspath(args.build)
        self.program = os.path.join(self.build, "larkspan")
        self.phonesim = os.path.join(self.build, "tools/phonesim/larkspan-phonesim")
        self.computers = args.mode == "computers"
        self.fault = args.fault
        self.ns = self.proxy = None
        self.disks = []  # (mount point, filler) of the disk-full campaign
        # On a full disk the link runs through the proxy too, slowed, so that
        # a copy lasts long enough for the disk to fill while it is written.
        if self.fault in ("link-drop", "slow-link", "disk-full"):
            self.ns = fault_link.NetNs("lscampaign%d" % os.getpid())
        self.phone_root = os.path.join(self.work, "phone/root")
        self.phone_state = os.path.join(self.work, "phone/state")
        # On a full disk the home is on it too, as a user's would be: tmpfs
        # has no trash of its own, and deletions there go to the home's. So
        # is the program's data folder (its base files, its settings).
        disk = self.disk("diskA" if self.computers else "disk")
        self.home = os.path.join(disk, "home")
        self.data = os.path.join(disk if self.disks else self.work, "data")
        self.trash = os.path.join(self.home, ".local/share/Trash")
        if self.computers:
            # "local" is A's folder, the other side B's shared folder.
            self.local = os.path.join(disk, "folderA")
            disk_b = self.disk("diskB")
            self.phone_dir = os.path.join(disk_b, "folderB")
            self.home_b = os.path.join(disk_b, "homeB")
            self.data_b = os.path.join(disk_b if self.disks else self.work, "dataB")
            self.trashes = [self.trash, os.path.join(self.home_b, ".local/share/Trash")]
            self.deleted = None
            dirs = (self.local, self.phone_dir, self.home, self.home_b, self.data, self.data_b)
        else:
            self.local = os.path.join(disk, "local")
            self.phone_dir = os.path.join(self.phone_root, "Docs")
            self.trashes = [self.trash]
            self.deleted = os.path.join(self.phone_state, "Recently Deleted")
            dirs = (self.phone_dir, self.phone_state, self.local, self.home, self.data)
        for d in dirs:
            os.makedirs(d, exist_ok=True)
        self.versions = {}  # sha256 -> (lineage, version)
        self.owed = {}  # sha256 -> description, versions that must survive
        self.next_lineage = 1
        self.next_version = 1
        self.figures = dict(rounds=0, kills=0, interruptions=0, checked=0, lost=0,
                            corrupted=0, stray=0, bad_bases=0, converged=0,
                            not_converged=0, edits=0, same_size_edits=0,
                            not_ended=0, silent=0, reported=0, kept=0, full_runs=0, failed_copies=0,
                            held=0, unsaved=0)
        self.problems = []
        self.phone_proc = None
        self.env = dict(os.environ, HOME=self.home,
                        XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        self.env.pop("DISPLAY", None)
        if self.computers:
            self.env_b = dict(self.env, HOME=self.home_b,
                              XDG_DATA_HOME=os.path.join(self.home_b, ".local/share"),
                              XDG_CONFIG_HOME=os.path.join(self.home_b, ".config"))
            self.pair_line = "Pair %s | %s: " % (self.phone_dir, self.local)
        else:
            self.pair_line = "Pair Docs | %s: " % self.local
        self.log_index = 0
        self.started = time.time()
        self.children = []  # every program started, so that none outlives the campaign

    def disk(self, name):
        """The work folder itself, or in the disk-full campaign a small tmpfs
        mounted there (in the campaign's own mount namespace)."""
        point = os.path.join(self.work, name)
        if self.fault != "disk-full":
            return self.work
        os.makedirs(point, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0755" % self.args.disk_mb,
                        "lscampaign", point], check=True)
        self.disks.append((point, os.path.join(point, "filler")))
        return point

    # ---- contents ----
    def content(self, size):
        lineage = self.next_lineage
        self.next_lineage += 1
        return self.version_of(lineage, size)

    def version_of(self, lineage, size):
        version = self.next_version
        self.next_version += 1
        head = (HEADER % (lineage, version)).encode()
        body = random.Random(lineage * 1000003 + version).randbytes(max(0, size - len(head)))
        data = (head + body)[:max(size, HEADER_LEN)]
        digest = hashlib.sha256(data).hexdigest()
        self.versions[digest] = (lineage, version)
        return data, digest

    @staticmethod
    def lineage_of(path):
        try:
            with open(path, "rb") as f:
                head = f.read(HEADER_LEN).decode("ascii", "replace")
            return int(head.split()[1])
        except (OSError, ValueError, IndexError):
            return None

    def size_choice(self):
        r = self.rng.random()
        if r < 0.45:
            return self.rng.randint(HEADER_LEN, 4096)
        if r < 0.80:
            return self.rng.randint(4097, 262144)
        if r < 0.95:
            return self.rng.randint(262145, 2 << 20)
        return self.rng.randint(2 << 20, 12 << 20)

    def write(self, path, data, digest, what):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".campaign-writing"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)  # the user's own save is whole
        self.owed[digest] = what

    # ---- trees ----
    @staticmethod
    def files_below(root, skip_hidden=True):
        out = {}
        if not os.path.isdir(root):
            return out
        for folder, dirs, files in os.walk(root):
            if skip_hidden:
                dirs[:] = [d for d in dirs if not d.startswith(".")]
            for name in files:
                if skip_hidden and name.startswith("."):
                    continue
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                out[os.path.relpath(path, root)] = path
        return out

    @staticmethod
    def digest_of(path):
        h = hashlib.sha256()
        try:
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
        except OSError:
            return None
        return h.hexdigest()

    def side(self, local):
        return self.local if local else self.phone_dir

    def mutate(self):
        for local in (True, False):
            root = self.side(local)
            files = sorted(self.files_below(root).items())
            deletions = 0
            for _ in range(self.rng.randint(1, 6)):
                r = self.rng.random()
                where = "here" if local else "phone"
                if r < 0.40 and files:  # same-size edit: the crash window's case
                    rel, path = self.rng.choice(files)
                    lineage = self.lineage_of(path)
                    if lineage is None:
                        continue
                    size = os.path.getsize(path)
                    self.disown(path)
                    data, digest = self.version_of(lineage, size)
                    self.write(path, data, digest, "%s same-size edit of %s" % (where, rel))
                    self.figures["same_size_edits"] += 1
                elif r < 0.55 and files:  # edit with another size
                    rel, path = self.rng.choice(files)
                    lineage = self.lineage_of(path)
                    if lineage is None:
                        continue
                    self.disown(path)
                    data, digest = self.version_of(lineage, self.size_choice())
                    self.write(path, data, digest, "%s edit of %s" % (where, rel))
                elif r < 0.80 or not files:  # new file, sometimes in a new folder
                    folder = self.rng.choice(["", "", "f%d" % self.rng.randint(1, 6),
                                              "f%d/g%d" % (self.rng.randint(1, 3),
                                                           self.rng.randint(1, 3))])
                    name = "n%05d-%s.bin" % (self.next_lineage, "h" if local else "p")
                    rel = os.path.join(folder, name) if folder else name
                    data, digest = self.content(self.size_choice())
                    self.write(os.path.join(root, rel), data, digest, "%s new %s" % (where, rel))
                elif r < 0.90:  # rename or move
                    rel, path = self.rng.choice(files)
                    folder = self.rng.choice(["", "f%d" % self.rng.randint(1, 6)])
                    target = os.path.join(root, folder, "m%05d-%s" % (
                        self.rng.randint(0, 99999), os.path.basename(rel)))
                    if not os.path.exists(target):
                        os.makedirs(os.path.dirname(target), exist_ok=True)
                        os.rename(path, target)
                        files = sorted(self.files_below(root).items())
                elif deletions < 2:  # a deletion by the user: that version is given up
                    rel, path = self.rng.choice(files)
                    self.disown(path)
                    os.remove(path)
                    deletions += 1
                    files = sorted(self.files_below(root).items())
                self.figures["edits"] += 1
            # Times that look like a user's saves: now, with milliseconds.
        self.rng.random()

    def disown(self, path):
        """The user replaces or deletes the version a file holds: it need not survive."""
        digest = self.digest_of(path)
        if digest in self.owed:
            # Still owed when the same version is elsewhere and nowhere whole
            # on both sides; the check below finds it there.
            del self.owed[digest]

    # ---- the program ----
    def start_phone(self):
        self.phone_port = free_port()
        self.pairfile = os.path.join(self.work, "link.txt")
        log = open(os.path.join(self.work, "phonesim.log"), "w")
        prefix = []
        if self.ns:
            # The phone in its namespace on the same port as the proxy here.
            self.proxy = fault_link.LinkProxy(self.phone_port, self.ns, self.phone_port)
            prefix = self.ns.prefix()
        self.phone_proc = subprocess.Popen(
            prefix + [self.phonesim, "/root=" + self.phone_root, "/state=" + self.phone_state,
             "/port=%d" % self.phone_port, "/listen=127.0.0.1", "/pairfile=" + self.pairfile],
            stdout=log, stderr=subprocess.STDOUT, env=self.env)

    def log_path(self, tag):
        self.log_index += 1
        path = os.path.join(self.work, "logs", "run%05d%s.log" % (self.log_index, tag))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def start_program(self, extra=(), data=None, env=None, tag="", terminal=False, prefix=()):
        path = self.log_path(tag)
        args = [*prefix, self.program, "/headless", "/data=" + (data or self.data), *extra]
        self.children = [c for c in self.children if c.poll() is None]
        if not terminal:
            log = open(path, "w")
            proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env or self.env)
            self.children.append(proc)
            return proc, path
        # A terminal for the linking prompts; its output copied to the log.
        master, slave = pty.openpty()
        proc = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave,
                                env=env or self.env, start_new_session=True)
        os.close(slave)
        self.children.append(proc)

        def copy():
            with open(path, "wb", buffering=0) as log:
                while True:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    log.write(chunk.replace(b"\r", b""))

        threading.Thread(target=copy, daemon=True).start()
        proc.terminal = master
        return proc, path

    def start_b(self, terminal=False):
        """B, the computer whose folder A pairs with; ready once its server listens."""
        prefix = ()
        if self.ns and not self.proxy:
            # B's server takes the first free port of its range in its
            # namespace: the ports below the proxy's are held there, so that
            # B announces and answers on the proxy's port.
            port = fault_link.proxy_port()
            self.placeholders = []
            for held in range(52611, port):
                s = self.ns.socket()
                s.bind(("127.0.0.1", held))
                s.listen(1)
                self.placeholders.append(s)
            self.proxy = fault_link.LinkProxy(port, self.ns, port)
        if self.ns:
            prefix = self.ns.prefix()
        proc, log = self.start_program(data=self.data_b, env=self.env_b, tag="B",
                                       terminal=terminal, prefix=prefix)
        if not self.wait_line(proc, log, lambda l: l.startswith("Peer server on port "), 60):
            raise SystemExit("crash-campaign: instance B did not start; see " + log)
        if self.proxy and not any(l == "Peer server on port %d" % self.proxy.port
                                  for l in self.lines(log)):
            raise SystemExit("crash-campaign: instance B is not on the proxy's port; see " + log)
        return proc, log

    def wait_line(self, proc, log, pred, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if any(pred(l) for l in self.lines(log)):
                return True
            if proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    @staticmethod
    def lines(path):
        try:
            with open(path, errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def wait_synced(self, proc, log, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if any(l.startswith(self.pair_line + "Synced") for l in self.lines(log)):
                return True
            if proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def link(self):
        if self.computers:
            return self.link_computers()
        proc, log = self.start_program(["/addphone", "/testlink=" + self.pairfile,
                                        "/testpair=Docs|" + self.local])
        ok = self.wait_synced(proc, log, 120)
        proc.send_signal(signal.SIGTERM)
        proc.wait(60)
        if not ok:
            raise SystemExit("crash-campaign: the program did not link and sync the phone "
                             "simulator; see " + log)

    def link_computers(self):
        """As two users would: A asks B by address, both agree on the code."""
        b, log_b = self.start_b(terminal=True)
        port = [l for l in self.lines(log_b) if l.startswith("Peer server on port ")][0].split()[-1]
        a, log_a = self.start_program(["/addcomputer=127.0.0.1:" + port,
                                       "/testpair=%s|%s" % (self.phone_dir, self.local)],
                                      tag="A", terminal=True)
        ok = self.wait_line(b, log_b, lambda l: l.startswith('Type "link"'), 60)
        if ok:
            os.write(b.terminal, b"link\n")
            ok = self.wait_line(a, log_a, lambda l: l.startswith('Type "confirm"'), 60)
        if ok:
            os.write(a.terminal, b"confirm\n")
            ok = self.wait_synced(a, log_a, 120)
        for proc in (a, b):
            self.stop(proc, signal.SIGTERM)
        if not ok:
            raise SystemExit("crash-campaign: the two instances did not link and sync; see "
                             + log_a + " and " + log_b)

    def stop(self, proc, sig):
        if proc.poll() is None:
            proc.send_signal(sig)
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    # ---- checks ----
    def trash_files(self):
        found = {}
        roots = [os.path.join(t, "files") for t in self.trashes]
        if self.deleted:
            roots.append(self.deleted)
        for root in roots:
            for rel, path in self.files_below(root, skip_hidden=False).items():
                found[root + ":" + rel] = path
        return found

    def check(self, when):
        local = self.files_below(self.local)
        phone = self.files_below(self.phone_dir)
        trash = self.trash_files()
        digests = {}
        on_side = {True: set(), False: set()}
        for is_local, files in ((True, local), (False, phone)):
            for rel, path in files.items():
                d = self.digest_of(path)
                if d is None:
                    continue
                digests[d] = path
                on_side[is_local].add(d)
        for path in trash.values():
            d = self.digest_of(path)
            if d is not None:
                digests.setdefault(d, path)
        # Corrupted: a file that holds no version ever written whole.
        for group in (local, phone, trash):
            for path in group.values():
                self.figures["checked"] += 1
                d = self.digest_of(path)
                if d is not None and d not in self.versions:
                    self.figures["corrupted"] += 1
                    self.problems.append("%s: corrupted %s" % (when, path))
        # Lost: a version owed but found nowhere.
        for d, what in list(self.owed.items()):
            self.figures["checked"] += 1
            if d not in digests:
                self.figures["lost"] += 1
                self.problems.append("%s: lost %s (%s)" % (when, what, self.versions.get(d)))
                del self.owed[d]
            elif d in on_side[True] and d in on_side[False]:
                del self.owed[d]  # on both sides: synced, later edits may replace it
        self.check_leftovers(when)
        self.check_bases(when)

    def check_leftovers(self, when):
        for root in (self.local, self.phone_dir):
            for folder, _, files in os.walk(root):
                for name in files:
                    if name.startswith(".lssync-") and not TEMP_NAME.match(name):
                        self.stray(when, os.path.join(folder, name))
                    elif name.endswith(".campaign-writing"):
                        self.stray(when, os.path.join(folder, name))
        for trash in self.trashes:
            self.check_trash(when, trash)
        state = os.path.join(self.data, "state")
        if os.path.isdir(state):
            for name in os.listdir(state):
                if not (name.endswith(".json") or name.endswith(".json.tmp")):
                    self.stray(when, os.path.join(state, name))

    def check_trash(self, when, trash):
        info = os.path.join(trash, "info")
        named = set()
        if os.path.isdir(trash):
            for name in os.listdir(trash):
                if MARKER_NAME.match(name):
                    with open(os.path.join(trash, name), errors="replace") as f:
                        named.add(f.read())
                elif name not in ("files", "info", "directorysizes"):
                    self.stray(when, os.path.join(trash, name))
        if os.path.isdir(info):
            for name in os.listdir(info):
                entry = os.path.join(trash, "files", name[:-len(".trashinfo")])
                if not name.endswith(".trashinfo"):
                    self.stray(when, os.path.join(info, name))
                elif not os.path.lexists(entry) and name[:-len(".trashinfo")] not in named:
                    self.stray(when, os.path.join(info, name))

    def stray(self, when, path):
        self.figures["stray"] += 1
        self.problems.append("%s: left behind %s" % (when, path))

    def check_bases(self, when):
        state = os.path.join(self.data, "state")
        if not os.path.isdir(state):
            return
        for name in os.listdir(state):
            if not name.endswith(".json"):
                continue
            path = os.path.join(state, name)
            try:
                with open(path, "rb") as f:
                    raw = f.read()
                base = json.loads(raw.decode("utf-8"))
                ok = raw.endswith(b"\r\n") and isinstance(base, list) and all(
                    isinstance(e, dict) and list(e.keys()) == BASE_KEYS for e in base)
            except (OSError, ValueError):
                ok = False
            if not ok:
                self.figures["bad_bases"] += 1
                self.problems.append("%s: invalid base file %s" % (when, path))

    def converge(self, when):
        for attempt in (1, 2):
            b = self.start_b()[0] if self.computers else None
            proc, log = self.start_program()
            ok = self.wait_synced(proc, log, 300)
            self.stop(proc, signal.SIGTERM)
            if b:
                self.stop(b, signal.SIGTERM)
            if not ok:
                self.problems.append("%s: clean run did not end synced (%s)" % (when, log))
                continue
            self.check(when + " after a clean run")
            local = {r: self.digest_of(p) for r, p in self.files_below(self.local).items()}
            phone = {r: self.digest_of(p) for r, p in self.files_below(self.phone_dir).items()}
            if local == phone:
                self.figures["converged"] += 1
                return True
        self.figures["not_converged"] += 1
        diff = sorted(set(local.items()) ^ set(phone.items()))[:10]
        self.problems.append("%s: trees differ after clean runs: %s" % (when, diff))
        return False

    # ---- the campaign ----
    def run(self):
        if not self.computers:
            self.start_phone()
            time.sleep(0.5)
        # A first tree on both sides, then the link and a first clean sync.
        for is_local in (True, False):
            for i in range(20):
                folder = ["", "f1", "f2/g1", "f3"][i % 4]
                name = "s%05d-%s.bin" % (self.next_lineage, "h" if is_local else "p")
                rel = os.path.join(folder, name) if folder else name
                data, digest = self.content(self.size_choice())
                self.write(os.path.join(self.side(is_local), rel), data, digest, "first " + rel)
        self.link()
        self.check("after linking")
        self.estimate = 1.0  # seconds a run takes once connected, learnt as it goes
        self.link_bytes = {"up": 65536.0, "down": 1 << 20}  # bytes a whole run moves, learnt
        for n in range(1, self.args.rounds + 1):
            when = "round %d" % n
            if self.fault != "kill":
                self.fault_round(n, when)
                continue
            self.mutate()
            b = self.start_b()[0] if self.computers else None
            proc, log = self.start_program()
            # Between two computers either may die: the one that syncs, the
            # one whose server writes the copies, or both.
            victim = self.rng.random() if b else 0.0
            synced = self.wait_and_kill(proc, log, b if victim >= 0.6 else None,
                                        victim < 0.6 or victim >= 0.85)
            alive = proc.returncode == -signal.SIGKILL or (b and b.returncode == -signal.SIGKILL)
            if b:
                self.stop(b, signal.SIGTERM)
            self.figures["rounds"] += 1
            if alive:
                self.figures["kills"] += 1
                if not synced:
                    self.figures["interruptions"] += 1
            self.check(when)
            if n % self.args.converge_every == 0 or n == self.args.rounds:
                self.converge(when)
            if n % 10 == 0:
                self.progress()
        if self.phone_proc:
            self.stop(self.phone_proc, signal.SIGTERM)

    # ---- the link and the disk failing instead of the program ----
    def fault_round(self, n, when):
        if self.disks:
            self.free_disks()
        self.mutate()
        before = self.snapshot()
        incoming = self.incoming(before) if self.disks else None
        if self.disks:
            self.fill_disks(incoming)
        b = self.start_b()[0] if self.computers else None
        plan = self.plan_link() if self.proxy else None
        proc, log = self.start_program()
        if self.disks:
            self.fill_during(proc, log, incoming)
        ended = self.wait_run(proc, log)
        self.stop(proc, signal.SIGTERM)
        if b:
            self.stop(b, signal.SIGTERM)
        self.figures["rounds"] += 1
        if self.proxy:
            cut = self.proxy.cut_time
            if cut is not None and (ended is None or cut < ended):
                self.figures["interruptions"] += 1
            elif plan is not None and ended is not None:
                # The whole run passed: learn how many bytes a run moves.
                for d in ("up", "down"):
                    self.link_bytes[d] = 0.7 * self.link_bytes[d] + 0.3 * self.proxy.sent[d]
            self.proxy.reset_round()
        if ended is None:
            self.figures["not_ended"] += 1
            self.problems.append("%s: the run did not end (%s)" % (when, log))
        self.figures["failed_copies"] += sum("Could not copy" in l for l in self.lines(log))
        self.figures["held"] += any("Not enough space" in l for l in self.lines(log))
        self.figures["unsaved"] += sum("Could not save what was synced" in l
                                       for l in self.lines(log))
        self.check_reported(when, log)
        self.check_kept(when, before, log)
        self.check(when)
        if n % self.args.converge_every == 0 or n == self.args.rounds:
            if self.disks:
                self.free_disks()
            self.converge(when)
        if n % 10 == 0:
            self.progress()

    def plan_link(self):
        """Where this round's link fails: after a random number of bytes in
        one direction, spread over a whole run (small counts cut the
        handshake and the listings, larger ones the copies); on a slow link,
        in most rounds, and the link throttled and delayed throughout. On a
        full disk it never fails, only carries the copies at 4 to 32 MiB/s."""
        proxy = self.proxy
        if self.fault == "disk-full":
            proxy.set_throttle(self.rng.choice([4, 8, 16, 32]) << 20, 0.0)
            return None
        if self.fault == "slow-link":
            proxy.set_throttle(self.rng.choice([256, 512, 1024, 4096]) * 1024,
                               self.rng.uniform(0.005, 0.08))
            if self.rng.random() < 0.3:
                return None
        direction = self.rng.choice(["up", "down"])
        total = max(4096.0, self.link_bytes[direction])
        if self.rng.random() < 0.3:
            count = int(2 ** self.rng.uniform(0, math.log2(total)))
        else:
            count = self.rng.randint(0, int(total * 1.1))
        r = self.rng.random()
        # A silent link costs the program's socket time-out (a minute per
        # attempt): a few such rounds, the others closed outright.
        kind = "silent" if r < 0.05 else "rst" if r < 0.5 else "fin"
        proxy.arm(direction, count, kind)
        self.figures["silent"] += kind == "silent"
        return (direction, count)

    def wait_run(self, proc, log):
        """The time the run ended (the pair's line told its result), or None
        when it had not ended in time; a link cut must end it within the
        link's own time-outs."""
        start = time.time()
        while proc.poll() is None:
            if any(l.startswith(self.pair_line) for l in self.lines(log)):
                return time.time()
            cut = self.proxy.cut_time if self.proxy else None
            # A cut before the run began ends the attempt; the next cycle's
            # retry is a later run's.
            if cut and any(self.LINK_LOST.match(l) for l in self.lines(log)):
                return time.time()
            now = time.time()
            if now - start > self.args.run_max or (cut and now - cut > self.args.cut_max):
                return None
            time.sleep(0.05)
        return None

    def snapshot(self):
        """Every version on both sides before a run, by side and path."""
        out = {}
        for is_local in (True, False):
            for rel, path in self.files_below(self.side(is_local)).items():
                d = self.digest_of(path)
                if d is not None:
                    out[(is_local, rel)] = d
        return out

    LINK_LOST = re.compile(r"^Device .*: Connection (failed|lost)$")
    COPIED = re.compile(r"^Activity \[[^\]]*\]: Copied (from|to) [^:]*: (.*)$")

    def reported(self, log):
        """(side written, path) of every copy the run reported done."""
        out = []
        for line in self.lines(log):
            m = self.COPIED.match(line)
            if m:
                out.append((m.group(1) == "from", m.group(2)))
        return out

    def check_reported(self, when, log):
        """A copy reported done left the whole version, the source's, there."""
        for local, rel in self.reported(log):
            self.figures["reported"] += 1
            there = self.digest_of(os.path.join(self.side(local), rel))
            source = self.digest_of(os.path.join(self.side(not local), rel))
            if there is None or there not in self.versions or (
                    source is not None and source != there):
                self.figures["corrupted"] += 1
                self.problems.append("%s: reported copied, not whole: %s %s" % (
                    when, "here" if local else "there", rel))

    def check_kept(self, when, before, log):
        """Every version either side held before the run is still on one side
        or in a trash, unless a copy reported done replaced it: a failed
        replace keeps the old version."""
        replaced = set(self.reported(log))
        now = set(self.snapshot().values())
        for path in self.trash_files().values():
            now.add(self.digest_of(path))
        for (local, rel), d in before.items():
            if (local, rel) in replaced:
                continue
            self.figures["kept"] += 1
            if d not in now:
                self.figures["lost"] += 1
                self.problems.append("%s: the version of %s %s before the run is gone" % (
                    when, "here" if local else "there", rel))

    def free_disks(self):
        for _, filler in self.disks:
            for path in (filler, filler + "2"):
                if os.path.exists(path):
                    os.remove(path)

    def incoming(self, before):
        """Bytes the run would write on each disk: the other side's versions
        that this side does not hold."""
        have = {True: set(), False: set()}
        for (is_local, _), d in before.items():
            have[is_local].add(d)
        out = {}
        for point, filler in self.disks:
            local = self.local.startswith(point + os.sep)
            out[point] = sum(os.path.getsize(os.path.join(self.side(not local), rel))
                             for (side, rel), d in before.items()
                             if side != local and d not in have[local]
                             and os.path.exists(os.path.join(self.side(not local), rel)))
        return out

    def fill_disks(self, incoming):
        """Before the run: room for what it needs and the program's reserve,
        so that it starts its copies (now and then less, so that it holds
        them)."""
        for point, filler in self.disks:
            need = incoming[point]
            if self.rng.random() < 0.15:
                room = self.rng.randint(0, SPACE_RESERVE + need)
            else:
                room = SPACE_RESERVE + need + self.rng.randint(1 << 20, 8 << 20)
            st = os.statvfs(point)
            free = st.f_bavail * st.f_frsize
            if free <= room:
                continue
            fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                os.posix_fallocate(fd, os.fstat(fd).st_size, free - room)
            except OSError:
                pass  # full already: as good
            finally:
                os.close(fd)

    def fill_during(self, proc, log, incoming):
        """Fills the disks once the run starts writing there: the room left
        is a random part of what it still has to write, so that copies fail
        at varied points (or, now and then, not at all)."""
        free = lambda point: os.statvfs(point).f_bavail * os.statvfs(point).f_frsize
        start = {point: free(point) for point, _ in self.disks}
        pending = {point for point, _ in self.disks if incoming[point]}
        began = time.time()
        while pending and proc.poll() is None and time.time() - began < self.args.run_max:
            if any(l.startswith(self.pair_line) for l in self.lines(log)):
                return
            for point, filler in self.disks:
                written = start[point] - free(point) if point in pending else 0
                if written <= 0:
                    continue
                pending.discard(point)
                left = max(0, incoming[point] - written)
                if self.rng.random() < 0.1:
                    continue
                # Now and then no room at all: what the program saves after
                # its copies (the base file) meets the full disk too.
                room = 0 if self.rng.random() < 0.25 else self.rng.randint(0, left)
                fd = os.open(filler + "2", os.O_WRONLY | os.O_CREAT, 0o600)
                try:
                    os.posix_fallocate(fd, 0, max(1, free(point) - room))
                    self.figures["full_runs"] += 1
                except OSError:
                    pass  # full already: as good
                finally:
                    os.close(fd)
            time.sleep(0.002)

    def close(self):
        if self.proxy:
            self.proxy.close()
        for s in getattr(self, "placeholders", []):
            s.close()
        if self.ns:
            self.ns.close()
        for point, _ in self.disks:
            subprocess.run(["umount", "-l", point], check=False)

    def wait_and_kill(self, proc, log, other=None, kill_proc=True):
        """Kills the program at a random moment: now and then while it starts
        and connects, mostly at a random point of the run itself (after the
        device line says "Syncing..."), whose length is learnt from the runs
        that ended before their kill. True when the run had ended."""
        start = time.time()
        syncing = None
        if self.rng.random() < 0.1:
            deadline = start + self.rng.uniform(0.01, 0.6)
        else:
            while time.time() - start < 20 and proc.poll() is None:
                if any(l.endswith(": Syncing...") for l in self.lines(log)):
                    syncing = time.time()
                    break
                time.sleep(0.01)
            deadline = (syncing or time.time()) + self.rng.uniform(0.0, self.estimate * 1.2)
        ended = None
        while time.time() < deadline and proc.poll() is None:
            if ended is None and any(l.startswith(self.pair_line) for l in self.lines(log)):
                ended = time.time()
                break
            time.sleep(0.01)
        if ended is not None:
            # Timed from where the kills are aimed from, or the start-up
            # would stretch the estimate and most kills would come too late.
            took = ended - (syncing or start)
            self.estimate = min(self.args.kill_max, 0.7 * self.estimate + 0.3 * took)
        synced = any(l.startswith(self.pair_line) for l in self.lines(log))
        if other is not None and other.poll() is None:
            other.send_signal(signal.SIGKILL)
            other.wait(60)
        if kill_proc and proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
        self.stop(proc, signal.SIGTERM)
        return synced

    def progress(self):
        f = self.figures
        what = ("%d kills (%d during a run)" % (f["kills"], f["interruptions"])
                if self.fault == "kill" else "%d interruptions" % f["interruptions"]
                if self.fault != "disk-full" else "%d filled while writing" % f["full_runs"])
        print("  %d rounds, %s, %d lost, %d corrupted, %d left behind"
              % (f["rounds"], what, f["lost"], f["corrupted"], f["stray"]), flush=True)

    def report(self):
        f = self.figures
        print("%s campaign, %s (seed %d, work folder %s)" % (
            "crash" if self.fault == "kill" else self.fault,
            "two instances" if self.computers else "program and phone simulator",
            self.args.seed, self.work))
        rows = [("rounds", f["rounds"])]
        if self.fault == "kill":
            rows += [("SIGKILLs", f["kills"]),
                     ("interruptions (killed before the run ended)", f["interruptions"])]
        elif self.fault == "disk-full":
            rows += [("runs whose disk was filled while they wrote", f["full_runs"]),
                     ("copies that failed for want of room", f["failed_copies"]),
                     ("runs that held copies, short of room", f["held"]),
                     ("base saves that failed for want of room", f["unsaved"])]
        else:
            rows += [("interruptions (link cut before the run ended)", f["interruptions"]),
                     ("rounds armed to leave the link silent", f["silent"])]
        if self.fault != "kill":
            rows += [("copies reported done, checked whole", f["reported"]),
                     ("earlier versions checked kept", f["kept"]),
                     ("runs that did not end", f["not_ended"])]
        rows += [
            ("edits made (same-size among them)", "%d (%d)" % (f["edits"], f["same_size_edits"])),
            ("file checks", f["checked"]),
            ("files lost", f["lost"]),
            ("files corrupted", f["corrupted"]),
            ("left behind (not removed by the cleanup)", f["stray"]),
            ("invalid base files", f["bad_bases"]),
            ("clean runs converged / not", "%d / %d" % (f["converged"], f["not_converged"])),
            ("run time", "%d min %02d s" % divmod(int(time.time() - self.started), 60)),
        ]
        for what, value in rows:
            print("  %-46s %s" % (what, value))
        for p in self.problems[:40]:
            print("  problem: " + p)
        bad = (f["lost"] or f["corrupted"] or f["stray"] or f["bad_bases"] or f["not_converged"]
               or f["not_ended"])
        return 1 if bad or self.problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rounds", nargs="?", type=int, default=100)
    faults = parser.add_mutually_exclusive_group()
    faults.add_argument("--link-drop", type=int, metavar="ROUNDS",
                        help="the link cut at a random byte instead of a SIGKILL")
    faults.add_argument("--slow-link", type=int, metavar="ROUNDS",
                        help="a throttled, delaying link, cut in most rounds")
    faults.add_argument("--disk-full", type=int, metavar="ROUNDS",
                        help="the pair folders on small tmpfs mounts, filled")
    parser.add_argument("--disk-mb", type=int, default=320, help="size of each tmpfs")
    parser.add_argument("--run-max", type=float, default=300.0,
                        help="seconds a run may take before it counts as not ended")
    parser.add_argument("--cut-max", type=float, default=200.0,
                        help="seconds a run may go on after its link was cut")
    parser.add_argument("--build", default="build")
    parser.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    parser.add_argument("--converge-every", type=int, default=10)
    parser.add_argument("--kill-max", type=float, default=10.0,
                        help="longest part of a run in seconds that a kill aims at")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--mode", choices=["phone", "computers"], default="phone",
                        help="the program and the phone simulator, or two instances")
    args = parser.parse_args()
    args.fault = "kill"
    for fault in ("link_drop", "slow_link", "disk_full"):
        if getattr(args, fault) is not None:
            args.fault = fault.replace("_", "-")
            args.rounds = getattr(args, fault)
    campaign = Campaign(args)
    code = 1

    def interrupted(signum, frame):
        raise KeyboardInterrupt

    # Stopped early (Ctrl+C, or SIGTERM from a job control that ignores
    # SIGINT): the figures so far are still printed.
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    try:
        campaign.run()
    except KeyboardInterrupt:
        campaign.problems.append("stopped early, before round %d ended"
                                 % (campaign.figures["rounds"] + 1))
    except SystemExit as stop:
        # A campaign that could not go on keeps its work folder for its logs.
        campaign.problems.append(str(stop))
    finally:
        for proc in campaign.children + [campaign.phone_proc]:
            if proc and proc.poll() is None:
                campaign.stop(proc, signal.SIGTERM)
        campaign.close()
        code = campaign.report()
        if not args.keep and code == 0:
            shutil.rmtree(campaign.work, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()

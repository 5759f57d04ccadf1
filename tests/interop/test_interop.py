#!/usr/bin/env python3
"""Runs the Python implementation of the link protocol against the C++ one.

  test_interop.py --build BUILD_DIR

Python computer -> larkspan-phonesim (modes 1 and 2, every file operation);
linkprobe (the C++ TLink) -> Python phone (modes 1 and 2) and Python computer
(mode 3); Python computer -> linkprobe's responder (modes 2 and 3). Pair and
recovery codes are compared on both ends, and every JSON payload that crosses
is checked to be in the exact wire text. Loopback only; every child process
and temporary folder is removed at the end.
"""

import argparse
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lsproto as lp  # noqa: E402

HOST = "127.0.0.1"
WAIT = 15.0   # bound of every wait for a child or a connection


class Check:
    def __init__(self):
        self.passed = 0
        self.failures = []

    def eq(self, what, got, want):
        if got == want:
            self.passed += 1
        else:
            self.failures.append("%s: got %r, want %r" % (what, got, want))

    def true(self, what, cond):
        self.eq(what, bool(cond), True)


CHECK = Check()


class WireLink(lp.Link):
    """A Link that also checks that every JSON payload received is in the
    exact wire text (compact, ordered, ASCII, escaped slash)."""

    received = []

    def receive_message(self):
        kind, payload = super().receive_message()
        WireLink.received.append((kind, payload))
        if kind in (lp.T_HELLO, lp.T_WELCOME, lp.T_REQUEST, lp.T_ANSWER):
            text = payload.decode("ascii", "replace")
            parsed = json.loads(text, object_pairs_hook=dict)
            CHECK.eq("wire text of a type %d payload" % kind, text, lp.json_text(parsed))
        return kind, payload


# ------------------------------------------------------------------ children

class Child:
    """A child process whose stdout lines are read on a thread."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self):
        try:
            return self.lines.get(timeout=WAIT)
        except queue.Empty:
            raise AssertionError("child %s said nothing within %ss" % (self.proc.args[0], WAIT))

    def rest(self):
        """The JSON lines still to come, up to the child's end."""
        lines = []
        while (line := self.line()) is not None:
            if line.startswith("{"):
                lines.append(json.loads(line))
        return lines

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()


def run_probe(probe, steps, expect_ok=True):
    """Runs linkprobe to its end and gives its JSON lines."""
    done = subprocess.run([probe] + steps, capture_output=True, text=True, timeout=WAIT * 2)
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    for line in lines if expect_ok else []:
        text = json.dumps(line)
        CHECK.true("linkprobe step %s succeeded (%s; %s)" % (line["step"], text,
                                                            done.stderr.strip()),
                   line.get("ok"))
    return lines


def by_step(lines, step):
    return [line for line in lines if line["step"] == step]


# ------------------------------------------------------------------ Python ends

class PythonPeer:
    """A Python responder on 127.0.0.1 that serves one connection per call."""

    def __init__(self, responder, root=None):
        self.responder = responder
        self.files = lp.PhoneFiles(root) if root else None
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(1)
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.result = None
        self.thread = None

    def serve_one(self):
        def run():
            try:
                sock, _ = self.listener.accept()
                link = WireLink(sock, WAIT)
                self.result = self.responder.handshake(link)
                if self.result and self.files:
                    self.files.serve(link)
                elif self.result:
                    link.receive_json()   # the "bye"
                link.close()
            except Exception as error:  # reported by the checks on result
                self.result = error
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join(WAIT)
        CHECK.true("Python responder finished", not self.thread.is_alive())

    def close(self):
        self.listener.close()


# ------------------------------------------------------------------ scenarios

def operations(link, tag):
    """tree/read/write/mkdir/move/delete through the Python requester."""
    data = os.urandom(2 * lp.PART + 1234)   # three data parts
    ans = link.request({"op": "mkdir", "path": tag + "/Sub"})
    CHECK.true(tag + " mkdir ok", ans.get("ok") is True and isinstance(ans.get("i"), int))
    first, final = link.upload(tag + "/Sub/a b ë.bin", data, 1700000000123)
    CHECK.eq(tag + " write ready", (first.get("ready"), first.get("offset")), (True, 0))
    CHECK.true(tag + " write ok", final and final.get("ok") is True)
    CHECK.eq(tag + " write m", final and final.get("m"), 1700000000123)
    ans, got = link.download(tag + "/Sub/a b ë.bin")
    CHECK.eq(tag + " read size", ans.get("size"), len(data))
    CHECK.true(tag + " read bytes", got == data)
    ans, got = link.download(tag + "/Sub/a b ë.bin", 1000)
    CHECK.true(tag + " read from an offset", got == data[1000:] and "error" not in ans)
    tree = link.request({"op": "tree", "path": tag})
    paths = {item["p"]: item for item in tree.get("items", [])}
    CHECK.eq(tag + " tree paths", sorted(paths), ["Sub", "Sub/a b ë.bin"])
    CHECK.eq(tag + " tree file", (paths["Sub/a b ë.bin"]["s"], paths["Sub/a b ë.bin"]["d"]),
             (len(data), False))
    ans = link.request({"op": "move", "path": tag + "/Sub/a b ë.bin", "to": tag + "/moved.bin"})
    CHECK.true(tag + " move ok", ans.get("ok") is True)
    ans = link.request({"op": "move", "path": tag + "/Sub", "to": tag + "/moved.bin"})
    CHECK.eq(tag + " move onto an existing file", ans.get("error"), "exists")
    ans = link.request({"op": "delete", "path": tag + "/moved.bin"})
    CHECK.true(tag + " delete ok", ans.get("ok") is True)
    ans, _ = link.download(tag + "/moved.bin")
    CHECK.eq(tag + " read of a deleted file", ans.get("error"), "notFound")
    ans = link.request({"op": "tree", "path": "../outside"})
    CHECK.eq(tag + " path escaping the root", ans.get("error"), "badPath")


def raw_first(port, frame):
    """Sends a first frame as given and gives the reply frame."""
    link = WireLink.connect(HOST, port, WAIT)
    try:
        link.send_frame(frame)
        return link.receive_frame(lp.FIRST_MAX)
    except lp.LinkError as error:
        return error.word
    finally:
        link.close()


def phone_edges(init, port, phone_key):
    """Offsets, large parts and a resumed write against the phone simulator."""
    link = WireLink.connect(HOST, port, WAIT)
    init.handshake(link, lp.MODE_KNOWN, known_peer=phone_key)
    data = os.urandom(3 * lp.PART + 5)
    first, final = link.upload("Known/big.bin", data, 1650000000000, part=2 * lp.PART + 1)
    CHECK.true("phonesim takes data parts above 1 MiB", final and final.get("ok") is True)
    ans, got = link.download("Known/big.bin", len(data) + 5)
    CHECK.eq("phonesim read past the end: header, no data, end marker",
             (ans.get("size"), got), (len(data), b""))
    _, got = link.download("Known/big.bin", -7)
    CHECK.true("phonesim read with a negative offset sends the whole file", got == data)
    first, final = link.upload("Known/zero.bin", b"", 0)
    CHECK.true("phonesim write of 0 bytes", first.get("ready") is True and final.get("ok"))
    # A write that breaks after two parts, then resumed on a new link.
    first, final = link.upload("Known/resume.bin", data, 1660000000000, stop_after=2 * lp.PART)
    CHECK.eq("broken write has no final answer", final, None)
    link = WireLink.connect(HOST, port, WAIT)
    init.handshake(link, lp.MODE_KNOWN, known_peer=phone_key)
    first, final = link.upload("Known/resume.bin", data, 1660000000000)
    CHECK.true("phonesim resume offset is within what was sent (%r)" % first.get("offset"),
               0 <= first.get("offset", -1) <= 2 * lp.PART)
    CHECK.true("resumed write completes", final and final.get("ok") is True)
    ans, got = link.download("Known/resume.bin")
    CHECK.true("resumed file is whole", got == data)
    link.bye()
    # Mode 3 is for computers; a phone refuses it, and any other version (the
    # committed form of mode 3 included).
    eph = lp.Key().public()
    own = lp.sha256(init.own.public())
    CHECK.eq("phonesim refuses mode 3",
             raw_first(port, lp.first_frame(3, own, eph, version=lp.VERSION)), lp.reply_frame(3))
    CHECK.eq("phonesim refuses the committed mode 3 as another version",
             raw_first(port, lp.first_frame(3, own, eph)), lp.reply_frame(2))
    CHECK.eq("phonesim refuses version 2",
             raw_first(port, lp.first_frame(2, own, eph, version=2)), lp.reply_frame(2))


def python_computer_vs_phonesim(build, tmp):
    root, state = os.path.join(tmp, "phone-root"), os.path.join(tmp, "phone-state")
    os.makedirs(os.path.join(root, "QR"))
    os.makedirs(os.path.join(root, "Known"))
    os.makedirs(state)
    computer, secret = lp.Key(), os.urandom(32)
    address = lp.pair_address(computer.public(), secret, "Büro PC/2")
    phone = Child([os.path.join(build, "tools", "phonesim", "larkspan-phonesim"),
                   "/root=" + root, "/state=" + state, "/listen=" + HOST, "/pair=" + address])
    try:
        facts = dict(phone.line().split(" ", 1) for _ in range(3))
        CHECK.eq("phonesim advertises the pairing token", facts.get("token"),
                 lp.pair_token(secret))
        port = int(facts["port"])
        # The secret alone does not link: the address names one computer.
        link = WireLink.connect(HOST, port, WAIT)
        try:
            status, _ = lp.Initiator(lp.Key(), "Other").handshake(link, lp.MODE_QR,
                                                                  qr_secret=secret)
        except lp.LinkError:
            status = "failed"
        CHECK.true("phonesim refuses another computer in mode 1 (%r)" % status, status != 0)
        link.close()
        # Mode 1: the QR secret binds the session.
        link = WireLink.connect(HOST, port, WAIT)
        init = lp.Initiator(computer, "Büro PC/2")
        status, welcome = init.handshake(link, lp.MODE_QR, qr_secret=secret)
        CHECK.eq("mode 1 handshake with phonesim", status, 0)
        phone_key = lp.unb64(welcome["key"])
        CHECK.eq("phonesim id is the hash of its welcome key", facts["id"],
                 lp.identity(phone_key))
        CHECK.eq("phonesim welcome fields in order", list(welcome)[:5],
                 ["name", "key", "model", "app", "port"])
        operations(link, "QR")
        link.bye()
        # Mode 2: the phone now knows this computer.
        link = WireLink.connect(HOST, port, WAIT)
        status, _ = init.handshake(link, lp.MODE_KNOWN, known_peer=phone_key)
        CHECK.eq("mode 2 handshake with phonesim", status, 0)
        operations(link, "Known")
        link.bye()
        phone_edges(init, port, phone_key)
        # A computer the phone does not know is refused with code 3.
        link = WireLink.connect(HOST, port, WAIT)
        status, _ = lp.Initiator(lp.Key(), "Stranger").handshake(
            link, lp.MODE_KNOWN, known_peer=phone_key)
        CHECK.eq("phonesim refuses an unknown computer", status, 3)
        link.close()
        # The wrong QR secret: a second mode-1 link is not accepted either.
        link = WireLink.connect(HOST, port, WAIT)
        try:
            status, _ = init.handshake(link, lp.MODE_QR, qr_secret=os.urandom(32))
        except lp.LinkError:
            status = "failed"
        CHECK.true("a second QR link with another secret fails", status != 0)
        link.close()
    finally:
        phone.stop()


def phonesim_welcome_and_refusal(build, tmp):
    """A phone that asks for a folder passcode reset, and a locked phone."""
    computer = lp.Key()
    for n, extra in enumerate((["/recoveryfolder"], ["/refuse=4"])):
        root, state = os.path.join(tmp, "r%d" % n), os.path.join(tmp, "s%d" % n)
        os.makedirs(root)
        os.makedirs(state)
        phone_key = lp.Key()   # the simulator keeps its key as 32 raw bytes
        with open(os.path.join(state, "phone.key"), "wb") as f:
            f.write(phone_key.private())
        phone = Child([os.path.join(build, "tools", "phonesim", "larkspan-phonesim"),
                       "/root=" + root, "/state=" + state, "/listen=" + HOST,
                       "/computer=" + lp.b64(computer.public())] + extra)
        try:
            facts = dict(phone.line().split(" ", 1) for _ in range(2))
            link = WireLink.connect(HOST, int(facts["port"]), WAIT)
            CHECK.eq("phonesim id from its stored key", facts["id"],
                     lp.identity(phone_key.public()))
            status, welcome = lp.Initiator(computer, "PC").handshake(
                link, lp.MODE_KNOWN, known_peer=phone_key.public())
            if extra == ["/refuse=4"]:
                CHECK.eq("locked phonesim refuses with 4", status, 4)
            else:
                CHECK.eq("phonesim recovery welcome", (status, welcome.get("recovery"),
                         welcome.get("recoveryTarget")), (0, True, "folder"))
            link.close()
        finally:
            phone.stop()


def cpp_computer_vs_python_phone(probe, tmp):
    root = os.path.join(tmp, "py-phone")
    os.makedirs(os.path.join(root, "Docs"))
    phone_key, computer, secret = lp.Key(), lp.Key(), os.urandom(32)
    responder = lp.Responder(phone_key, {"name": "Py Phone", "model": "iPhone15,2",
                                         "app": "2.5", "port": 52611, "recovery": True,
                                         "recoveryTarget": "folder"},
                             qr=(secret, computer.public()))
    peer = PythonPeer(responder, root)
    local = os.path.join(tmp, "local.bin")
    data = os.urandom(lp.PART + 77)
    with open(local, "wb") as f:
        f.write(data)
    fetched = os.path.join(tmp, "fetched.bin")
    key_b64 = lp.b64(computer.private())
    try:
        for mode, value in (("qr", lp.b64(secret)), ("known", lp.b64(phone_key.public()))):
            WireLink.received = []
            peer.serve_one()
            lines = run_probe(probe, [
                "key", key_b64, "name", "Zoë/PC", "connect", HOST, str(peer.port),
                "handshake", mode, value,
                "request", '{"op":"mkdir","path":"Docs/%s"}' % mode,
                "upload", "Docs/%s/up.bin" % mode, local, str(len(data)), "1600000000000",
                "download", "Docs/%s/up.bin" % mode, fetched, "0",
                "request", '{"op":"tree","path":"Docs"}',
                "request", '{"op":"move","path":"Docs/%s/up.bin","to":"Docs/%s/x.bin"}'
                % (mode, mode),
                "request", '{"op":"delete","path":"Docs/%s"}' % mode,
                "bye"])
            peer.join()
            CHECK.eq("Python phone accepted the C++ %s handshake" % mode, peer.result, True)
            hs = by_step(lines, "handshake")
            welcome = hs[0]["welcome"] if hs else {}
            CHECK.eq("C++ %s recovery code equals the phone's" % mode,
                     welcome.get("recoveryCode"), responder.recovery)
            CHECK.eq("C++ %s read the welcome" % mode,
                     (welcome.get("name"), welcome.get("app"), welcome.get("port"),
                      welcome.get("recovery"), welcome.get("recoveryFolder")),
                     ("Py Phone", "2.5", 52611, True, True))
            hello = WireLink.received[0] if WireLink.received else (0, b"")
            CHECK.eq("C++ %s hello bytes" % mode, hello, (lp.T_HELLO, lp.json_text(
                {"name": "Zoë/PC", "key": lp.b64(computer.public()), "model": "Linux",
                 "port": 0}).encode()))
            with open(fetched, "rb") as f:
                CHECK.true("C++ %s upload then download round trip" % mode, f.read() == data)
            CHECK.eq("C++ %s operations seen by the phone" % mode, peer.files.ops[-7:],
                     ["mkdir", "write", "read", "tree", "move", "delete", "bye"])
            requests = [p for k, p in WireLink.received if k == lp.T_REQUEST]
            CHECK.eq("C++ %s read request bytes" % mode, requests[2] if len(requests) > 2
                     else b"", ('{"op":"read","path":"Docs\\/%s\\/up.bin","offset":0}'
                                % mode).encode())
            CHECK.eq("C++ %s write request bytes" % mode, requests[1] if len(requests) > 1
                     else b"", ('{"op":"write","path":"Docs\\/%s\\/up.bin","size":%d,'
                                '"m":1600000000000,"resume":true}' % (mode, len(data))).encode())
            tree = by_step(lines, "request")
            CHECK.true("C++ %s tree answer" % mode, len(tree) > 1 and any(
                i["p"] == "%s/up.bin" % mode for i in tree[1]["answer"]["items"]))
            parts = [len(p) for k, p in WireLink.received if k == lp.T_DATA]
            CHECK.eq("C++ %s data parts of 1 MiB" % mode, parts, [lp.PART, 77])
            responder.qr = None   # one QR link only, as a phone
    finally:
        peer.close()


def cpp_computer_edges(probe, tmp):
    """Refusals, a new phone key, a loosely written welcome and resumed uploads."""
    computer = lp.Key()
    key_b64 = lp.b64(computer.private())
    known = {lp.sha256(computer.public()): computer.public()}
    for code, want in ((1, 1), (4, 4), (9, -1)):
        peer = PythonPeer(lp.Responder(lp.Key(), {}, known=known, refuse=code))
        try:
            peer.serve_one()
            lines = run_probe(probe, ["key", key_b64, "connect", HOST, str(peer.port),
                                      "handshake", "known", lp.b64(lp.Key().public())],
                              expect_ok=False)
            peer.join()
            CHECK.eq("C++ handshake status for reply code %d" % code,
                     by_step(lines, "handshake")[0]["status"], want)
        finally:
            peer.close()
    # Mode 2 towards a phone that has a new key.
    peer = PythonPeer(lp.Responder(lp.Key(), {}, known=known))
    try:
        peer.serve_one()
        lines = run_probe(probe, ["key", key_b64, "connect", HOST, str(peer.port),
                                  "handshake", "known", lp.b64(lp.Key().public())],
                          expect_ok=False)
        peer.join()
        hs = by_step(lines, "handshake")[0]
        CHECK.eq("C++ against a new phone key", (hs["status"], hs["error"]),
                 (-2, "another iPhone"))
    finally:
        peer.close()
    # A phone that writes its JSON spaced and in raw UTF-8; answers resume uploads.
    root = os.path.join(tmp, "py-phone-2")
    os.makedirs(root)
    phone_key = lp.Key()
    responder = lp.Responder(phone_key, {"name": "Téléphone/1", "port": 5}, known=known,
                             loose_json=True)
    peer = PythonPeer(responder, root)
    peer.files.part = 2 * lp.PART + 3
    data = os.urandom(3 * lp.PART)
    local = os.path.join(tmp, "edge.bin")
    with open(local, "wb") as f:
        f.write(data)
    peer.files.held = {"held.bin": data[:1000], "over.bin": data + b"xx"}
    try:
        WireLink.received = []
        peer.serve_one()
        lines = run_probe(probe, [
            "key", key_b64, "connect", HOST, str(peer.port),
            "handshake", "known", lp.b64(phone_key.public()),
            "upload", "held.bin", local, str(len(data)), "5",
            "upload", "over.bin", local, str(len(data)), "6",
            "download", "held.bin", os.path.join(tmp, "edge-back.bin"), "0", "bye"])
        peer.join()
        welcome = by_step(lines, "handshake")[0].get("welcome", {})
        CHECK.eq("C++ reads a loosely written welcome", welcome.get("name"), "Téléphone/1")
        ups = by_step(lines, "upload")
        CHECK.eq("C++ upload resumed at 1000 counts every byte",
                 [u.get("bytes") for u in ups], [len(data), len(data)])
        for name in ("held.bin", "over.bin"):
            with open(os.path.join(root, name), "rb") as f:
                CHECK.true("resumed upload %s is whole on the phone" % name, f.read() == data)
        writes = [p for k, p in WireLink.received if k == lp.T_DATA]
        CHECK.eq("C++ sent only the missing bytes", [len(p) for p in writes],
                 [lp.PART, lp.PART, lp.PART - 1000])
        with open(os.path.join(tmp, "edge-back.bin"), "rb") as f:
            CHECK.true("C++ download of parts above 1 MiB", f.read() == data)
    finally:
        peer.close()


def code_pairing_cpp_initiator(probe):
    computer = lp.Key()
    responder = lp.Responder(computer, {"name": "Py Computer", "port": 52612},
                             accept_code=True, computer=True)
    peer = PythonPeer(responder)
    try:
        WireLink.received = []
        peer.serve_one()
        lines = run_probe(probe, ["name", "Probe PC", "connect", HOST, str(peer.port),
                                  "pair-start", "pair-finish", "bye"])
        peer.join()
        CHECK.eq("Python computer accepted C++ code pairing", peer.result, True)
        start = by_step(lines, "pair-start")
        CHECK.eq("pair code, C++ initiator vs Python responder",
                 start[0].get("code") if start else None, responder.code)
        finish = by_step(lines, "pair-finish")
        welcome = finish[0]["welcome"] if finish else {}
        CHECK.eq("C++ PairFinish read the welcome", (welcome.get("name"), welcome.get("port"),
                 welcome.get("model"), welcome.get("app")),
                 ("Py Computer", 52612, "Linux", "1.0"))
        CHECK.eq("C++ PairFinish hello name", lp._str(responder.hello, "name"), "Probe PC")
    finally:
        peer.close()
    # A responder whose user declines: PairFinish reports "declined".
    responder = lp.Responder(lp.Key(), {"name": "No"}, accept_code=False, computer=True)
    peer = PythonPeer(responder)
    try:
        peer.serve_one()
        done = subprocess.run([probe, "connect", HOST, str(peer.port), "pair-start",
                               "pair-finish"], capture_output=True, text=True, timeout=WAIT)
        peer.join()
        last = json.loads(done.stdout.splitlines()[-1])
        CHECK.eq("declined code pairing", (last["step"], last["error"]),
                 ("pair-finish", "declined"))
    finally:
        peer.close()
    # A computer of the earlier form speaks version 1 alone: it refuses the
    # committed form with code 2, which the C++ initiator returns as its status.
    responder = lp.Responder(lp.Key(), {"name": "Old"}, accept_code=True, computer=True,
                             one_version=True)
    peer = PythonPeer(responder)
    try:
        peer.serve_one()
        lines = run_probe(probe, ["connect", HOST, str(peer.port), "pair-start"],
                          expect_ok=False)
        peer.join()
        start = by_step(lines, "pair-start")
        CHECK.eq("C++ code pairing against a computer of the earlier form",
                 (start[0].get("ok"), start[0].get("status")) if start else None, (False, 2))
    finally:
        peer.close()


def python_initiator_vs_cpp_responder(probe):
    # Mode 3: pair code shown by both ends.
    init = lp.Initiator(lp.Key(), "Py Initiator", port=52620)
    server = Child([probe, "name", "Probe Server", "serve", "0"])
    try:
        port = json.loads(server.line())  # identity
        port = json.loads(server.line())["port"]
        link = WireLink.connect(HOST, port, WAIT)
        CHECK.eq("Python pair start against C++ responder", init.pair_start(link), 0)
        welcome = init.pair_finish(link, WAIT)
        link.bye()
        lines = server.rest()
        accept, hello = by_step(lines, "accept")[0], by_step(lines, "hello")[0]
        CHECK.eq("pair code, Python initiator vs C++ responder", accept.get("code"), init.code)
        CHECK.eq("C++ responder read the hello", (hello.get("name"), hello.get("port"),
                 hello.get("model")), ("Py Initiator", 52620, "Linux"))
        CHECK.eq("C++ responder's welcome fields in order", list(welcome),
                 ["name", "model", "app", "key", "port"])
        seen = by_step(lines, "received")
        CHECK.eq("C++ responder saw bye", [(x.get("op"), x.get("type")) for x in seen],
                 [("bye", 3)])
    finally:
        server.stop()
    # Mode 3 commits first: a reveal of another key than committed ends the attempt.
    server = Child([probe, "name", "Probe Server", "serve", "0"])
    try:
        json.loads(server.line())
        port = json.loads(server.line())["port"]
        link = WireLink.connect(HOST, port, WAIT)
        own_hash, eph = lp.sha256(lp.Key().public()), lp.Key().public()
        link.send_frame(lp.first_frame(lp.MODE_CODE, own_hash, lp.commitment(eph, own_hash)))
        reply = link.receive_frame(lp.FIRST_MAX)
        CHECK.eq("C++ responder answers a mode 3 commitment", reply[:6], lp.MAGIC + b"\x01\x00")
        link.send_frame(lp.first_frame(lp.MODE_CODE, own_hash, lp.Key().public()))
        accept = by_step(server.rest(), "accept")
        CHECK.eq("C++ responder refuses a reveal that breaks the commitment",
                 [(a.get("ok"), a.get("error")) for a in accept], [(False, "bad reveal")])
        link.close()
    finally:
        server.stop()
    # Mode 3 of the earlier form (version 1, committed or not) is another version.
    server = Child([probe, "name", "Probe Server", "serve", "0"])
    try:
        json.loads(server.line())
        port = json.loads(server.line())["port"]
        own_hash, eph = lp.sha256(lp.Key().public()), lp.Key().public()
        CHECK.eq("C++ responder refuses mode 3 in version 1 with code 2",
                 raw_first(port, lp.first_frame(lp.MODE_CODE, own_hash, eph, version=lp.VERSION)),
                 lp.reply_frame(2))
        first = by_step(server.rest(), "first")
        CHECK.eq("C++ responder reports the refusal", [f.get("status") for f in first], [2])
    finally:
        server.stop()
    # Mode 2 against a responder that knows this initiator: recovery codes agree.
    responder_key = lp.Key()
    server = Child([probe, "key", lp.b64(responder_key.private()), "known",
                    lp.b64(init.own.public()), "serve", "0"])
    try:
        for _ in range(2):
            line = json.loads(server.line())
        port = json.loads(server.line())["port"]
        link = WireLink.connect(HOST, port, WAIT)
        status, _ = init.handshake(link, lp.MODE_KNOWN, known_peer=responder_key.public())
        CHECK.eq("Python mode 2 against C++ responder", status, 0)
        request = link.request({"op": "frobnicate"})
        CHECK.eq("C++ responder answered", request, {"error": "unknownOp",
                                                     "message": "frobnicate"})
        link.bye()
        accept = by_step(server.rest(), "accept")[0]
        CHECK.eq("recovery code, Python initiator vs C++ responder",
                 accept.get("recoveryCode"), init.recovery)
    finally:
        server.stop()
    # A stranger in mode 2 is refused with code 3.
    server = Child([probe, "known", lp.b64(lp.Key().public()), "serve", "0"])
    try:
        json.loads(server.line())
        port = json.loads(server.line())["port"]
        link = WireLink.connect(HOST, port, WAIT)
        status, _ = lp.Initiator(lp.Key(), "x").handshake(link, lp.MODE_KNOWN,
                                                          known_peer=lp.Key().public())
        CHECK.true("C++ responder refuses a stranger (-2 or 3)", status in (3, -2))
        link.close()
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = os.path.abspath(parser.parse_args().build)
    probe = os.path.join(build, "linkprobe")
    started = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="ls-interop-")
    scenarios = [("Python computer vs larkspan-phonesim",
                  lambda: python_computer_vs_phonesim(build, tmp)),
                 ("phonesim welcome and refusal", lambda: phonesim_welcome_and_refusal(build, tmp)),
                 ("C++ TLink vs Python phone", lambda: cpp_computer_vs_python_phone(probe, tmp)),
                 ("C++ TLink edge cases", lambda: cpp_computer_edges(probe, tmp)),
                 ("C++ code pairing vs Python computer", lambda: code_pairing_cpp_initiator(probe)),
                 ("Python initiator vs C++ responder",
                  lambda: python_initiator_vs_cpp_responder(probe))]
    try:
        for title, scenario in scenarios:
            before = len(CHECK.failures)
            try:
                scenario()
            except Exception:
                CHECK.failures.append("%s raised:\n%s" % (title, traceback.format_exc()))
            print("%-40s %s" % (title, "ok" if len(CHECK.failures) == before else "FAILED"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for failure in CHECK.failures:
        print("FAIL " + failure)
    verdict = "PASSED" if not CHECK.failures else "FAILED"
    print("interop_link %s: %d checks passed, %d failed, %.1f s" % (
        verdict, CHECK.passed, len(CHECK.failures), time.monotonic() - started))
    return 0 if not CHECK.failures else 1


if __name__ == "__main__":
    sys.exit(main())

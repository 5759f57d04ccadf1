"""An independent implementation of the Larkspan link protocol.

Written from the protocol description alone, so that the C++ link can be
checked against a second reading of it: frames, sealed messages with one
counter per direction, the handshake in the QR, known and code modes (both
ends), the session material, pair and recovery codes, the QR pairing address
and token, JSON requests and answers in the exact wire text, and the streamed
file parts of "read" and "write".
"""

import hashlib
import hmac
import json
import os
import socket
import struct
import time

from cryptography.hazmat.primitives.asymmetric.x25519 import (
    X25519PrivateKey, X25519PublicKey)
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization

LINK_LABEL = b"LarkspanLinkV1"          # 14 bytes
PAIR_SALT = b"LarkspanPairingV1"        # 17 bytes
RECOVERY_LABEL = b"LarkspanRecoveryV1"  # 18 bytes
COMMIT_LABEL = b"LarkspanCommitV1"      # 16 bytes
assert len(LINK_LABEL) == 14 and len(PAIR_SALT) == 17
assert len(RECOVERY_LABEL) == 18 and len(COMMIT_LABEL) == 16

MAGIC = b"LSPC"
VERSION = 1             # modes 1 and 2, and every reply frame
CODE_VERSION = 2        # mode 3 in its committed form (commitment, then reveal)
MODE_QR, MODE_KNOWN, MODE_CODE = 1, 2, 3

T_HELLO, T_WELCOME, T_REQUEST, T_ANSWER, T_DATA, T_END = 1, 2, 3, 4, 5, 6

FIRST_MAX = 128
MESSAGE_MAX = 67108864
PART = 1048576
MODEL = "Linux"


class LinkError(Exception):
    """A failure of the link; the word says which."""

    def __init__(self, word):
        super().__init__(word)
        self.word = word


# ---------------------------------------------------------------- codecs

def json_text(value):
    """The exact wire text: compact, ordered, ASCII-only, '/' escaped."""
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "null"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return _json_string(value)
    if isinstance(value, dict):
        return "{" + ",".join(_json_string(k) + ":" + json_text(v)
                              for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(json_text(v) for v in value) + "]"
    raise TypeError("no wire form for %r" % (value,))


_SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "/": "\\/", "\b": "\\b",
                  "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}


def _json_string(text):
    out = ['"']
    units = text.encode("utf-16-le", "surrogatepass")
    for i in range(0, len(units), 2):
        unit = units[i] | (units[i + 1] << 8)
        ch = chr(unit) if unit < 0xD800 or unit > 0xDFFF else None
        if ch is not None and ch in _SHORT_ESCAPES:
            out.append(_SHORT_ESCAPES[ch])
        elif unit < 0x20 or unit > 0x7F:
            out.append("\\u%04X" % unit)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


_B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def b64(data, url_safe=False):
    out = []
    for i in range(0, len(data), 3):
        group = data[i:i + 3]
        n = int.from_bytes(group + b"\0" * (3 - len(group)), "big")
        chars = [_B64[(n >> s) & 63] for s in (18, 12, 6, 0)]
        out.extend(chars[:len(group) + 1])
        if not url_safe and len(group) < 3:
            out.append("=" * (3 - len(group)))
    text = "".join(out)
    if url_safe:
        text = text.replace("+", "-").replace("/", "_")
    return text


def unb64(text):
    """Lenient decoder of both variants; never fails."""
    acc, bits, out = 0, 0, bytearray()
    for ch in text:
        if ch == "-":
            ch = "+"
        elif ch == "_":
            ch = "/"
        if ord(ch) == 0 or ord(ch) >= 128 or ch not in _B64:
            continue
        acc = (acc << 6) | _B64.index(ch)
        bits += 6
        if bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 0xFF)
    return bytes(out)


def url_encode(text):
    safe = (b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
            b"0123456789-._")
    return "".join(chr(b) if b in safe else "%%%02X" % b
                   for b in text.encode("utf-8"))


def sha256(data):
    return hashlib.sha256(data).digest()


def hkdf(ikm, salt, info, length):
    """HKDF-SHA-256 written out, so the derivation does not lean on a library."""
    if not salt:
        salt = b"\0" * 32
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


# ---------------------------------------------------------------- keys

class Key:
    """An X25519 key pair in RFC 7748 byte forms."""

    def __init__(self, private=None):
        if private is None:
            self._key = X25519PrivateKey.generate()
        else:
            if len(private) != 32:
                raise ValueError("a private key has 32 bytes")
            clamped = bytearray(private)
            clamped[0] &= 0xF8
            clamped[31] = (clamped[31] & 0x3F) | 0x40
            self._key = X25519PrivateKey.from_private_bytes(bytes(clamped))

    def public(self):
        return self._key.public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw)

    def private(self):
        return self._key.private_bytes(
            serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
            serialization.NoEncryption())

    def agree(self, peer_public):
        if len(peer_public) != 32:
            return b""
        try:
            return self._key.exchange(X25519PublicKey.from_public_bytes(peer_public))
        except Exception:  # an all-zero result is refused by the library
            return b""


def identity(public):
    """The device identity: lower-case hex SHA-256 of the public key."""
    return sha256(public).hex()


# ---------------------------------------------------------------- derivation

def derive_session(eph_secret, second, mode, init_eph, resp_eph,
                   init_hash, resp_hash, length):
    info = LINK_LABEL + bytes([mode]) + init_eph + resp_eph + init_hash + resp_hash
    assert len(info) == 143
    return hkdf(eph_secret, second, info, length)


def short_code(four):
    n = int.from_bytes(four, "big") % 1000000
    return "%03u %03u" % (n // 1000, n % 1000)


def pair_code(material):
    if len(material) < 68:
        return ""
    return short_code(material[64:68])


def recovery_code(material):
    return short_code(sha256(material[:64] + RECOVERY_LABEL)[:4])


def pair_address(public, secret, name):
    return ("larkspan://pc?k=" + b64(public, True) + "&s=" + b64(secret, True)
            + "&n=" + url_encode(name))


def pair_token(secret):
    return sha256(secret)[:8].hex()


def parse_pair_address(address):
    """k, s and n of a pairing address (n decoded), or None."""
    prefix = "larkspan://pc?"
    if not address.startswith(prefix):
        return None
    fields = {}
    for part in address[len(prefix):].split("&"):
        name, _, value = part.partition("=")
        fields[name] = value
    from urllib.parse import unquote
    key, secret = unb64(fields.get("k", "")), unb64(fields.get("s", ""))
    if len(key) != 32 or len(secret) != 32:
        return None
    return key, secret, unquote(fields.get("n", ""))


def commitment(eph_public, own_hash):
    """Mode 3's first frame carries this in place of the ephemeral key; the
    key itself follows as a second first frame (the reveal) after the reply."""
    return sha256(COMMIT_LABEL + eph_public + own_hash)


def form_version(mode):
    """The version byte of the form a first frame of this mode is sent in."""
    return CODE_VERSION if mode == MODE_CODE else VERSION


def first_frame(mode, own_hash, eph_public, version=None):
    if version is None:
        version = form_version(mode)
    return MAGIC + bytes([version, mode]) + own_hash + eph_public


def reply_frame(code, own_hash=b"\0" * 32, eph_public=b"\0" * 32):
    return MAGIC + bytes([VERSION, code]) + own_hash + eph_public


def nonce(counter):
    return b"\0\0\0\0" + struct.pack(">Q", counter)


def seal(key, counter, plain):
    return AESGCM(key).encrypt(nonce(counter), plain, None)


def open_sealed(key, counter, sealed):
    if len(sealed) < 16:
        return None
    try:
        return AESGCM(key).decrypt(nonce(counter), sealed, None)
    except Exception:
        return None


# ---------------------------------------------------------------- link

class Link:
    """One TCP connection as length-prefixed frames and sealed messages."""

    def __init__(self, sock, timeout=20.0):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.send_key = self.receive_key = None
        self.send_counter = self.receive_counter = 0
        self.last_frame = b""   # the last raw frame body sent, for golden checks

    @classmethod
    def connect(cls, host, port, timeout=20.0):
        sock = socket.create_connection((host, port), timeout=timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return cls(sock, timeout)

    def close(self):
        if self.sock is not None:
            try:
                self.sock.close()
            finally:
                self.sock = None
        self.send_key = self.receive_key = None

    def set_keys(self, send, receive):
        self.send_key, self.receive_key = send, receive
        self.send_counter = self.receive_counter = 0

    def _recv_all(self, count):
        chunks, left = [], count
        while left:
            try:
                chunk = self.sock.recv(min(left, PART))
            except OSError:
                chunk = b""
            if not chunk:
                self.close()
                raise LinkError("connection lost")
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)

    def send_frame(self, body):
        self.last_frame = body
        try:
            self.sock.sendall(struct.pack(">I", len(body)) + body)
        except OSError:
            self.close()
            raise LinkError("connection lost")

    def receive_frame(self, largest):
        (length,) = struct.unpack(">I", self._recv_all(4))
        if length < 1 or length > largest:
            self.close()
            raise LinkError("bad frame")
        return self._recv_all(length)

    def send_message(self, kind, payload=b""):
        if self.send_key is None:
            raise LinkError("no keys")
        counter = self.send_counter
        self.send_counter += 1
        self.send_frame(seal(self.send_key, counter, bytes([kind]) + payload))

    def receive_message(self):
        if self.receive_key is None:
            raise LinkError("no keys")
        body = self.receive_frame(MESSAGE_MAX)
        counter = self.receive_counter
        self.receive_counter += 1
        plain = open_sealed(self.receive_key, counter, body)
        if not plain:
            self.close()
            raise LinkError("cannot decrypt")
        return plain[0], plain[1:]

    def send_json(self, kind, obj):
        self.send_message(kind, json_text(obj).encode("ascii"))

    def receive_json(self):
        kind, payload = self.receive_message()
        try:
            obj = json.loads(payload.decode("utf-8", "replace"))
        except ValueError:
            obj = None
        return kind, obj if isinstance(obj, dict) else None

    # -------------------------------------------------- requesting side

    def receive_response(self):
        kind, obj = self.receive_json()
        if kind != T_ANSWER:
            self.close()
            raise LinkError("unexpected message")
        if obj is None:
            self.close()
            raise LinkError("bad response")
        return obj

    def request(self, obj):
        self.send_json(T_REQUEST, obj)
        return self.receive_response()

    def download(self, path, offset=0):
        """("read") -> (answer, bytes received). Raises on a broken stream."""
        answer = self.request({"op": "read", "path": path, "offset": offset})
        if isinstance(answer.get("error"), str):
            return answer, b""
        parts = []
        while True:
            kind, payload = self.receive_message()
            if kind != T_DATA:
                break
            parts.append(payload)
        if kind != T_END:
            self.close()
            raise LinkError("unexpected message")
        data = b"".join(parts)
        if offset + len(data) != _int(answer, "size", -1):
            answer["error"] = "size"
        return answer, data

    def upload(self, path, data, m, size=None, part=PART, stop_after=None):
        """("write") -> (first answer, final answer or None).

        stop_after: close the connection once that many bytes were sent, as
        a transfer that breaks halfway (the final answer is then None)."""
        size = len(data) if size is None else size
        first = self.request({"op": "write", "path": path, "size": size,
                              "m": m, "resume": True})
        if first.get("ready") is not True:
            return first, None
        start = min(size, _int(first, "offset", 0))
        start = max(start, 0)
        position = start
        while position < min(size, len(data)):
            if stop_after is not None and position >= stop_after:
                self.close()
                return first, None
            chunk = data[position:min(size, position + part)]
            self.send_message(T_DATA, chunk)
            position += len(chunk)
        self.send_message(T_END)
        return first, self.receive_response()

    def bye(self):
        if self.send_key is not None and self.sock is not None:
            self.send_json(T_REQUEST, {"op": "bye"})
        self.close()


def _int(obj, name, default):
    value = obj.get(name) if isinstance(obj, dict) else None
    if isinstance(value, bool) or not isinstance(value, int):
        return default
    return value


def _str(obj, name, default=""):
    value = obj.get(name) if isinstance(obj, dict) else None
    return value if isinstance(value, str) else default


# ---------------------------------------------------------------- initiator

class Initiator:
    """The side that opens the connection: a computer."""

    def __init__(self, own_key, name, port=0, eph_private=None):
        self.own = own_key
        self.name = name
        self.port = port
        self.eph_private = eph_private   # fixed ephemeral key for golden runs
        self.material = b""
        self.code = ""
        self.recovery = ""
        self.peer_hash = b""

    def _start(self, link, mode):
        own_public = self.own.public()
        eph = Key(self.eph_private)
        eph_public = eph.public()
        own_hash = sha256(own_public)
        sent = commitment(eph_public, own_hash) if mode == MODE_CODE else eph_public
        link.send_frame(first_frame(mode, own_hash, sent))
        reply = link.receive_frame(FIRST_MAX)
        if len(reply) != 70 or reply[:4] != MAGIC:
            link.close()
            raise LinkError("not Larkspan")
        if reply[5] != 0:
            link.close()
            return reply[5] if 1 <= reply[5] <= 4 else -1, None
        if mode == MODE_CODE:   # the reveal, now that the responder's key is fixed
            link.send_frame(first_frame(mode, own_hash, eph_public))
        return 0, (eph, eph_public, own_hash, reply[6:38], reply[38:70])

    def handshake(self, link, mode, qr_secret=b"", known_peer=b""):
        """-> (status, welcome dict). Raises LinkError on other failures."""
        status, parts = self._start(link, mode)
        if status:
            return status, None
        eph, eph_public, own_hash, peer_hash, peer_eph = parts
        if mode == MODE_KNOWN:
            if sha256(known_peer) != peer_hash:
                link.close()
                return -2, None
            second = self.own.agree(known_peer)
        elif mode == MODE_QR:
            second = qr_secret
        else:
            second = self.own.agree(known_peer)
        eph_secret = eph.agree(peer_eph)
        if not second or not eph_secret:
            link.close()
            raise LinkError("key agreement failed")
        self.material = derive_session(eph_secret, second, mode, eph_public,
                                       peer_eph, own_hash, peer_hash, 64)
        link.set_keys(self.material[:32], self.material[32:64])
        self.recovery = recovery_code(self.material)
        self._send_hello(link)
        try:
            kind, welcome = link.receive_json()
        except LinkError:
            raise LinkError("no welcome")
        if kind != T_WELCOME:
            link.close()
            raise LinkError("no welcome")
        welcome = welcome or {}
        key = unb64(_str(welcome, "key"))
        if (len(key) != 32 or sha256(key) != peer_hash
                or (mode == MODE_KNOWN and key != known_peer)):
            link.close()
            raise LinkError("phone key mismatch")
        return 0, welcome

    def _send_hello(self, link):
        link.send_json(T_HELLO, {"name": self.name, "key": b64(self.own.public()),
                                 "model": MODEL, "port": self.port})

    def pair_start(self, link):
        status, parts = self._start(link, MODE_CODE)
        if status:
            return status
        eph, eph_public, own_hash, peer_hash, peer_eph = parts
        self.peer_hash = peer_hash
        eph_secret = eph.agree(peer_eph)
        if not eph_secret:
            link.close()
            raise LinkError("key agreement failed")
        self.material = derive_session(eph_secret, PAIR_SALT, MODE_CODE, eph_public,
                                       peer_eph, own_hash, peer_hash, 68)
        link.set_keys(self.material[:32], self.material[32:64])
        self.code = pair_code(self.material)
        return 0

    def pair_finish(self, link, wait=150.0):
        self._send_hello(link)
        link.sock.settimeout(wait)
        try:
            kind, welcome = link.receive_json()
        except LinkError:
            raise LinkError("declined")
        if kind != T_WELCOME:
            link.close()
            raise LinkError("declined")
        welcome = welcome or {}
        key = unb64(_str(welcome, "key"))
        if len(key) != 32 or sha256(key) != self.peer_hash:
            link.close()
            raise LinkError("key mismatch")
        return welcome


# ---------------------------------------------------------------- responder

class Responder:
    """The side that accepts: a phone (modes 1, 2) or a computer (modes 2, 3).

    known: identity hash (bytes) -> public key of initiators it knows.
    qr: (secret, computer public key) while it waits to be linked by QR code.
    """

    def __init__(self, own_key, welcome, known=None, qr=None, accept_code=False,
                 eph_private=None, computer=False, refuse=0, loose_json=False,
                 one_version=False):
        self.own = own_key
        self.welcome = welcome          # ordered fields besides "key"
        self.known = dict(known or {})
        self.qr = qr
        self.accept_code = accept_code
        self.eph_private = eph_private
        self.computer = computer
        self.refuse = refuse            # reply with this code instead of accepting
        self.loose_json = loose_json    # write the welcome as a phone might: spaced, raw UTF-8
        # Speaks version 1 alone, as phones do and as computers did before
        # mode 3 had a version of its own.
        self.one_version = one_version or not computer
        self.material = b""
        self.code = ""
        self.recovery = ""
        self.hello = None
        self.mode = 0

    def handshake(self, link):
        """-> True when keyed and the welcome is sent; False when refused."""
        first = link.receive_frame(FIRST_MAX)
        if len(first) != 70 or first[:4] != MAGIC:
            link.close()
            return False
        spoken = VERSION if self.one_version else form_version(first[5])
        if first[4] != spoken:
            link.send_frame(reply_frame(2))
            link.close()
            return False
        mode, peer_hash, peer_eph = first[5], first[6:38], first[38:70]
        self.mode = mode
        second = self._second_secret(mode, peer_hash)
        if self.refuse or second is None:
            link.send_frame(reply_frame(self.refuse or 3))
            link.close()
            return False
        eph = Key(self.eph_private)
        own_hash = sha256(self.own.public())
        link.send_frame(reply_frame(0, own_hash, eph.public()))
        if mode == MODE_CODE:
            reveal = link.receive_frame(FIRST_MAX)
            if (len(reveal) != 70 or reveal[:6] != first[:6] or reveal[6:38] != peer_hash
                    or commitment(reveal[38:70], peer_hash) != peer_eph):
                link.close()
                return False
            peer_eph = reveal[38:70]
        eph_secret = eph.agree(peer_eph)
        length = 68 if mode == MODE_CODE else 64
        self.material = derive_session(eph_secret, second, mode, peer_eph,
                                       eph.public(), peer_hash, own_hash, length)
        link.set_keys(self.material[32:64], self.material[:32])
        self.code = pair_code(self.material)
        self.recovery = recovery_code(self.material)
        kind, hello = link.receive_json()
        key = unb64(_str(hello, "key"))
        if kind != T_HELLO or len(key) != 32 or sha256(key) != peer_hash or (
                mode == MODE_KNOWN and key != self.known.get(peer_hash)):
            link.close()
            return False
        if mode == MODE_CODE and not self.accept_code:
            link.close()
            return False
        self.hello = hello
        self.known[peer_hash] = key
        if self.loose_json:
            text = json.dumps(self._welcome(), indent=1, ensure_ascii=False)
            link.send_message(T_WELCOME, text.encode("utf-8"))
        else:
            link.send_json(T_WELCOME, self._welcome())
        return True

    def _second_secret(self, mode, peer_hash):
        if mode == MODE_KNOWN and peer_hash in self.known:
            return self.own.agree(self.known[peer_hash])
        if mode == MODE_QR and self.qr and not self.computer:
            secret, computer_public = self.qr
            return secret if sha256(computer_public) == peer_hash else None
        if mode == MODE_CODE and self.computer:
            return PAIR_SALT
        return None

    def _welcome(self):
        given, key = self.welcome, b64(self.own.public())
        if self.computer:   # a computer's welcome: name, model, app, key, port
            return {"name": given.get("name", ""), "model": MODEL, "app": "1.0",
                    "key": key, "port": given.get("port", 0)}
        out = {"name": given.get("name", "iPhone"), "key": key,
               "model": given.get("model", "iPhone15,2"),
               "app": given.get("app", "1.0"), "port": given.get("port", 0)}
        for extra in ("recovery", "recoveryTarget"):
            if extra in given:
                out[extra] = given[extra]
        return out


# ---------------------------------------------------------------- phone files

class PhoneFiles:
    """Answers operations over one folder, as a phone app would.

    Phone paths are "/"-separated and relative to the phone's root folder.
    """

    def __init__(self, root, part=PART):
        self.root = root
        self.ops = []
        self.part = part        # bytes per data part of a "read"; any size up to the limit
        self.held = {}          # path -> bytes kept from an interrupted "write"

    def local(self, path):
        parts = path.split("/") if path else []
        if any(p in ("", ".", "..") or "\\" in p or "\0" in p for p in parts):
            return None
        return os.path.join(self.root, *parts)

    @staticmethod
    def error(word, message=None):
        return {"error": word, "message": message or word}

    @staticmethod
    def mtime(path):
        return os.stat(path).st_mtime_ns // 1000000

    def serve(self, link):
        """The session loop; returns when "bye" arrives or the link ends."""
        while True:
            try:
                kind, req = link.receive_json()
            except LinkError:
                return
            if kind != T_REQUEST or req is None:
                return
            op = _str(req, "op")
            self.ops.append(op)
            if op == "bye":
                link.close()
                return
            handler = getattr(self, "op_" + op, None)
            if handler is None:
                link.send_json(T_ANSWER, self.error("unknownOp", op))
            elif handler(link, req) is False:
                return

    def op_tree(self, link, req):
        top = self.local(_str(req, "path"))
        if top is None or not os.path.isdir(top):
            return link.send_json(T_ANSWER, self.error("notFound"))
        items = []
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, top).replace(os.sep, "/")
                st = os.stat(full)
                is_dir = os.path.isdir(full)
                items.append({"p": rel, "d": is_dir, "s": 0 if is_dir else st.st_size,
                              "m": 0 if is_dir else st.st_mtime_ns // 1000000,
                              "i": st.st_ino})
        link.send_json(T_ANSWER, {"id": os.stat(top).st_ino, "items": items,
                                  "free": -1})

    def op_read(self, link, req):
        path = self.local(_str(req, "path"))
        if path is None or not os.path.isfile(path):
            return link.send_json(T_ANSWER, self.error("notFound"))
        with open(path, "rb") as f:
            data = f.read()
        offset = min(max(_int(req, "offset", 0), 0), len(data))
        link.send_json(T_ANSWER, {"size": len(data), "m": self.mtime(path)})
        for i in range(offset, len(data), self.part):
            link.send_message(T_DATA, data[i:i + self.part])
        link.send_message(T_END)

    def op_write(self, link, req):
        path = self.local(_str(req, "path"))
        size = _int(req, "size", -1)
        if path is None or size < 0:
            return link.send_json(T_ANSWER, self.error("badPath"))
        if not os.path.isdir(os.path.dirname(path)):
            return link.send_json(T_ANSWER, self.error("notFound"))
        held = self.held.pop(_str(req, "path"), b"")
        link.send_json(T_ANSWER, {"ready": True, "offset": len(held)})
        parts = [held[:size]]
        while True:
            try:
                kind, payload = link.receive_message()
            except LinkError:
                return False
            if kind != T_DATA:
                break
            parts.append(payload)
        data = b"".join(parts)
        if kind != T_END or len(data) != size:
            return link.send_json(T_ANSWER, self.error("failed", "size"))
        with open(path, "wb") as f:
            f.write(data)
        m = _int(req, "m", 0)
        os.utime(path, ns=(m * 1000000, m * 1000000))
        link.send_json(T_ANSWER, {"ok": True, "i": os.stat(path).st_ino,
                                  "m": self.mtime(path)})

    def op_mkdir(self, link, req):
        path = self.local(_str(req, "path"))
        if path is None:
            return link.send_json(T_ANSWER, self.error("badPath"))
        os.makedirs(path, exist_ok=True)
        link.send_json(T_ANSWER, {"ok": True, "i": os.stat(path).st_ino})

    def op_move(self, link, req):
        src, dst = self.local(_str(req, "path")), self.local(_str(req, "to"))
        if src is None or dst is None:
            return link.send_json(T_ANSWER, self.error("badPath"))
        if not os.path.exists(src):
            return link.send_json(T_ANSWER, self.error("notFound"))
        if os.path.exists(dst):
            return link.send_json(T_ANSWER, self.error("exists"))
        os.rename(src, dst)
        link.send_json(T_ANSWER, {"ok": True, "i": os.stat(dst).st_ino})

    def op_delete(self, link, req):
        path = self.local(_str(req, "path"))
        if path is None or not os.path.exists(path):
            return link.send_json(T_ANSWER, self.error("notFound"))
        import shutil
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
        link.send_json(T_ANSWER, {"ok": True})

    def op_plan(self, link, req):
        link.send_json(T_ANSWER, {"ok": True})

    op_pairs = op_plan

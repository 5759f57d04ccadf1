#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<harness>/: small valid inputs
(and a few near misses) from which the fuzzers start. Run it again after
changing a harness's input layout; the files are kept in the repository.

The link seeds are sealed with the fixed keys of the harnesses (LsFuzzLink.h,
FuzzHandshake.cpp), so they pass the tag check and reach the readers behind it.
"""
import base64
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
KEY_B = bytes([0x5B]) * 32  # what the peer seals with


def compact(value):
    return json.dumps(value, separators=(",", ":")).encode()


def public(private_byte):
    key = X25519PrivateKey.from_private_bytes(bytes([private_byte]) * 32)
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def frame(body):
    return struct.pack(">I", len(body)) + body


class Sealer:
    def __init__(self, key):
        self.gcm = AESGCM(key)
        self.counter = 0

    def seal(self, msg_type, payload):
        nonce = b"\0\0\0\0" + struct.pack(">Q", self.counter)
        self.counter += 1
        return frame(self.gcm.encrypt(nonce, bytes([msg_type]) + payload, None))


def write(harness, name, data):
    folder = os.path.join(ROOT, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def messages_record(msg_type, payload):
    """One record of SealedStream: sealed as is (class 3), or long (class 0)."""
    if len(payload) <= 250:
        return bytes([0x60 | msg_type, len(payload)]) + payload
    return bytes([msg_type, 0]) + struct.pack(">H", len(payload)) + payload


# The link opens messages from this size on while they arrive (CipherFrom),
# and the messages harness makes one of a record of class 7 behind this byte
# (LargeMarker).
CIPHER_FROM = 256 * 1024
LARGE_MARKER = 0xA5


def large_record(msg_type, fill):
    """A record of class 7 (with its marker): CIPHER_FROM bytes of `fill`, sealed whole."""
    return bytes([0xE0 | msg_type, 0, LARGE_MARKER]) + struct.pack(">H", 0) + fill + b"\x00"


def handshake_record(msg_type, payload):
    return bytes([msg_type]) + struct.pack(">H", len(payload)) + payload


def main():
    init_pub, resp_pub = public(0x11), public(0x22)
    b64 = lambda b: base64.b64encode(b).decode()
    tree = {"id": 7, "items": [
        {"p": "a.jpg", "d": False, "s": 5, "m": 1700000000000, "i": 11},
        {"p": "Trip", "d": True, "s": 0, "m": 0, "i": 12},
        {"p": "Trip/b.mov", "d": False, "s": 9, "m": 1700000001000, "i": 13, "b": True},
        {"p": "../escape", "d": False, "s": 1, "m": 1, "i": 14},
        {"p": "Caf\u00e9/x", "d": False, "s": 1, "m": 2, "i": 15}], "free": 123456789}
    answers = {
        "tree": tree,
        "folders": {"folders": [{"path": "Photos", "name": "Photos", "depth": 0, "id": 3, "more": True},
                                "junk", {"path": 5}]},
        "read": {"size": 5, "m": 1700000000000},
        "ready": {"ready": True, "offset": 3},
        "done": {"ok": True, "i": 9, "m": 1700000000000, "bin": "network"},
        "info": {"name": "Desk", "model": "Linux", "free": -1, "main": True},
        "error": {"error": "notFound", "message": "notFound"},
        "recover": {"ready": 1700000000},
        "locate": {"path": "Photos/Moved"},
    }
    for name, value in answers.items():
        write("answers", name, compact(value))
        write("json", name, compact(value))
    # The plain form the strict tree reader takes, with what it must still
    # read alike: escapes, a surrogate pair, a busy file, values no file has,
    # a case twin, an empty folder name.
    write("answers", "tree-flat", compact({"id": 9, "items": [
        {"p": "q\"\\t\u0001", "d": False, "s": 1, "m": 1700000000000, "i": 1},
        {"p": "\U0001F600/x", "d": False, "s": 2, "m": 1700000000001, "i": 2, "b": True},
        {"p": "Neg", "d": False, "s": -1, "m": -5, "i": 3},
        {"p": "neg", "d": True, "s": 0, "m": 0, "i": 4},
        {"p": "a//b", "d": False, "s": 123456789012345678, "m": 1, "i": 5}],
        "free": 5}))
    write("json", "unicode", b'{"n":"Zo\\u00EB \\uD83D\\uDE00 \\/ \\t","a":[1,-2,9223372036854775807,18446744073709551615,1.5,1e400,true,null]}')
    write("json", "deep", b"[" * 300 + b"]" * 300)
    write("json", "bad", b'{"a":"\\uD800"}')

    write("codec", "base64", b"YW Jj\r\n-w+w==")
    write("codec", "utf8", b"Caf\xc3\xa9 \xff\xfe \xed\xa0\x80 \xf0\x9f\x98\x80")

    # frames: a first frame unkeyed; keyed, two sealed messages then garbage.
    first = b"LSPC\x01\x02" + bytes(32) + bytes(range(32))
    write("frames", "first", b"\x00" + frame(first))
    s = Sealer(KEY_B)
    write("frames", "sealed", b"\x01" + s.seal(4, compact({"ok": True})) + s.seal(5, b"data") + b"\x00\x00\x00\x00")
    write("frames", "oversize", b"\x01" + struct.pack(">I", 67108865))

    # messages: byte 0 chooses the reader (0 answers, 1 JSON, 2 read, 3 write).
    write("messages", "answers", b"\x00" + b"".join(messages_record(4, compact(v)) for v in answers.values()))
    write("messages", "json", b"\x01" + messages_record(1, compact({"name": "x"})) + messages_record(3, b"[1]"))
    write("messages", "download", b"\x02" + messages_record(4, compact({"size": 5, "m": 1000}))
          + messages_record(5, b"hel") + messages_record(5, b"lo") + messages_record(6, b""))
    write("messages", "upload", b"\x03" + messages_record(4, compact({"ready": True, "offset": 1000}))
          + messages_record(4, compact({"ok": True, "i": 5, "m": 1000})))
    write("messages", "long", b"\x00" + messages_record(4, compact(tree)))
    write("messages", "download-large", b"\x02" + messages_record(4, compact({"size": 2 * CIPHER_FROM, "m": 1000}))
          + large_record(5, b"A") + large_record(5, b"B") + messages_record(6, b""))

    # handshake: byte 0 the case, byte 1 the mode (1 + b % 3).
    write("handshake", "first", b"\x00\x01" + frame(first))
    hello = {"name": "Other", "key": b64(init_pub), "model": "Linux", "port": 52611}
    write("handshake", "hello", b"\x01\x01" + handshake_record(1, compact(hello)))
    reply = b"LSPC\x01\x00" + bytes(64)
    write("handshake", "reply", b"\x02\x01" + frame(reply))
    write("handshake", "refused", b"\x02\x00" + frame(b"LSPC\x01\x03" + bytes(64)))
    welcome = {"name": "Phone", "key": b64(resp_pub), "model": "iPhone15,2", "app": "1.0",
               "port": 52611, "recovery": True, "recoveryTarget": "folder"}
    for mode in range(3):
        write("handshake", "welcome-%d" % (mode + 1), bytes([3, mode]) + handshake_record(2, compact(welcome)))
    write("handshake", "pairing", b"\x04\x02" + handshake_record(2, compact({"name": "Desk", "key": b64(resp_pub)})))
    # the committed form of mode 3: version 2, a commitment where the key goes
    write("handshake", "first-code", b"\x00\x02" + frame(b"LSPC\x02\x03" + bytes(32) + bytes(range(32))))

    # admission: two bytes an event (what % 8, which caller or address).
    crowd = b"".join(bytes([0, i]) for i in range(20))
    crowd += b"".join(bytes([2, i, 3, i + 8]) for i in range(8))
    crowd += b"".join(bytes([4, i, 5, i + 3]) for i in range(6))
    write("admission", "crowd", crowd)
    write("admission", "code-attempts", b"".join(bytes([6, i * 40, 7, i]) for i in range(6)))

    k = base64.urlsafe_b64encode(bytes([0x42]) * 32).rstrip(b"=")
    sec = base64.urlsafe_b64encode(bytes(range(32))).rstrip(b"=")
    write("pairing", "address", b"larkspan://pc?k=" + k + b"&s=" + sec + b"&n=B%C3%BCro%20PC")
    write("pairing", "short", b"larkspan://pc?k=AAAA&s=&n=%zz%4")

    settings = {"computerName": "Desk", "phones": [
        {"id": "ab" * 32, "name": "Phone", "custom": "", "model": "iPhone15,2", "key": b64(resp_pub),
         "host": "192.168.1.5", "port": 52611},
        {"id": "cd" * 32, "name": "Laptop", "custom": "Work", "model": "Linux", "key": b64(init_pub),
         "host": "", "port": 4294967297, "kind": "pc",
         "shared": [{"path": "home/Docs", "peer": "Docs", "id": 4}, {"path": ""}, 3]},
        {"id": "", "key": "short"}],
        "pairs": [{"id": "{0A1B}", "phone": "ab" * 32, "phonePath": "Photos", "phoneTitle": "Phone",
                   "phoneFolder": 12, "local": "/home/u/Photos"}, {"id": "{X}"}]}
    write("settings", "full", compact(settings) + b"\r\n")
    write("settings", "bom", b"\xef\xbb\xbf{\"computerName\":\"x\",\"phones\":{}}")

    base = [{"d": False, "pp": "a.jpg", "lp": "a.jpg", "ps": 5, "pm": 1, "ls": 5, "lm": 1, "pi": 11, "ln": 99},
            {"d": True, "pp": "Trip", "lp": "Trip", "ps": 0, "pm": 0, "ls": 0, "lm": 0, "pi": 12, "ln": 0},
            {"pp": "Cafe\u0301"}, {"pp": "Caf\u00e9", "ps": "7"}, 5]
    write("base", "entries", compact(base) + b"\r\n")
    write("base", "object", b'{"pp":"a"}')

    # classify and keys read bytes as choices; any bytes make a start.
    write("classify", "small", bytes([3, 3, 3]) + bytes(range(1, 200)))
    write("classify", "same", bytes([2, 2, 2]) + bytes([1, 0, 0, 1, 4, 5, 1]) * 30)
    write("classify", "extremes", bytes([6, 4, 5]) + bytes([2, 3, 2, 3, 5, 0xFF]) * 40)
    write("keys", "unicode", b"\x05Cafe\xcc\x81\x04Caf\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd")
    write("keys", "bytes", b"\x03\xff\xfe\x41\x02\xed\xa0a")

    # requests: a count, then per request the operation's index, a 16-bit
    # length and the request's JSON ("@" stands for the scratch folder);
    # then the peer's data messages (0: data, 1: end; a length byte).
    ops = ["info", "folders", "locate", "plan", "changed", "tree", "read", "write", "mkdir",
           "move", "delete"]

    def request(op, body):
        text = compact(body)
        return bytes([ops.index(op)]) + struct.pack(">H", len(text)) + text

    def requests(*items, data=b""):
        return bytes([len(items) - 1]) + b"".join(request(op, body) for op, body in items) + data

    write("requests", "listing", requests(("info", {}), ("folders", {"path": "@/shared"}),
                                          ("tree", {"path": "@/shared"})))
    write("requests", "read", requests(("read", {"path": "@/shared/sub/b.txt", "offset": 100})))
    write("requests", "write", requests(
        ("write", {"path": "@/shared/new.txt", "size": 6, "m": 1000}),
        data=b"\x00\x06hello!" + b"\x01\x00"))
    write("requests", "resume", requests(
        ("write", {"path": "@/shared/sub/c.txt", "size": 8, "m": 5, "resume": True}),
        data=b"\x00\x04abcd\x00\x04efgh\x01\x00"))
    write("requests", "change", requests(("mkdir", {"path": "@/shared/new"}),
                                         ("move", {"path": "@/shared/a.txt", "to": "@/shared/new/a.txt"}),
                                         ("delete", {"path": "@/shared/sub"})))
    write("requests", "escape", requests(("read", {"path": "@/shared/../outside/secret"}),
                                         ("move", {"path": "@/shared/a.txt", "to": "@/outside/a.txt"}),
                                         ("delete", {"path": "@/outside"}),
                                         ("write", {"path": "@/outside/x", "size": 1})))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The failing link of the link-drop and slow-link campaigns.

The peer (the phone simulator, or the second instance) runs in a network
namespace of its own, made here, so the only way to it from the program is
a loopback proxy that listens on the peer's port in the machine's namespace
and opens each connection into the peer's namespace. Every address the
program can learn (the one stored when linking, the one DNS-SD announces,
the default port) then leads to the proxy.

The proxy can be armed to cut the link after a given number of bytes in one
direction: the bytes up to that point are passed on, then both sockets are
closed with a FIN ("fin") or a reset ("rst"), or the link goes silent
("silent": nothing more passes and nothing is closed, as when a wireless
link fades, until the round ends). It can also throttle both directions (a
rate in bytes per second and a delay added to every chunk).
"""

import ctypes
import os
import socket
import struct
import subprocess
import threading
import time

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


class NetNs:
    """A network namespace with its loopback up; deleted by close()."""

    def __init__(self, name):
        self.name = name
        subprocess.run(["ip", "netns", "add", name], check=True)
        subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True)

    def prefix(self):
        return ["ip", "netns", "exec", self.name]

    def socket(self):
        """A TCP socket that lives in the namespace: made by a thread that
        enters it, since a socket keeps the namespace it was made in."""
        made = {}

        def enter():
            fd = os.open("/run/netns/" + self.name, os.O_RDONLY)
            try:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    made["error"] = OSError(ctypes.get_errno(), "setns")
                    return
                made["socket"] = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            finally:
                os.close(fd)

        # The thread ends inside the namespace; no other thread is moved.
        worker = threading.Thread(target=enter)
        worker.start()
        worker.join()
        if "error" in made:
            raise made["error"]
        return made["socket"]

    def close(self):
        subprocess.run(["ip", "netns", "delete", self.name], check=False,
                       stderr=subprocess.DEVNULL)


class Throttle:
    """A rate and a delay for one direction; None passes bytes at once."""

    def __init__(self, rate, delay):
        self.rate = rate  # bytes per second
        self.delay = delay  # seconds added to every chunk


class LinkProxy:
    def __init__(self, port, ns, target_port):
        self.ns = ns
        self.target_port = target_port
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.connections = []  # [client, server] pairs still open
        self.closing = False
        self.reset_round()
        threading.Thread(target=self.accept, daemon=True).start()

    # ---- per round ----
    def reset_round(self):
        with self.lock:
            self.sent = {"up": 0, "down": 0}  # up: program to peer
            self.cut_at = None  # (direction, bytes, kind)
            self.cut_time = None
            self.throttle = None
            self.accepted = 0
            silenced, self.silenced = getattr(self, "silenced", []), []
        for pair in silenced:
            self.close_pair(pair, "fin")

    def arm(self, direction, count, kind):
        with self.lock:
            self.cut_at = (direction, count, kind)

    def set_throttle(self, rate, delay):
        with self.lock:
            self.throttle = Throttle(rate, delay)

    def cut(self, kind="fin"):
        """Cuts every open connection now."""
        with self.lock:
            self.cut_time = self.cut_time or time.time()
            pairs, self.connections = self.connections, []
            self.cut_at = None
            if kind == "silent":
                self.silenced += pairs
                return
        for pair in pairs:
            self.close_pair(pair, kind)

    @staticmethod
    def close_pair(pair, kind):
        for s in pair:
            try:
                if kind == "rst":
                    # A close with no lingering sends a reset; the readers
                    # are woken first, or their recv keeps the socket open.
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s.shutdown(socket.SHUT_RD)
                else:
                    s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for s in pair:
            try:
                s.close()
            except OSError:
                pass

    def close(self):
        self.closing = True
        self.cut()
        self.reset_round()
        try:
            self.listener.close()
        except OSError:
            pass

    # ---- the pumps ----
    def accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = self.ns.socket() if self.ns else socket.socket()
                server.settimeout(10)
                server.connect(("127.0.0.1", self.target_port))
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            pair = [client, server]
            with self.lock:
                self.connections.append(pair)
                self.accepted += 1
            left = [2]
            for source, sink, direction in ((client, server, "up"), (server, client, "down")):
                threading.Thread(target=self.pump, args=(source, sink, direction, pair, left),
                                 daemon=True).start()

    def pump(self, source, sink, direction, pair, left):
        queue = []  # (due time, bytes) when delayed
        cond = threading.Condition()
        ended = [False]

        def writer():
            # Sends each chunk once its delay has passed, at most at the rate.
            budget_time = time.time()
            while True:
                with cond:
                    while not queue and not ended[0]:
                        cond.wait()
                    if not queue:
                        break
                    due, chunk = queue.pop(0)
                wait = due - time.time()
                if wait > 0:
                    time.sleep(wait)
                throttle = self.throttle
                if throttle and throttle.rate:
                    budget_time = max(budget_time, time.time()) + len(chunk) / throttle.rate
                    wait = budget_time - time.time()
                    if wait > 0:
                        time.sleep(wait)
                if not self.send(sink, chunk, direction, pair):
                    break
            self.shut(sink)

        thread = threading.Thread(target=writer, daemon=True)
        thread.start()
        while True:
            throttle = self.throttle
            try:
                chunk = source.recv(16384 if throttle else 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            due = time.time() + (throttle.delay if throttle else 0.0)
            with cond:
                queue.append((due, chunk))
                cond.notify()
        with cond:
            ended[0] = True
            cond.notify()
        thread.join()
        with self.lock:
            left[0] -= 1
            done = left[0] == 0
            if done and pair in self.connections:
                self.connections.remove(pair)
        if done:
            for s in pair:
                s.close()

    def send(self, sink, chunk, direction, pair):
        """Passes a chunk on, or its part up to an armed cut, then cuts.
        A silenced link takes the chunk and passes nothing."""
        cut = None
        with self.lock:
            if pair in self.silenced:
                return True
            armed = self.cut_at
            if armed and armed[0] == direction and self.sent[direction] + len(chunk) >= armed[1]:
                chunk = chunk[:max(0, armed[1] - self.sent[direction])]
                cut = armed[2]
            self.sent[direction] += len(chunk)
        try:
            if chunk:
                sink.sendall(chunk)
        except OSError:
            return False
        if cut:
            self.cut(cut)
            return cut == "silent"
        return True

    @staticmethod
    def shut(s):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def proxy_port(first=52611, last=52630):
    """The first of the program's peer server ports free here, for a proxy
    that stands for the second instance (whose server takes the same port in
    its namespace)."""
    for port in range(first, last + 1):
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise SystemExit("crash-campaign: no port of %d to %d is free for the proxy" % (first, last))

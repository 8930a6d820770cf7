"""A private X display: Xvfb with openbox (window states need a window manager), screenshots and
a look at the managed windows through xprop/xwininfo."""

import fcntl
import os
import random
import re
import select
import socket
import struct
import time

from . import procs

LOCK_DIR = "/tmp/vorel-e2e-displays"
SIZE = (1280, 800)


def _pick_display_number():
    """A display number no other sandbox and no server of the machine uses; returns (n, lock fd).

    Xvfb's own free-number search (-displayfd) trusts the pid in /tmp/.XN-lock, which means
    nothing inside our pid namespace; sandboxes hold an flock on a number instead, released by
    the kernel when the holder dies."""
    os.makedirs(LOCK_DIR, mode=0o755, exist_ok=True)
    start = random.randrange(200, 1000)
    for i in range(800):
        n = 200 + (start - 200 + i) % 800
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        fd = os.open(os.path.join(LOCK_DIR, str(n)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            continue
        return n, fd
    raise RuntimeError("no free X display number")


class Display:
    def __init__(self, sandbox):
        self.sb = sandbox
        self.number = None
        self.name = None
        self._lock_fd = None
        self._ready_fd = None
        self.xvfb = None
        self.wm = None

    def start(self, timeout=15):
        self.number, self._lock_fd = _pick_display_number()
        self.name = f":{self.number}"
        # Private socket directory: nothing outside this mount namespace reaches the display.
        if not os.path.isdir("/tmp/.X11-unix"):
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            os.chmod("/tmp/.X11-unix", 0o1777)
        procs.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"])
        r, w = os.pipe()
        try:
            self.xvfb = self.sb.start_helper(
                "xvfb", ["Xvfb", self.name, "-screen", "0", f"{SIZE[0]}x{SIZE[1]}x24",
                         "-nolisten", "tcp", "-noreset", "-displayfd", str(w)], pass_fds=(w,))
        finally:
            os.close(w)
        # Xvfb writes the number and the line end separately and dies if the pipe has no reader
        # by then: read the whole line and keep the read end open while the display lives.
        self._ready_fd = r
        got = b""
        deadline = time.monotonic() + timeout
        while not got.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([r], [], [], max(left, 0))
            chunk = os.read(r, 64) if ready else b""
            if not chunk:
                break
            got += chunk
        got = got.decode().strip()
        if got != str(self.number):
            raise RuntimeError(f"Xvfb did not come up on {self.name} (got {got!r})\n{self.xvfb.logs()}")
        env = self.sb.env_with(DISPLAY=self.name)
        self.wm = self.sb.start_helper("openbox", ["openbox", "--sm-disable"], env=env)
        deadline = time.monotonic() + timeout
        while "window id" not in self.xprop_root("_NET_SUPPORTING_WM_CHECK"):
            if time.monotonic() > deadline or not self.wm.running():
                raise RuntimeError(f"openbox not managing {self.name}\n{self.wm.logs()}")
            time.sleep(0.05)
        return self

    def stop(self):
        for p in (self.wm, self.xvfb):
            if p:
                p.stop()
        if self._ready_fd is not None:
            os.close(self._ready_fd)
            self._ready_fd = None
        if self._lock_fd is not None:
            os.close(self._lock_fd)
            self._lock_fd = None

    # ---- looking at the screen ---------------------------------------------------------------

    def _x(self, argv, check=False):
        env = self.sb.env_with(DISPLAY=self.name, LC_ALL="C.UTF-8")
        return procs.run(argv, env=env, timeout=10, check=check)

    def xprop_root(self, prop):
        return self._x(["xprop", "-root", prop]).stdout

    def screenshot(self, path):
        self._x(["import", "-display", self.name, "-window", "root", path], check=True)
        return path

    def windows(self):
        """Managed top-level windows: list of dicts id, pid, title, wm_class, states, width, height, x, y."""
        out = self.xprop_root("_NET_CLIENT_LIST")
        ids = re.findall(r"0x[0-9a-fA-F]+", out.split("#", 1)[1]) if "#" in out else []
        return [w for w in (self.window_info(i) for i in ids) if w]

    def window_info(self, wid):
        r = self._x(["xprop", "-id", wid, "_NET_WM_PID", "_NET_WM_NAME", "WM_CLASS", "_NET_WM_STATE"])
        if r.returncode != 0:
            return None
        info = {"id": wid, "pid": None, "title": None, "wm_class": None, "states": []}
        for line in r.stdout.splitlines():
            name, _, value = line.partition("=")
            value = value.strip()
            if name.startswith("_NET_WM_PID"):
                info["pid"] = int(value) if value.isdigit() else None
            elif name.startswith("_NET_WM_NAME") and value.startswith('"'):
                info["title"] = _unquote(value)
            elif name.startswith("WM_CLASS"):
                info["wm_class"] = [_unquote(v.strip()) for v in value.split(",")]
            elif name.startswith("_NET_WM_STATE"):
                info["states"] = [s.strip() for s in value.split(",") if s.strip()]
        g = self._x(["xwininfo", "-id", wid]).stdout
        for key, field in (("width", "Width"), ("height", "Height"),
                           ("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y")):
            m = re.search(rf"{field}:\s+(-?\d+)", g)
            info[key] = int(m.group(1)) if m else None
        info["viewable"] = "IsViewable" in g
        return info

    def window_props(self, wid):
        """xprop's full text for a window (hints, protocols, frame extents...)."""
        return self._x(["xprop", "-id", wid]).stdout

    def active_window(self):
        m = re.search(r"window id # (0x[0-9a-fA-F]+)", self.xprop_root("_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else None

    def close_window(self, wid):
        """Asks the window manager to close a window, as its close button does
        (_NET_CLOSE_WINDOW; openbox then sends WM_DELETE_WINDOW to the client)."""
        with _XConnection(self.number) as x:
            x.send_client_message(int(wid, 16) if isinstance(wid, str) else wid,
                                  x.intern_atom("_NET_CLOSE_WINDOW"), [0, 2, 0, 0, 0])

    def wait_window(self, pred, timeout):
        """The first managed window matching pred(info), waiting up to timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            wins = self.windows()
            for w in wins:
                if pred(w):
                    return w
            if time.monotonic() > deadline:
                raise TimeoutError(f"no matching window within {timeout} s; windows: {wins}")
            time.sleep(0.1)


def _unquote(value):
    """xprop's quoted string: backslash escapes, octal for bytes it did not print."""
    s = value.strip()
    if s.startswith('"') and s.endswith('"'):
        s = s[1:-1]
    out = bytearray()
    i = 0
    raw = s.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            nxt = raw[i + 1]
            if 0x30 <= nxt <= 0x37:
                j = i + 1
                while j < len(raw) and j < i + 4 and 0x30 <= raw[j] <= 0x37:
                    j += 1
                out.append(int(raw[i + 1:j], 8))
                i = j
                continue
            out.append(nxt)
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", "replace")


class _XConnection:
    """Just enough of the X11 protocol to send a client message to the root window; the
    standard library has no X client and the tools installed here send no events."""

    def __init__(self, number):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(f"/tmp/.X11-unix/X{number}")
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            raise RuntimeError(f"X connection refused: {self._read(struct.unpack('<H', head[6:8])[0] * 4)!r}")
        extra = self._read(struct.unpack("<H", head[6:8])[0] * 4)
        vendor_len, = struct.unpack("<H", extra[16:18])
        formats = extra[21]
        offset = 32 + ((vendor_len + 3) & ~3) + 8 * formats
        self.root, = struct.unpack("<I", extra[offset:offset + 4])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("X connection closed")
            data += chunk
        return data

    def _reply(self):
        """The next reply (32 bytes plus its extra length), skipping events; raises on an error."""
        while True:
            packet = self._read(32)
            if packet[0] == 0:
                raise RuntimeError(f"X error {packet[1]}")
            if packet[0] == 1:
                extra, = struct.unpack("<I", packet[4:8])
                return packet + self._read(extra * 4)

    def intern_atom(self, name):
        raw = name.encode()
        pad = (4 - len(raw) % 4) % 4
        self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(raw) + pad) // 4, len(raw)) + raw + b"\0" * pad)
        atom, = struct.unpack("<I", self._reply()[8:12])
        return atom

    def send_client_message(self, window, message_type, data):
        event = struct.pack("<BBHII5I", 33, 32, 0, window, message_type, *data)
        mask = 0x00080000 | 0x00100000  # SubstructureNotify | SubstructureRedirect
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, self.root, mask) + event)
        # GetInputFocus as a round trip: the event has been delivered once its reply arrives.
        self.sock.sendall(struct.pack("<BxH", 43, 1))
        self._reply()

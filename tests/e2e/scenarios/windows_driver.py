"""Helpers of the window and error-page scenarios: a panel page that runs page commands on the
scenario's request, a look at X window properties, screenshots read as pixels and clicks."""

import ctypes
import ctypes.util
import itertools
import os
import re
import socket
import threading
import time

import harness.display
from harness import pages
from harness.server import Reply

BOUNCE_KEY = "vorel.scope.bounce"


def use_large_screen():
    """A screen larger than the shell's default window, so a framed 1280 x 800 window fits
    whole and the window manager does not shrink it. Call before the sandbox starts."""
    harness.display.SIZE = (1600, 1000)

# Polls the scenario for steps (short polls, so a page that is gone holds none), runs each as a
# page command and reports the outcome with the window's geometry.
_DRIVER_JS = """
(function () {
  var who = new URLSearchParams(location.search).get('who') || 'main';
  function bounce() {
    try { return sessionStorage.getItem('%(bounce)s'); } catch (e) { return 'unavailable'; }
  }
  function state() {
    return Object.assign({who: who, title: document.title, bounce: bounce(),
                          referrer: document.referrer,
                          outerWidth: window.outerWidth, outerHeight: window.outerHeight,
                          innerWidth: window.innerWidth, innerHeight: window.innerHeight},
                         window.__vlEarly);
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  async function loop() {
    for (;;) {
      var step = null;
      try {
        var r = await fetch('/__e2e/next?who=' + encodeURIComponent(who), {cache: 'no-store'});
        if (r.status === 200) step = await r.json();
      } catch (e) {}
      if (!step) { await sleep(50); continue; }
      if (step.cmd === '__navigate') {
        await window.__vlReport('result', {id: step.id, ok: true});
        location.href = step.args.url;
        return;
      }
      var out = {id: step.id};
      try {
        out.value = await window.__VOREL_SHELL__.invoke(step.cmd, step.args || {});
        out.ok = true;
      } catch (e) {
        out.ok = false;
        out.error = e && e.message !== undefined ? e.message : String(e);
      }
      await sleep(step.settle || 0);
      window.__vlReport('result', Object.assign(state(), out));
    }
  }
  window.addEventListener('load', function () {
    window.__vlReport('load', state());
    loop();
  });
})();
""" % {"bounce": BOUNCE_KEY}


def driver_page(title="Vorel test panel", body="<p>driven panel</p>"):
    return (
        "<!doctype html><html><head><meta charset=utf-8>"
        f"<script>{pages.EARLY_JS}</script><script>{pages.REPORT_JS}</script>"
        f"<title>{title}</title><script>{_DRIVER_JS}</script></head><body>{body}</body></html>"
    )


class Driver:
    """Serves the driver page on every /app/ path of the panel host and hands it steps."""

    def __init__(self, server):
        self.server = server
        self._steps = {}
        self._lock = threading.Lock()
        self._ids = itertools.count(1)
        server.route("GET", "/__e2e/next", self._next)
        server.page("/app/*", lambda req: driver_page())

    def _next(self, req):
        # Held up to 1 s. A poll that began before the latest load of its page came from a
        # document that is gone and gets nothing.
        who = req.query.get("who", "main")
        deadline = time.monotonic() + 1.0
        while True:
            loads = self.server.reports(lambda r: r.get("kind") == "load" and r.get("who") == who)
            stale = bool(loads) and loads[-1]["_time"] > req.time
            with self._lock:
                queue = self._steps.get(who) or []
                step = queue.pop(0) if queue and not stale else None
            if step is not None:
                return Reply(200, {"Cache-Control": "no-store"}, step)
            if stale or time.monotonic() > deadline:
                return Reply(204, {"Cache-Control": "no-store"})
            time.sleep(0.05)

    def send(self, who, cmd, args=None, settle=0):
        step = {"id": next(self._ids), "cmd": cmd, "args": args or {}, "settle": settle}
        with self._lock:
            self._steps.setdefault(who, []).append(step)
        return step["id"]

    def call(self, who, cmd, args=None, settle=0, timeout=30):
        """Runs cmd in the page `who`; returns its report (ok, value or error, geometry)."""
        sid = self.send(who, cmd, args, settle)
        return self.server.wait_report(lambda r: r.get("kind") == "result" and r.get("id") == sid, timeout)

    def wait_load(self, who="main", timeout=60, after=0.0):
        return self.server.wait_report(
            lambda r: r.get("kind") == "load" and r.get("who") == who and r["_time"] > after, timeout)


# ---- X windows -------------------------------------------------------------------------------

def xprop(sb, wid, prop):
    return sb.display._x(["xprop", "-id", wid, prop]).stdout


def frame_extents(sb, wid):
    """(left, right, top, bottom) of the window manager's frame, or None when unset."""
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", xprop(sb, wid, "_NET_FRAME_EXTENTS"))
    return tuple(int(g) for g in m.groups()) if m else None


def wait_for(check, timeout, what, interval=0.1, describe=None):
    """Calls check() until it returns a true value; raises with its last value (or describe())
    after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            last = describe() if describe else value
            raise AssertionError(f"{what} not seen within {timeout} s (last: {last!r})")
        time.sleep(interval)


def shell_windows(sb, pid):
    return [w for w in sb.display.windows() if w["pid"] == pid and w["viewable"]]


# ---- pixels and clicks -----------------------------------------------------------------------

GATE_BACKGROUND = (0x0B, 0x12, 0x20)
GATE_BUTTON = (0x2F, 0x8F, 0x5B)


class Screen:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def box_of(self, colour, step=2):
        """Bounding box (x0, y0, x1, y1) of the pixels of exactly that colour, or None."""
        xs, ys = [], []
        for y in range(0, self.height, step):
            row = y * self.width * 3
            for x in range(0, self.width, step):
                i = row + x * 3
                if tuple(self.data[i:i + 3]) == colour:
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def screen(sb):
    path = os.path.join(sb.root, "screen.ppm")
    sb.display._x(["import", "-display", sb.display.name, "-window", "root", "-depth", "8", f"ppm:{path}"],
                  check=True)
    with open(path, "rb") as f:
        raw = f.read()
    # Binary PPM: "P6", width, height, maximum, one white-space byte, then RGB.
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", raw)
    w, h = int(m.group(1)), int(m.group(2))
    return Screen(w, h, raw[m.end():m.end() + w * h * 3])


def gate_page_button(sb):
    """The Retry button's box when the gate page fills the screen's middle, else None."""
    s = screen(sb)
    if s.pixel(s.width // 2, s.height - 60) != GATE_BACKGROUND:
        return None
    return s.box_of(GATE_BUTTON)


def wait_gate_page(sb, timeout=60):
    return wait_for(lambda: gate_page_button(sb), timeout, "the gate page", interval=0.2)


# The gate page's own colours: its text is drawn in these on its background, and the button's
# label in white on green. Antialiasing only mixes a pair of them.
_GATE_INKS = [(GATE_BACKGROUND, c) for c in
              [(0xE6, 0xED, 0xF6), (0x9F, 0xB0, 0xC8), (0x7F, 0x8E, 0xA6), (0x56, 0x65, 0x7D), GATE_BUTTON]]
_GATE_INKS.append((GATE_BUTTON, (0xFF, 0xFF, 0xFF)))


def _off_mix(p, a, b):
    ab = [b[i] - a[i] for i in range(3)]
    ap = [p[i] - a[i] for i in range(3)]
    t = max(0.0, min(1.0, sum(ab[i] * ap[i] for i in range(3)) / sum(x * x for x in ab)))
    return sum((ap[i] - t * ab[i]) ** 2 for i in range(3)) ** 0.5


def gate_glyph_colour_pixels(sb, button):
    """How many pixels above the gate page's button no mix of its inks can give: the colour
    glyph's, when an emoji font draws it (a missing glyph is a box in the text colour)."""
    s = screen(sb)
    x0, y0, x1, _ = button
    count = 0
    for y in range(max(0, y0 - 320), y0):
        for x in range(max(0, x0 - 100), min(s.width, x1 + 100)):
            p = s.pixel(x, y)
            if p != GATE_BACKGROUND and min(_off_mix(p, a, b) for a, b in _GATE_INKS) > 40:
                count += 1
    return count


class _XTest:
    def __init__(self, display_name):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11, self.xtst = x11, xtst
        self.dpy = x11.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display_name}")

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.15)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XFlush(self.dpy)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def click(sb, x, y):
    xt = _XTest(sb.display.name)
    try:
        xt.click(x, y)
    finally:
        xt.close()


# ---- a port that refuses every page ---------------------------------------------------------

class DroppingListener:
    """Accepts TCP connections on 127.0.0.1:port and closes them at once, noting when each came:
    a server that the web view reaches but that never answers."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.times = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self._lock:
                self.times.append(time.monotonic())
            conn.close()

    def attempts(self, gap=1.0):
        """Start times of the connection bursts (connections closer than gap are one attempt)."""
        with self._lock:
            times = list(self.times)
        out = []
        for t in times:
            if not out or t - last > gap:
                out.append(t)
            last = t
        return out

    def close(self):
        # shutdown wakes the blocked accept(), so the port is free once the thread is gone.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(5)
        self.sock.close()


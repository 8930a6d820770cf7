"""The fake maker server: https on 127.0.0.1:443 inside the sandbox, routed by Host and path.

Serves scenario routes and pages, a static directory, default panel and foreign pages, a report
endpoint for test pages, a control endpoint for drivers outside Python, and a small stateful
sign-in backend. Every request (except control calls) is logged."""

import http.server
import json
import os
import secrets
import socket
import ssl
import threading
import time
import urllib.parse

from . import pages


class Reply:
    """What a handler answers. body: bytes, str, a JSON-able dict/list, or None.
    head_delay sleeps before the status line, body_delay between the head and the body."""

    def __init__(self, status=200, headers=None, body=b"", head_delay=0.0, body_delay=0.0):
        self.status = status
        self.headers = dict(headers or {})
        self.body = body
        self.head_delay = head_delay
        self.body_delay = body_delay


def _as_reply(value):
    if isinstance(value, Reply):
        return value
    if isinstance(value, tuple):
        return Reply(*value)
    if value is None:
        return Reply(204)
    raise TypeError(f"handler returned {type(value).__name__}; want Reply or (status, headers, body)")


def _encode_body(reply):
    body = reply.body
    headers = {k.lower(): (k, v) for k, v in reply.headers.items()}
    if body is None:
        data = b""
    elif isinstance(body, (dict, list)):
        data = json.dumps(body, separators=(",", ":")).encode()
        headers.setdefault("content-type", ("Content-Type", "application/json"))
    elif isinstance(body, str):
        data = body.encode()
        headers.setdefault("content-type", ("Content-Type", "text/plain; charset=utf-8"))
    else:
        data = bytes(body)
    return data, [kv for kv in headers.values()]


class Request:
    """One request as a handler and the log see it."""

    def __init__(self, method, host, target, headers, body, client):
        self.method = method
        self.host = host
        self.target = target  # path with query, as sent
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query_string = parts.query
        self.query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        self.headers = headers  # list of (name, value) in order, names as sent
        self.body = body
        self.client = client
        self.time = time.monotonic()

    def header(self, name, default=None):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return default

    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def as_dict(self):
        return {"method": self.method, "host": self.host, "path": self.target,
                "headers": {k: v for k, v in self.headers}, "body": self.text()}

    def __repr__(self):
        return f"<{self.method} https://{self.host}{self.target}>"


class SigninBackend:
    """A small model of the maker's sign-in service: access tokens, rotating refresh tokens,
    one-time tickets and the hand-off page. Scenarios seed sessions with add_session() and may
    replace any endpoint with FakeServer.route()."""

    def __init__(self):
        self.lock = threading.Lock()
        self.access = {}    # access token -> user id
        self.refresh = {}   # refresh token -> user id (valid ones only)
        self.tickets = {}   # ticket -> user id (unused ones only)
        self.handoffs = []  # (ticket, next, accepted)
        self.logouts = []   # user ids signed out everywhere

    def add_session(self, user_id):
        """Creates a session for user_id; returns (access_token, refresh_token)."""
        with self.lock:
            return self._new_session(user_id)

    def _new_session(self, user_id):
        a, r = "at-" + secrets.token_hex(12), "rt-" + secrets.token_hex(16)
        self.access[a] = user_id
        self.refresh[r] = user_id
        return a, r

    def issue_ticket(self, user_id):
        with self.lock:
            t = "tk-" + secrets.token_hex(16)
            self.tickets[t] = user_id
            return t

    def valid_refresh(self, token):
        with self.lock:
            return token in self.refresh

    @staticmethod
    def _body(req):
        try:
            value = req.json()
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def handle(self, req):
        if req.method == "POST" and req.path == "/api/sso/ticket":
            auth = req.header("Authorization", "")
            token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
            with self.lock:
                user = self.access.get(token)
            if user is None:
                return Reply(401, body={"error": "unauthorized"})
            return Reply(200, body={"ticket": self.issue_ticket(user)})
        if req.method == "POST" and req.path == "/api/sso/client-session":
            body = self._body(req)
            with self.lock:
                user = self.tickets.pop(body.get("ticket"), None) if body else None
                if user is None:
                    return Reply(401, body={"error": "bad ticket"})
                a, r = self._new_session(user)
            return Reply(200, body={"user": {"id": user}, "token": a, "refreshToken": r})
        if req.method == "POST" and req.path == "/api/auth/refresh":
            body = self._body(req)
            with self.lock:
                user = self.refresh.pop(body.get("refreshToken"), None) if body else None
                if user is None:
                    return Reply(401, body={"error": "bad refresh token"})
                a, r = self._new_session(user)
            return Reply(200, body={"token": a, "refreshToken": r})
        if req.method == "POST" and req.path == "/api/auth/logout":
            body = self._body(req)
            with self.lock:
                user = self.refresh.get(body.get("refreshToken")) if body else None
                if user is not None:
                    self.logouts.append(user)
                    for table in (self.refresh, self.access, self.tickets):
                        for k in [k for k, u in table.items() if u == user]:
                            del table[k]
            return Reply(200, body={"ok": True})
        if req.method == "GET" and req.path == "/api/sso/session":
            ticket, nxt = req.query.get("ticket"), req.query.get("next", "/")
            with self.lock:
                user = self.tickets.pop(ticket, None)
                self.handoffs.append((ticket, nxt, user is not None))
                session = self._new_session(user)[0] if user is not None else None
            if not nxt.startswith("/") or nxt.startswith("//"):
                nxt = "/"
            headers = {"Location": nxt, "Cache-Control": "no-store"}
            if session:
                headers["Set-Cookie"] = f"vl_session={session}; Path=/; Secure; HttpOnly"
            return Reply(302, headers, b"")
        return None


class _ControlReply:
    def __init__(self, desc):
        self.method = desc.get("method", "POST").upper()
        self.path = desc["path"]
        self.host = desc.get("host")
        self.times = desc.get("times")
        if "json" in desc:
            body = json.dumps(desc["json"], separators=(",", ":")).encode()
            headers = {"Content-Type": "application/json"}
        else:
            body = desc.get("body", "").encode()
            headers = {}
        headers.update(desc.get("headers", {}))
        self.reply = Reply(int(desc.get("status", 200)), headers, body,
                           float(desc.get("head_delay", 0)), float(desc.get("body_delay", 0)))


class FakeServer:
    """https://<any sandbox host>/ on 127.0.0.1:443. Start, stop and start again at will."""

    def __init__(self, cert, key, panel_host, foreign_hosts=(), address=("127.0.0.1", 443),
                 static_dir=None):
        self.cert, self.key = cert, key
        self.panel_host = panel_host
        self.foreign_hosts = set(foreign_hosts)
        self.address = address
        self.static_dir = static_dir
        self.signin = SigninBackend()
        self.default_panel_page = pages.probe_page()
        self._routes = []  # (method, host, path, fn), newest first
        self._control = []
        self._log = []
        self._reports = []
        self._cond = threading.Condition()
        self._httpd = None
        self._thread = None
        self._conns = set()
        self.errors = []  # handler exceptions and TLS failures, as text

    # ---- configuration -------------------------------------------------------------------------

    def route(self, method, path, fn, host=None):
        """fn(request) -> Reply or (status, headers, body); may sleep to be slow. path is exact,
        or a prefix when it ends with '*'. host None matches every host. Newest route wins."""
        with self._cond:
            self._routes.insert(0, (method.upper(), host, path, fn))

    def page(self, path, html, host=None, status=200, headers=None):
        """Serves html (str, or a function of the request returning str) on GET path."""
        def fn(req):
            text = html(req) if callable(html) else html
            h = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
            h.update(headers or {})
            return Reply(status, h, text)
        self.route("GET", path, fn, host=host or self.panel_host)

    def reply(self, method, path, status=200, headers=None, body=b"", head_delay=0.0,
              body_delay=0.0, host=None):
        """Fixed reply for a route (a shortcut for route() with a constant handler)."""
        r = Reply(status, headers, body, head_delay, body_delay)
        self.route(method, path, lambda req: r, host=host)

    # ---- life --------------------------------------------------------------------------------

    def start(self):
        if self._httpd:
            return
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        ctx.set_alpn_protocols(["http/1.1"])
        owner = self

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            request_queue_size = 128

            def finish_request(self, request, client_address):
                # The handshake runs in the connection's own thread, so a silent client cannot
                # stall the accept loop.
                request.settimeout(15)
                try:
                    tls = ctx.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    owner._note_error(f"TLS handshake from {client_address}: {e}")
                    return
                with owner._cond:
                    owner._conns.add(tls)
                try:
                    tls.settimeout(60)
                    Handler(tls, client_address, self)
                finally:
                    with owner._cond:
                        owner._conns.discard(tls)

            def handle_error(self, request, client_address):
                pass

        class Handler(_Handler):
            server_owner = owner

        self._httpd = Server(self.address, Handler, bind_and_activate=True)
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="fake-server", daemon=True)
        self._thread.start()

    def stop(self):
        """Stops listening and drops open connections: the server is down until start()."""
        httpd, self._httpd = self._httpd, None
        if not httpd:
            return
        httpd.shutdown()
        httpd.server_close()
        with self._cond:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join(5)

    @property
    def running(self):
        return self._httpd is not None

    # ---- what happened -----------------------------------------------------------------------

    def requests(self, pred=None):
        with self._cond:
            return [r for r in self._log if pred is None or pred(r)]

    def wait_request(self, pred, timeout):
        return self._wait(lambda: next((r for r in self._log if pred(r)), None), timeout,
                          lambda: f"requests so far: {self._log}")

    def reports(self, pred=None):
        with self._cond:
            return [r for r in self._reports if pred is None or pred(r)]

    def wait_report(self, pred, timeout):
        """The first report (a dict: the posted JSON plus '_host' and '_time') matching pred,
        waiting up to timeout seconds."""
        if isinstance(pred, str):
            kind = pred
            pred = lambda r: r.get("kind") == kind  # noqa: E731
        return self._wait(lambda: next((r for r in self._reports if pred(r)), None), timeout,
                          lambda: f"reports so far: {self._reports}")

    def clear(self):
        with self._cond:
            self._log.clear()
            self._reports.clear()

    def _wait(self, find, timeout, describe):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"not seen within {timeout} s; {describe()}")
                self._cond.wait(left)

    def _note_error(self, text):
        with self._cond:
            self.errors.append(text)

    # ---- dispatch ----------------------------------------------------------------------------

    def _dispatch(self, req):
        if req.path.startswith("/__control/"):
            return self._control_call(req)
        with self._cond:
            self._log.append(req)
            self._cond.notify_all()
        if req.method == "OPTIONS":
            return Reply(204, _cors())
        if req.path == "/__report" and req.method == "POST":
            try:
                data = req.json()
            except ValueError:
                return Reply(400, _cors(), "bad json")
            if not isinstance(data, dict):
                data = {"value": data}
            data["_host"], data["_time"] = req.host, req.time
            with self._cond:
                self._reports.append(data)
                self._cond.notify_all()
            return Reply(204, _cors())
        with self._cond:
            routes = list(self._routes)
            control = list(self._control)
        for c in control:
            if c.method == req.method and c.path == req.path and c.host in (None, req.host):
                if c.times is not None:
                    with self._cond:
                        c.times -= 1
                        if c.times <= 0 and c in self._control:
                            self._control.remove(c)
                return c.reply
        for method, host, path, fn in routes:
            if method != req.method or host not in (None, req.host):
                continue
            if path == req.path or (path.endswith("*") and req.path.startswith(path[:-1])):
                return _as_reply(fn(req))
        got = self.signin.handle(req) if req.host == self.panel_host else None
        if got is not None:
            return got
        if req.method in ("GET", "HEAD"):
            return self._default_get(req)
        return Reply(404, body="not found")

    def _default_get(self, req):
        html_headers = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
        if self.static_dir:
            rel = os.path.normpath(urllib.parse.unquote(req.path)).lstrip("/")
            full = os.path.join(self.static_dir, rel)
            if rel and not rel.startswith("..") and os.path.isfile(full):
                with open(full, "rb") as f:
                    return Reply(200, {"Content-Type": _content_type(full)}, f.read())
        if req.host == self.panel_host and (req.path == "/app/quorvantis" or req.path.startswith("/app/")):
            return Reply(200, html_headers, self.default_panel_page)
        if req.host in self.foreign_hosts:
            return Reply(200, html_headers, pages.foreign_page(req.host))
        return Reply(404, body="not found")

    def _control_call(self, req):
        name = req.path[len("/__control/"):]
        try:
            if name == "reply" and req.method == "POST":
                desc = req.json()
                with self._cond:
                    self._control.append(_ControlReply(desc))
                return Reply(204)
            if name == "reset" and req.method == "POST":
                with self._cond:
                    self._control.clear()
                    self._log.clear()
                    self._reports.clear()
                return Reply(204)
            if name == "requests" and req.method == "GET":
                want = req.query.get("path")
                with self._cond:
                    items = [r.as_dict() for r in self._log
                             if want is None or urllib.parse.urlsplit(r.target).path == want]
                return Reply(200, body=items)
            if name == "reports" and req.method == "GET":
                with self._cond:
                    items = [{k: v for k, v in r.items() if k != "_time"} for r in self._reports]
                return Reply(200, body=items)
        except (ValueError, KeyError, TypeError) as e:
            return Reply(400, body=f"bad control call: {e}")
        return Reply(404, body="unknown control call")


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_owner = None

    def log_message(self, format, *args):
        pass

    def _serve(self):
        owner = self.server_owner
        length = self.headers.get("Content-Length")
        body = b""
        if length:
            body = self.rfile.read(int(length))
        elif "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = self._read_chunked()
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        req = Request(self.command, host, self.path, list(self.headers.items()), body,
                      self.client_address)
        try:
            reply = owner._dispatch(req)
        except Exception as e:  # a broken handler is a test fault: answer 500 and remember it
            owner._note_error(f"handler for {req!r} raised {e!r}")
            reply = Reply(500, body=f"handler error: {e!r}")
        data, headers = _encode_body(reply)
        if reply.head_delay:
            time.sleep(reply.head_delay)
        self.send_response(reply.status)
        names = {k.lower() for k, _ in headers}
        for k, v in headers:
            self.send_header(k, v)
        if "content-length" not in names and reply.status not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if reply.body_delay:
            self.wfile.flush()
            time.sleep(reply.body_delay)
        self.wfile.write(data)
        self.wfile.flush()

    def _read_chunked(self):
        out = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return out
            out += self.rfile.read(size)
            self.rfile.readline()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _serve


def _cors():
    return {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "POST, GET, OPTIONS",
            "Access-Control-Allow-Headers": "Content-Type"}


def _content_type(path):
    ext = os.path.splitext(path)[1].lower()
    return {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
            ".json": "application/json", ".png": "image/png", ".svg": "image/svg+xml",
            ".txt": "text/plain; charset=utf-8"}.get(ext, "application/octet-stream")

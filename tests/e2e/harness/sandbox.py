"""One sandbox per scenario: fresh mount, network and pid namespaces, the sandbox's host names on
loopback, a test CA trusted through the system bundle path, private home and runtime
directories, the fake maker server, and on request an X display and an unlocked keyring."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from . import certs, procs
from .display import Display
from .server import FakeServer

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests
INSIDE = "VOREL_E2E_INSIDE"

PANEL_HOST = os.environ.get("VOREL_PANEL_HOST") or "panel.vorel.ir"
PANEL_DOMAIN = os.environ.get("VOREL_PANEL_DOMAIN") or "vorel.ir"
SECOND_HOST = os.environ.get("VOREL_GRANT_SECOND_HOST") or "play.vorel.ir"
OWN_HOSTS = [PANEL_HOST, SECOND_HOST, PANEL_DOMAIN, f"x.y.{PANEL_DOMAIN}", f"game.{PANEL_DOMAIN}"]
FOREIGN_HOSTS = ["evil.test", "foreign.test", f"{PANEL_DOMAIN}.evil.test", f"x{PANEL_DOMAIN}"]
PANEL_ORIGIN = f"https://{PANEL_HOST}"
DEFAULT_PANEL_URL = f"{PANEL_ORIGIN}/app/quorvantis?standalone=1&sv=1.0.0.14"
KEYRING_PASSWORD = "vorel-sandbox-keyring"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def skip(message):
    print(f"SKIP: {message}", file=sys.stderr, flush=True)
    sys.exit(SKIP)


def enter(argv=None):
    """Re-executes this Python program inside fresh namespaces; returns when already inside.

    The pid namespace ends every process of the sandbox when its first process ends, even when
    CTest kills the test on its time-out."""
    if os.environ.get(INSIDE) == "1":
        return
    if os.geteuid() != 0:
        skip("the sandbox needs root (unshare --mount --net); run the end-to-end tests as root")
    for tool in ("unshare", "ip", "mount", "openssl"):
        if not shutil.which(tool):
            raise SystemExit(f"missing program: {tool} (scripts/setup-deps installs it)")
    probe = subprocess.run(["unshare", "--mount", "--net", "--pid", "--fork", "true"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if probe.returncode != 0:
        skip(f"cannot create namespaces here: {probe.stderr.strip()}")
    argv = list(argv if argv is not None else sys.argv)
    env = dict(os.environ, **{INSIDE: "1"})
    os.execvpe("unshare", ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
                           "--kill-child", sys.executable, *argv], env)


class Sandbox:
    """Use as a context manager inside enter(). Attributes: root, logs_dir, env, server, display
    (or None), bus_address (or None), ca. On an exception inside the block, every helper's log is
    printed before the teardown."""

    def __init__(self, display=False, keyring=False, bus=None, extra_hosts=(), keep=None,
                 name="scenario"):
        self.want_display = display
        self.want_keyring = keyring
        self.want_bus = (keyring or display) if bus is None else bus
        self.extra_hosts = list(extra_hosts)
        self.keep = keep if keep is not None else os.environ.get("VOREL_E2E_KEEP") == "1"
        self.name = name
        self.helpers = []
        self.processes = []
        self.display = None
        self.bus_address = None
        self.keyring = None
        self.server = None

    # ---- set-up ------------------------------------------------------------------------------

    def __enter__(self):
        if os.environ.get(INSIDE) != "1":
            raise RuntimeError("Sandbox() outside the namespaces: call harness.sandbox.enter() first")
        try:
            self._setup()
        except BaseException:
            traceback.print_exc()
            self._print_logs()
            self._teardown()
            raise
        return self

    def _setup(self):
        base = os.environ.get("TMPDIR") or "/tmp"
        self.root = tempfile.mkdtemp(prefix=f"vorel-e2e-{self.name}-", dir=base)
        os.chmod(self.root, 0o700)
        d = lambda *p: self._mkdir(os.path.join(self.root, *p))  # noqa: E731
        self.logs_dir = d("logs")
        self.home = d("home")
        self.data_home = d("home", ".local", "share")
        self.cache_home = d("home", ".cache")
        self.config_home = d("home", ".config")
        self.tmp = d("tmp")
        self.runtime_dir = d("run")
        self.bin_dir = d("bin")
        os.chmod(self.runtime_dir, 0o700)
        self._network()
        hosts = OWN_HOSTS + FOREIGN_HOSTS + self.extra_hosts
        self.hosts = hosts
        self.ca = certs.make_ca_and_server_cert(os.path.join(self.root, "ca"), hosts)
        self._hosts_file(hosts)
        self._ca_bundle()
        self.env = self._base_env()
        self.server = FakeServer(self.ca["cert"], self.ca["key"], PANEL_HOST,
                                 foreign_hosts=FOREIGN_HOSTS + self.extra_hosts)
        self.server.start()
        if self.want_display:
            self.display = Display(self)
            self.display.start()
            self.env["DISPLAY"] = self.display.name
        if self.want_bus:
            self._session_bus()
        if self.want_keyring:
            self._keyring()

    @staticmethod
    def _mkdir(path):
        os.makedirs(path, exist_ok=True)
        return path

    def _network(self):
        for argv in (["ip", "link", "set", "lo", "up"],
                     # glibc refuses IPv4 lookups when 127.0.0.1 is the only IPv4 address.
                     ["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"],
                     # Without a default route GLib reports the network as down.
                     ["ip", "route", "add", "default", "dev", "lo"],
                     ["ip", "-6", "route", "add", "default", "dev", "lo"],
                     # Local addresses are found first (rule 0); everything else fails at once.
                     ["ip", "rule", "add", "pref", "100", "unreachable"],
                     ["ip", "-6", "rule", "add", "pref", "100", "unreachable"]):
            r = procs.run(argv, check=False)
            if r.returncode != 0 and "-6" not in argv:
                raise RuntimeError(f"{' '.join(argv)}: {r.stderr.strip()}")

    def _bind(self, source, target):
        procs.run(["mount", "--bind", source, target])

    def _hosts_file(self, hosts):
        path = os.path.join(self.root, "hosts")
        with open(path, "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n")
            f.write("127.0.0.1 " + " ".join(hosts) + "\n")
        self._bind(path, "/etc/hosts")

    def _ca_bundle(self):
        path = os.path.join(self.root, "ca-bundle.crt")
        with open(path, "wb") as out:
            if os.path.exists(CA_BUNDLE):
                with open(CA_BUNDLE, "rb") as f:
                    out.write(f.read().rstrip(b"\n") + b"\n")
            with open(self.ca["ca"], "rb") as f:
                out.write(f.read())
        os.chmod(path, 0o644)
        if not os.path.exists(CA_BUNDLE):
            os.makedirs(os.path.dirname(CA_BUNDLE), exist_ok=True)
            open(CA_BUNDLE, "a").close()
        self._bind(path, CA_BUNDLE)

    def _base_env(self):
        # A fixed environment: nothing of the caller's (proxies, WEBKIT_ or VOREL_ settings,
        # locale) leaks into a scenario unless the scenario sets it.
        env = {
            "PATH": self.bin_dir + ":" + os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "HOME": self.home,
            "USER": "root",
            "LOGNAME": "root",
            "SHELL": "/bin/sh",
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": self.tmp,
            "NO_AT_BRIDGE": "1",
            "VOREL_E2E_CONTROL": f"{PANEL_ORIGIN}/__control",
            "VOREL_E2E_PANEL_HOST": PANEL_HOST,
            "VOREL_E2E_CA": self.ca["ca"],
            "VOREL_E2E_ROOT": self.root,
        }
        for k, v in os.environ.items():
            if k.startswith("GTEST_") or k.endswith("SAN_OPTIONS"):
                env[k] = v
        return env

    def env_with(self, **extra):
        env = dict(self.env)
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def _session_bus(self):
        conf = os.path.join(self.root, "session-bus.conf")
        sock = os.path.join(self.runtime_dir, "bus")
        # No service directories: nothing is started on demand, so a missing keyring fails fast
        # instead of a daemon of the machine's configuration appearing.
        with open(conf, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={sock}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        r, w = os.pipe()
        try:
            self.bus = self.start_helper(
                "dbus", ["dbus-daemon", "--config-file", conf, "--nofork", "--nopidfile",
                         f"--print-address={w}"], env=self.env_with(DISPLAY=None), pass_fds=(w,))
        finally:
            os.close(w)
        with os.fdopen(r) as f:
            address = f.readline().strip()
        if not address:
            raise RuntimeError(f"dbus-daemon gave no address\n{self.bus.logs()}")
        self.bus_address = address
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _keyring(self):
        # DISPLAY unset: with it, a locked keyring would open a prompt and calls would hang.
        env = self.env_with(DISPLAY=None)
        self.keyring = self.start_helper(
            "keyring", ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=env, stdin_pipe=True)
        self.keyring.write(KEYRING_PASSWORD)
        self.keyring.close_stdin()
        deadline = time.monotonic() + 15
        while True:
            r = self.secret_tool("search", "--all", "vorel-harness", "probe", check=False)
            if not r.stderr.strip():
                return
            if time.monotonic() > deadline or not self.keyring.running():
                raise RuntimeError(f"keyring not ready: {r.stderr.strip()}\n{self.keyring.logs()}")
            time.sleep(0.05)

    # ---- processes ---------------------------------------------------------------------------

    def start_helper(self, name, argv, env=None, stdin_pipe=False, pass_fds=()):
        p = procs.Process(name, argv, env if env is not None else self.env, self.logs_dir,
                          stdin_pipe=stdin_pipe, pass_fds=pass_fds)
        self.helpers.append(p)
        return p

    def start(self, name, argv, env=None, stdin_pipe=False, cwd=None):
        """Starts a program of the scenario (stopped at teardown). env: extra variables over the
        sandbox's (None removes one)."""
        p = procs.Process(self._unique(name), argv, self.env_with(**(env or {})), self.logs_dir,
                          stdin_pipe=stdin_pipe, cwd=cwd or self.home)
        self.processes.append(p)
        return p

    def _unique(self, name):
        used = {p.name for p in self.processes + self.helpers}
        if name not in used:
            return name
        i = 2
        while f"{name}-{i}" in used:
            i += 1
        return f"{name}-{i}"

    def run(self, argv, env=None, timeout=30, input=None, check=True):
        """Runs a short program to its end inside the sandbox; returns CompletedProcess (text)."""
        return procs.run(argv, env=self.env_with(**(env or {})), timeout=timeout, input=input,
                         check=check)

    def secret_tool(self, *args, input=None, check=True, timeout=10):
        """secret-tool against the sandbox's keyring (store reads the secret from input)."""
        return procs.run(["secret-tool", *args], env=self.env_with(DISPLAY=None), timeout=timeout,
                         input=input, check=check)

    def write_program(self, name, text):
        """Puts an executable script named name first on the sandbox's PATH."""
        path = os.path.join(self.bin_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def screenshot(self, name="screen.png"):
        path = name if os.path.isabs(name) else os.path.join(self.root, name)
        return self.display.screenshot(path)

    # ---- teardown ----------------------------------------------------------------------------

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and not issubclass(exc_type, SystemExit):
            traceback.print_exception(exc_type, exc, tb)
            self._print_logs()
        self._teardown(failed=exc_type is not None)
        return False

    def logs(self):
        parts = [p.logs() for p in self.processes + self.helpers]
        if self.server:
            if self.server.errors:
                parts.append("----- fake server errors -----\n" + "\n".join(self.server.errors))
            log = self.server.requests()
            if log:
                parts.append("----- fake server requests -----\n" +
                             "\n".join(f"{r.method} https://{r.host}{r.target}" for r in log[-60:]))
            reps = self.server.reports()
            if reps:
                parts.append("----- reports -----\n" +
                             "\n".join(json.dumps(r, ensure_ascii=False)[:600] for r in reps[-30:]))
        return "\n".join(p for p in parts if p)

    def _print_logs(self):
        try:
            text = self.logs()
        except Exception as e:  # logs are a help; never hide the real failure
            text = f"(logs unavailable: {e!r})"
        if text:
            print(text, file=sys.stderr, flush=True)

    def _teardown(self, failed=False):
        for p in reversed(self.processes):
            p.stop()
        if self.server:
            self.server.stop()
        if self.display:
            self.display.stop()
            self.display = None
        for p in reversed(self.helpers):
            p.stop()
        root = getattr(self, "root", None)
        if root and os.path.isdir(root):
            if self.keep or (failed and os.environ.get("VOREL_E2E_KEEP_FAILED") == "1"):
                print(f"sandbox files kept in {root}", file=sys.stderr)
            else:
                shutil.rmtree(root, ignore_errors=True)


def install_time_bound(seconds):
    """Raises TimeoutError in the main thread after seconds, so logs are printed before CTest's
    own time-out would kill the sandbox silently."""
    def on_alarm(signum, frame):
        raise TimeoutError(f"scenario exceeded its bound of {seconds} s")
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(int(seconds))


def _on_term(signum, frame):
    raise SystemExit(128 + signum)


def run_scenario(main, display=False, keyring=False, timeout=None, name=None, **kwargs):
    """The entry of a scenario script: enters the sandbox, builds it, calls main(sandbox) and
    exits 0 when it returns, 1 on any failure (logs printed), 77 when the sandbox cannot exist."""
    enter()
    # As pid 1 of its namespace, Python would ignore SIGTERM without a handler.
    signal.signal(signal.SIGTERM, _on_term)
    bound = timeout or float(os.environ.get("VOREL_E2E_TIMEOUT", "150"))
    install_time_bound(bound)
    name = name or os.path.splitext(os.path.basename(sys.argv[0]))[0]
    try:
        with Sandbox(display=display, keyring=keyring, name=name, **kwargs) as sb:
            main(sb)
    except SystemExit:
        raise
    except BaseException:
        print(f"FAIL: {name}", file=sys.stderr, flush=True)
        sys.exit(1)
    print(f"PASS: {name}", flush=True)
    sys.exit(0)

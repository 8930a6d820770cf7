"""The command-line sign-in modes end to end: a real keyring, the fake maker server, the lock
file and the sign-out marker. Runs the modes through a small program that calls them the way
the shell's start does, and through the shell itself when it is built."""

import json
import os
from harness import run_scenario

SERVICE, ACCOUNT = "ir.vorel.desktop.signin", "shared"
LABEL = f"{ACCOUNT}.{SERVICE}"
PREFIX = "shared sign-in: "


def signin_dir(env):
    h = 0xcbf29ce484222325
    for b in env["HOME"].encode():
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return os.path.join(env["XDG_RUNTIME_DIR"], "vorel-signin-%08x" % (h & 0xFFFFFFFF))


def marker(sb):
    try:
        with open(os.path.join(signin_dir(sb.env), "signed-out-at")) as f:
            return int(f.read())
    except FileNotFoundError:
        return 0


def store(sb, text):
    sb.secret_tool("store", f"--label={LABEL}", "service", SERVICE, "account", ACCOUNT, input=text)


def stored(sb):
    r = sb.secret_tool("lookup", "service", SERVICE, "account", ACCOUNT, check=False)
    return r.stdout if r.returncode == 0 else None


def logouts(sb):
    return sb.server.requests(lambda r: r.path == "/api/auth/logout")


def expect(r, code, out="", err=""):
    got = (r.returncode, r.stdout, r.stderr)
    assert got == (code, out, err), f"{r.args}: got {got!r}, want {(code, out, err)!r}"


def check_program(sb, program, probe):
    def run(*args, env=None):
        return sb.run([program, *args], env=env, timeout=30, check=False)

    def run_without_proc(*args):
        # An empty /proc: the modes come from the program's own arguments all the same.
        hide = 'mount -t tmpfs none /proc && exec "$0" "$@"'
        return sb.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", hide,
                       program, *args], timeout=30, check=False)

    sb.server.clear()
    sb.secret_tool("clear", "service", SERVICE, "account", ACCOUNT, check=False)

    # Nothing stored.
    expect(run("--vorel-signin-state"), 0, PREFIX + "signed out\n")
    # A sanitizer's runtime cannot work without /proc (it reads its options and the
    # process's threads there), so a checked build leaves this one out.
    if not os.environ.get("VOREL_SANITIZE"):
        expect(run_without_proc("--vorel-signin-state"), 0, PREFIX + "signed out\n")
    before = marker(sb)
    expect(run("--vorel-signout"), 0, PREFIX + "signed out (no record)\n")
    assert marker(sb) > before, "the marker is raised also without a record"
    assert not logouts(sb), "no record: no server call"

    # A record written by another program on the device.
    _, refresh = sb.server.signin.add_session("u1")
    store(sb, json.dumps({"v": 1, "user_id": "u1", "refresh_token": refresh, "updated_at": 5}))
    expect(run("--vorel-signin-state"), 0, PREFIX + "signed in\n")
    expect(run("--vorel-signin-state", env={"VOREL_SHARED_SIGNIN": "0"}), 0, PREFIX + "signed in\n")

    # Both flags: the state mode alone, in either order.
    expect(run("--vorel-signout", "--vorel-signin-state"), 0, PREFIX + "signed in\n")
    expect(run("--vorel-signin-state", "--vorel-signout"), 0, PREFIX + "signed in\n")
    assert stored(sb) is not None and not logouts(sb)

    if probe:
        # Not a flag: no mode runs (the shell would start its window instead).
        expect(run("--vorel-signout=1"), 3, "no mode\n")
        expect(run("--VOREL-SIGNOUT"), 3, "no mode\n")
        assert stored(sb) is not None

    # Another shell holds a fresh lock for the whole wait.
    lock = os.path.join(signin_dir(sb.env), "device.lock")
    with open(lock, "w") as f:
        f.write("1\n")
    before = marker(sb)
    expect(run("--vorel-signout"), 2, err=PREFIX + "sign-out failed (busy)\n")
    assert os.path.exists(lock), "another shell's lock file is not touched"
    os.unlink(lock)
    assert stored(sb) is not None and not logouts(sb) and marker(sb) == before

    # The sign-out proper, with a start address before the flag.
    before = marker(sb)
    expect(run(f"https://{os.environ.get('VOREL_PANEL_HOST', 'panel.vorel.ir')}/app/x",
               "--vorel-signout", env={"VOREL_SHARED_SIGNIN": "0"}),
           0, PREFIX + "signed out (record removed)\n")
    calls = logouts(sb)
    assert len(calls) == 1, calls
    assert calls[0].body == json.dumps({"everywhere": True, "refreshToken": refresh},
                                       separators=(",", ":")).encode(), calls[0].body
    assert sb.server.signin.logouts == ["u1"], sb.server.signin.logouts
    assert stored(sb) is None
    assert marker(sb) > before
    assert not os.path.exists(lock)
    expect(run("--vorel-signin-state"), 0, PREFIX + "signed out\n")

    # An entry that is not a record is removed too, without a server call.
    sb.server.clear()
    store(sb, "not a record")
    expect(run("--vorel-signin-state"), 0, PREFIX + "signed out\n")
    expect(run("--vorel-signout"), 0, PREFIX + "signed out (no record)\n")
    assert stored(sb) is None and not logouts(sb)
    sb.server.signin.logouts.clear()

    # No credential store at all.
    nobus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(sb.root, "no-bus")}
    expect(run("--vorel-signin-state", env=nobus), 0, PREFIX + "signed out\n")
    before = marker(sb)
    expect(run("--vorel-signout", env=nobus), 2, err=PREFIX + "sign-out failed (no-vault)\n")
    assert marker(sb) == before


def main(sb):
    check_program(sb, os.environ["VOREL_CLI_PROBE"], probe=True)
    shell = os.environ.get("VOREL_SHELL")
    if shell and os.path.exists(shell):
        check_program(sb, shell, probe=False)


run_scenario(main, keyring=True)

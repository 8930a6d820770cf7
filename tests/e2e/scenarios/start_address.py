"""The first argument chooses the start address: an https address on the panel host is opened
and injected exactly as typed; anything else falls back to the default; a start address whose
scheme is not written "http..." in lower case opens the local page and asks the server nothing."""

import time

from harness import DEFAULT_PANEL_URL, PANEL_HOST, PANEL_ORIGIN, run_scenario
from harness.shell import LOAD_TIMEOUT, MAIN_TITLE, main_window, start_shell

DEFAULT_TARGET = "/app/quorvantis?standalone=1&sv=1.0.0.14"

# (arguments, requested path with query, or None for the default)
REMOTE_CASES = [
    ([f"{PANEL_ORIGIN}/app/other?x=1#frag"], "/app/other?x=1"),
    ([f"https://{PANEL_HOST.upper()}/app/caps?y=2"], "/app/caps?y=2"),
    ([f"https://{PANEL_HOST}:443/app/port"], "/app/port"),
    ([f"http://{PANEL_HOST}/app/plain"], None),
    (["https://evil.test/app/x"], None),
    ([f"https://{PANEL_HOST}.evil.test/app/x"], None),
    (["app/quorvantis"], None),
    (["--foo"], None),
    (["--foo", f"{PANEL_ORIGIN}/app/second"], None),
]

# Accepted, but not taken for a remote address: the window shows the embedded page.
LOCAL_CASES = [
    [f"HTTPS://{PANEL_HOST}/x"],
    [f"Https://{PANEL_HOST}/app/quorvantis"],
]


def check_remote(sb, args, target):
    sb.server.clear()
    shell = start_shell(sb, args)
    load = sb.server.wait_report("load", LOAD_TIMEOUT)
    want_url = args[0] if target else DEFAULT_PANEL_URL
    want_target = target or DEFAULT_TARGET
    got = [r.target for r in sb.server.requests(lambda r: r.path.startswith("/app/"))]
    assert got[:1] == [want_target], (args, got)
    assert load["panelUrl"] == want_url, (args, load)
    assert load["_host"] == PANEL_HOST, (args, load)
    foreign = sb.server.requests(lambda r: r.host != PANEL_HOST)
    assert not foreign, (args, foreign)
    shell.stop()


def check_local(sb, args):
    sb.server.clear()
    shell = start_shell(sb, args)
    win = main_window(sb, shell)
    assert win["title"] == MAIN_TITLE, win
    # Give a wrong remote load every chance to show up before judging that none happened.
    time.sleep(3)
    assert shell.running(), (args, shell.stderr())
    assert sb.server.requests() == [], (args, sb.server.requests())
    shell.stop()


def main(sb):
    for args, target in REMOTE_CASES:
        check_remote(sb, args, target)
    for args in LOCAL_CASES:
        check_local(sb, args)


run_scenario(main, display=True, keyring=True)

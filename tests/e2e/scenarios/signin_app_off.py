"""With shared sign-in switched off the shell neither restores nor watches: the panel opens the
start address directly and no request reaches the sign-in server."""

import time

from harness import PANEL_HOST, run_scenario
from harness.shell import LOAD_TIMEOUT, shell_path, start_shell
from signin_app_common import PANEL_QUERY, panel_page, signin_lines, store_record, stored


def main(sb):
    _, refresh = sb.server.signin.add_session("u1")
    text = store_record(sb, "u1", refresh)
    sb.server.page("/app/quorvantis", panel_page())

    shell = start_shell(sb, env={"VOREL_SHARED_SIGNIN": "0"})
    first = sb.server.wait_report("panel", LOAD_TIMEOUT)
    assert first["state"] == {"ok": {"signed_in": False}}, first
    loads = sb.server.requests(lambda r: r.method == "GET" and r.host == PANEL_HOST)
    assert loads[0].target == PANEL_QUERY, loads
    assert not sb.server.requests(lambda r: r.path.startswith("/api/")), sb.server.requests()
    assert stored(sb) == text
    assert signin_lines(shell.stderr()) == ["start: off"], shell.stderr()

    # A sign-out elsewhere leaves this shell alone: no watch was started.
    sb.server.clear()
    out = sb.run([shell_path(), "--vorel-signout"], timeout=30)
    assert out.stdout == "shared sign-in: signed out (record removed)\n", out
    time.sleep(3.5)
    assert not sb.server.requests(lambda r: r.path == "/app/quorvantis"), sb.server.requests()
    assert signin_lines(shell.stderr()) == ["start: off"], shell.stderr()


run_scenario(main, display=True, keyring=True)

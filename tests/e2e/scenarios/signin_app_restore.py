"""A stored shared sign-in signs the panel in at start through a ticket hand-off, and a sign-out
made by another process of the device drops the panel's cookie and shows the start address."""

import json
import time

from harness import DEFAULT_PANEL_URL, PANEL_HOST, run_scenario
from harness.shell import LOAD_TIMEOUT, shell_path, start_shell
from signin_app_common import (PANEL_QUERY, panel_page, signin_lines, store_record,
                               stored)


def panel_loads(sb):
    return sb.server.requests(lambda r: r.method == "GET" and r.host == PANEL_HOST
                              and r.path == "/app/quorvantis")


def main(sb):
    _, refresh = sb.server.signin.add_session("u1")
    store_record(sb, "u1", refresh)
    sb.server.page("/app/quorvantis", panel_page())

    shell = start_shell(sb)
    first = sb.server.wait_report("panel", LOAD_TIMEOUT)
    assert first["state"] == {"ok": {"signed_in": True}}, first
    assert first["href"] == DEFAULT_PANEL_URL, first
    # The page's global keeps the start address, not the hand-off address.
    assert first["panelUrl"] == DEFAULT_PANEL_URL, first

    calls = [r for r in sb.server.requests() if r.path.startswith("/api/")]
    assert [(r.method, r.path) for r in calls] == [
        ("POST", "/api/auth/refresh"), ("POST", "/api/sso/ticket"), ("GET", "/api/sso/session")], calls
    assert calls[0].json() == {"refreshToken": refresh}, calls[0].body
    assert calls[1].header("Authorization", "").startswith("Bearer at-"), calls[1].headers
    handoff = calls[2]
    assert handoff.query["next"] == PANEL_QUERY, handoff
    assert sb.server.signin.handoffs[-1][2], "the ticket was redeemed"

    # The rotated refresh token is what the vault holds now.
    record = json.loads(stored(sb))
    assert record["user_id"] == "u1" and record["refresh_token"] != refresh, record
    assert sb.server.signin.valid_refresh(record["refresh_token"]), record

    signed_in_load = panel_loads(sb)[0]
    assert "vl_session=" in (signed_in_load.header("Cookie") or ""), signed_in_load.headers
    err = shell.stderr()
    assert signin_lines(err) == ["start: shared session \u2192 ticket hand-off"], err
    for secret in (refresh, record["refresh_token"], handoff.query["ticket"]):
        assert secret not in err, "a secret was logged"

    # Another process signs the device out.
    sb.server.clear()
    out = sb.run([shell_path(), "--vorel-signout"], timeout=30)
    signed_out = time.monotonic()
    assert out.stdout == "shared sign-in: signed out (record removed)\n", out
    reload = sb.server.wait_request(
        lambda r: r.method == "GET" and r.host == PANEL_HOST and r.path == "/app/quorvantis", 10)
    delay = reload.time - signed_out
    print(f"reload {delay:.2f} s after the sign-out", flush=True)
    assert delay < 2.0, f"the reload came {delay:.2f} s after the sign-out"
    assert reload.target == PANEL_QUERY, reload
    assert "vl_session" not in (reload.header("Cookie") or ""), reload.headers
    again = sb.server.wait_report("panel", LOAD_TIMEOUT)
    assert again["state"] == {"ok": {"signed_in": False}}, again

    # One reaction for one sign-out.
    time.sleep(2)
    lines = signin_lines(shell.stderr())
    elsewhere = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
    assert lines.count(elsewhere) == 1, lines
    assert len(panel_loads(sb)) == 1, panel_loads(sb)
    assert shell.running(), shell.stderr()


run_scenario(main, display=True, keyring=True)

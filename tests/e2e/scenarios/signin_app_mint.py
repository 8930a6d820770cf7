"""The panel hands its own sign-in to the device: a record that another process then reports."""

import json

from harness import run_scenario
from harness.shell import LOAD_TIMEOUT, shell_path, start_shell
from signin_app_common import panel_page, signin_lines, stored


def main(sb):
    access, _ = sb.server.signin.add_session("u7")
    sb.server.page("/app/quorvantis", panel_page(mint=access))

    shell = start_shell(sb)
    first = sb.server.wait_report("panel", LOAD_TIMEOUT)
    assert first["state"] == {"ok": {"signed_in": False}}, first
    minted = sb.server.wait_report("minted", 30)
    assert minted["mint"] == {"ok": True}, minted
    assert minted["state"] == {"ok": {"signed_in": True}}, minted

    ticket = sb.server.requests(lambda r: r.path == "/api/sso/ticket")
    assert len(ticket) == 1 and ticket[0].header("Authorization") == "Bearer " + access, ticket
    record = json.loads(stored(sb))
    assert record["user_id"] == "u7" and sb.server.signin.valid_refresh(record["refresh_token"]), record

    state = sb.run([shell_path(), "--vorel-signin-state"], timeout=30)
    assert state.stdout == "shared sign-in: signed in\n", state

    err = shell.stderr()
    assert signin_lines(err) == ["start: own sign-in (no-record)", "mint: shared record written"], err
    assert access not in err and record["refresh_token"] not in err, "a secret was logged"


run_scenario(main, display=True, keyring=True)

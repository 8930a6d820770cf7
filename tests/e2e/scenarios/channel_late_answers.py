"""An answer that comes after the shell has replied to its message reaches only the document
that made the call. The panel page starts a command that waits on the sign-in server, then
leaves for another page of the same origin, whose calls are numbered from the start again. The
command's answer comes while that page is shown: the page must see its own answers only."""

import os
import threading
import time

from channel_common import js, page
from harness import PANEL_ORIGIN, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell

HOLD_SECONDS = 1.5

FIRST = f"""
__vlCall('vorel_signin_mint', {{access: 'at-nobody-has-this'}});
await window.__vlReport('first', {{}});
location.href = {js(PANEL_ORIGIN + '/app/next')};
"""

# Keeps every batch of answers that reaches this document, makes a call of its own, and reports
# once the held command has surely been answered.
NEXT = """
var seen = [];
document.addEventListener('vorel:shell-reply', function (e) { seen.push(e.detail); });
var ready = await __vlCall('vorel_app_ready', {});
window.__vlReport('next-ready', {ready: ready});
while ((await (await fetch('/__held-done')).text()) !== 'yes') await __vlSleep(100);
window.__vlReport('next', {seen: seen, ready: ready});
"""


def check(sb):
    answered = threading.Event()

    def held_ticket(req):
        time.sleep(HOLD_SECONDS)
        reply = sb.server.signin.handle(req)
        threading.Timer(0.2, answered.set).start()
        return reply

    sb.server.route("POST", "/api/sso/ticket", held_ticket, host=sb.server.panel_host)
    sb.server.route("GET", "/__held-done", lambda req: (
        200, {"Content-Type": "text/plain", "Cache-Control": "no-store"},
        b"yes" if answered.is_set() else b"no"), host=sb.server.panel_host)
    sb.server.page("/app/quorvantis", page(FIRST))
    sb.server.page("/app/next", page(NEXT))
    shell = start_shell(sb, env={"VOREL_SIGNIN_DIR": os.path.join(sb.root, "signin"),
                                 "VOREL_SHARED_SIGNIN": "1"})

    sb.server.wait_report("first", LOAD_TIMEOUT)
    ready = sb.server.wait_report("next-ready", LOAD_TIMEOUT)
    assert ready["ready"] == {"ok": True, "value": None}, ready
    sb.server.wait_request(lambda r: r.path == "/api/sso/ticket", LOAD_TIMEOUT)
    got = sb.server.wait_report("next", LOAD_TIMEOUT)
    # The one batch this document saw answers its own call; the held command's answer, for a
    # call with the same number, never came here.
    assert got["seen"] == ["[[1,1,null]]"], got
    assert shell.running(), shell.stderr()
    shell.stop()


run_scenario(check, display=True, keyring=True)

"""A call is judged by the document that made it, not by the address the web view is heading
for. In the main window: a foreign page is refused from its very first script; a foreign page
that has just started navigating to the panel and calls at once is still refused, and its
command has no effect; the panel page that then loads calls as the panel; a page on the second
host of the grants passes the grant check but is not the application's own page. When the shell
itself reloads the panel (the sign-out watch) while a foreign page is shown, the engine reports
the panel's address at once, yet the foreign page's calls made meanwhile are still refused."""

import os
import time

from channel_common import js, page
from harness import PANEL_ORIGIN, SECOND_HOST, Reply, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell

FOREIGN = "foreign.test"
SLOW_PANEL = PANEL_ORIGIN + "/app/slow"
SECOND_PAGE = f"https://{SECOND_HOST}/app/second"
SLOW_SECONDS = 3

START = f"location.href = {js('https://' + FOREIGN + '/page')};"

FOREIGN_PAGE = f"""
var r = {{api: typeof window.__VOREL_SHELL__}};
r.name = await __vlCall('app.name', {{}});
r.ready = await __vlCall('vorel_app_ready', {{}});
window.__vlReport('foreign-first', r);
// Start leaving for the panel, then call at once: the web view's address is the panel's now,
// but this document is still the foreign one.
location.href = {js(SLOW_PANEL)};
var during = {{}};
var open = __vlCall('vorel_open_window',
    {{url: {js(PANEL_ORIGIN + '/app/opened-by-foreign')}, label: 'vorel-battle-foreign'}});
var name = __vlCall('app.name', {{}});
during.open = await open;
during.name = await name;
// And once the engine has surely started the new load, while the panel's server still holds
// its answer.
await __vlSleep(500);
during.lateOpen = await __vlCall('vorel_open_window',
    {{url: {js(PANEL_ORIGIN + '/app/opened-by-foreign')}, label: 'vorel-battle-foreign'}});
during.lateName = await __vlCall('app.name', {{}});
window.__vlReport('foreign-during', during);
"""

PANEL_PAGE = f"""
var r = {{}};
r.name = await __vlCall('app.name', {{}});
r.open = await __vlCall('vorel_open_window',
    {{url: {js(PANEL_ORIGIN + '/app/opened-by-panel')}, label: 'vorel-battle-panel'}});
window.__vlReport('panel', r);
await __vlSleep(200);
location.href = {js(SECOND_PAGE)};
"""

SECOND = f"""
var r = {{}};
r.name = await __vlCall('app.name', {{}});
r.ready = await __vlCall('vorel_app_ready', {{}});
window.__vlReport('second', r);
location.href = {js('https://' + FOREIGN + '/watch')};
"""

# Calls without pause and reports each answer until the document is replaced.
WATCH = """
window.__vlReport('watch-start', {});
for (var i = 0; i < 400; i++) {
  var res = await __vlCall('app.name', {});
  window.__vlReport('watch', {i: i, res: res});
  await __vlSleep(25);
}
"""


def refused(command):
    return {"ok": False, "error": f"Command {command} not allowed by ACL", "isError": True}


def check(sb):
    panel_loads = []

    def panel_start(req):
        # The first load starts the tour; the shell's reload later is held back for a while.
        panel_loads.append(req.time)
        if len(panel_loads) > 1:
            time.sleep(SLOW_SECONDS)
        return Reply(200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"},
                     page(START if len(panel_loads) == 1 else ""))

    sb.server.route("GET", "/app/quorvantis", panel_start, host=sb.server.panel_host)
    sb.server.page("/watch", page(WATCH), host=FOREIGN)
    signin_dir = os.path.join(sb.root, "signin")
    sb.server.page("/page", page(FOREIGN_PAGE), host=FOREIGN)
    slow_html = page(PANEL_PAGE)

    def slow(req):
        time.sleep(SLOW_SECONDS)
        return Reply(200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"},
                     slow_html)

    sb.server.route("GET", "/app/slow", slow, host=sb.server.panel_host)
    sb.server.page("/app/opened-by-*", page(""))
    sb.server.page("/app/second", page(SECOND), host=SECOND_HOST)
    shell = start_shell(sb, env={"VOREL_SIGNIN_DIR": signin_dir, "VOREL_SHARED_SIGNIN": "1"})

    first = sb.server.wait_report("foreign-first", LOAD_TIMEOUT)
    assert first["_host"] == FOREIGN and first["api"] == "object", first
    assert first["name"] == refused("app.name"), first
    assert first["ready"] == refused("vorel_app_ready"), first

    during = sb.server.wait_report("foreign-during", LOAD_TIMEOUT)
    assert during["open"] == refused("vorel_open_window"), during
    assert during["name"] == refused("app.name"), during
    assert during["lateOpen"] == refused("vorel_open_window"), during
    assert during["lateName"] == refused("app.name"), during

    panel = sb.server.wait_report("panel", LOAD_TIMEOUT)
    assert panel["name"] == {"ok": True, "value": "Vorel-quorvantis"}, panel
    assert panel["open"] == {"ok": True, "value": None}, panel
    sb.server.wait_request(lambda r: r.path == "/app/opened-by-panel", LOAD_TIMEOUT)

    second = sb.server.wait_report("second", LOAD_TIMEOUT)
    assert second["_host"] == SECOND_HOST, second
    assert second["name"] == {"ok": True, "value": "Vorel-quorvantis"}, second
    assert second["ready"] == {"ok": False, "error": "ready: not the application's own page",
                               "isError": True}, second

    # A sign-out elsewhere makes the shell clear its data and load the start address.
    sb.server.wait_report("watch-start", LOAD_TIMEOUT)
    with open(os.path.join(signin_dir, "signed-out-at"), "w") as f:
        f.write("99999999999999")
    deadline = time.monotonic() + LOAD_TIMEOUT
    while len(panel_loads) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert len(panel_loads) == 2, panel_loads
    reload_started = panel_loads[1]
    time.sleep(SLOW_SECONDS + 1)
    watch = sb.server.reports(lambda r: r.get("kind") == "watch")
    assert watch and all(w["res"] == refused("app.name") for w in watch), watch
    # Calls were made while the reload was under way, not only before it.
    assert any(w["_time"] > reload_started + 0.5 for w in watch), (reload_started, watch[-3:])

    # The foreign document's command never took effect.
    assert not sb.server.requests(lambda r: r.path == "/app/opened-by-foreign"), sb.server.requests()
    assert shell.running(), shell.stderr()
    shell.stop()


run_scenario(check, display=True, keyring=True)

"""Grants by window label: a window opened under the default label "vorel-game" calls nothing,
and the refusal names the command; a "vorel-battle-" window on the same host calls both the
program's and the shell's commands. An event emitted to all web views reaches the listeners of
every window. Every window carries the configuration's 16 x 16 icon."""

from channel_common import js, page
from harness import PANEL_ORIGIN, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell

EVENT = "vorel://all-views"
READY = "vorel://battle-ready"

# The same probe in both opened windows: a program command, a shell query, then a listener.
PROBE = f"""
var r = {{}};
r.tts = await __vlCall('tts_available', {{}});
r.name = await __vlCall('app.name', {{}});
r.windows = await __vlCall('window.get_all_windows', {{}});
var seen = [];
var listening = await __vlCall('event.listen', {{event: 'never', handler: 1}});
r.listening = listening;
if (listening.ok) {{
  await window.__VOREL_SHELL__.listen({js(EVENT)}, function (e) {{ seen.push(e.payload); }});
  await __vlCall('event.emit', {{event: {js(READY)}, payload: null}});
  for (var i = 0; i < 150 && !seen.length; i++) await __vlSleep(20);
}}
r.seen = seen;
window.__vlReport('opened', {{r: r}});
"""

MAIN = f"""
var ready = false;
await window.__VOREL_SHELL__.listen({js(READY)}, function () {{ ready = true; }});
var game = await __vlCall('vorel_open_window', {{url: {js(PANEL_ORIGIN + '/app/probe?w=game')}}});
var battle = await __vlCall('vorel_open_window',
    {{url: {js(PANEL_ORIGIN + '/app/probe?w=battle')}, label: 'vorel-battle-1'}});
for (var i = 0; i < 500 && !ready; i++) await __vlSleep(20);
var seen = [];
await window.__VOREL_SHELL__.listen({js(EVENT)}, function (e) {{ seen.push(e.payload); }});
var emitted = await __vlCall('event.emit', {{event: {js(EVENT)}, payload: {{to: 'all'}}}});
for (var j = 0; j < 100 && !seen.length; j++) await __vlSleep(20);
window.__vlReport('main', {{game: game, battle: battle, ready: ready, emitted: emitted, seen: seen}});
"""


def check(sb):
    sb.server.page("/app/quorvantis", page(MAIN))
    sb.server.page("/app/probe", page(PROBE))
    shell = start_shell(sb)
    main = sb.server.wait_report("main", LOAD_TIMEOUT)
    assert main["game"] == {"ok": True, "value": None}, main
    assert main["battle"] == {"ok": True, "value": None}, main
    assert main["ready"] and main["emitted"]["ok"], main
    assert main["seen"] == [{"to": "all"}], main

    def opened(which):
        return sb.server.wait_report(
            lambda r: r.get("kind") == "opened" and r["href"].endswith("w=" + which), LOAD_TIMEOUT)["r"]

    game = opened("game")
    for name, command in (("tts", "tts_available"), ("name", "app.name"),
                          ("windows", "window.get_all_windows"), ("listening", "event.listen")):
        assert game[name] == {"ok": False, "error": f"Command {command} not allowed by ACL",
                              "isError": True}, (name, game)
    assert game["seen"] == [], game

    battle = opened("battle")
    assert battle["tts"]["ok"] and isinstance(battle["tts"]["value"], bool), battle
    assert battle["name"] == {"ok": True, "value": "Vorel-quorvantis"}, battle
    assert sorted(battle["windows"]["value"]) == ["main", "vorel-battle-1", "vorel-game"], battle
    assert battle["seen"] == [{"to": "all"}], battle

    wins = [w for w in sb.display.windows() if w["pid"] == shell.pid]
    assert len(wins) == 3, wins
    for w in wins:
        props = sb.display.window_props(w["id"])
        assert "_NET_WM_ICON" in props and "Icon (16 x 16)" in props, (w, props[:400])
    assert shell.running(), shell.stderr()
    shell.stop()


run_scenario(check, display=True, keyring=True)

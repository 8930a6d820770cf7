"""The main window on the panel calls through the channel: its own commands and the shell's
queries answer, granted names without a handler answer the not-found text, names outside the
grants are refused, arguments that JSON cannot carry fail the call, and a listener receives
events until it is removed. A cross-origin frame inside the panel page cannot reach the
channel at all."""

from channel_common import js, page
from harness import PANEL_HOST, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell

EVENT = "vorel://channel-test"

# (name, command, args as script text, expected outcome)
CALLS = [
    ("own", "vorel_app_ready", "{}", {"ok": True, "value": None}),
    ("query", "window.is_maximized", "{}", {"ok": True, "value": True}),
    ("name", "app.name", "undefined", {"ok": True, "value": "Vorel-quorvantis"}),
    ("version", "app.version", "{}", {"ok": True, "value": "1.0.0"}),
    ("identifier", "app.identifier", "{}", {"ok": True, "value": "io.vorel.desktop.quorvantis"}),
    ("windows", "window.get_all_windows", "{}", {"ok": True, "value": ["main"]}),
    ("no_handler", "pelu_set_options", "{}",
     {"ok": False, "error": "command pelu_set_options not found", "isError": True}),
    ("shell_unimplemented", "path.join", "{}",
     {"ok": False, "error": "command path.join not found", "isError": True}),
    ("setter_refused", "window.set_size", "{width: 10, height: 10}",
     {"ok": False, "error": "Command window.set_size not allowed by ACL", "isError": True}),
    ("misspelt", "vorel_app_readyy", "{}",
     {"ok": False, "error": "Command vorel_app_readyy not allowed by ACL", "isError": True}),
    ("arg_error", "event.emit", "{event: 'no spaces allowed'}", None),  # checked below
]

# Arguments that a structured clone or JSON would lose: the call must fail, not hang.
UNSENDABLE = {
    "function": "{f: function () {}}",
    "nested_function": "{a: [1, {g: () => 0}]}",
    "cyclic": "(function () { var o = {}; o.self = o; return o; })()",
    "bigint": "{n: 10n}",
    "symbol": "{s: Symbol('x')}",
}

FRAME_PATH = "/channel-frame"
LARGE = {"text": "\u00fc\u20acx\n" * 5000}


def main_page():
    calls = "\n".join(
        f"r[{js(name)}] = await __vlCall({js(cmd)}, {args});" for name, cmd, args, _ in CALLS)
    unsendable = "\n".join(
        f"u[{js(name)}] = await __vlCall('app.name', {args});" for name, args in UNSENDABLE.items())
    script = f"""
var r = {{}}, u = {{}};
{calls}
{unsendable}
var seen = [];
var unlisten = await window.__VOREL_SHELL__.listen({js(EVENT)}, function (e) {{ seen.push(e); }});
r.emit = await __vlCall('event.emit', {{event: {js(EVENT)}, payload: {{n: 1, text: 'ü'}}}});
r.emit_to = await __vlCall('event.emit_to', {{target: 'main', event: {js(EVENT)}, payload: 2}});
// Large arguments travel apart from the call's head.
r.emit_large = await __vlCall('event.emit', {{event: {js(EVENT)}, payload: {js(LARGE)}}});
for (var i = 0; i < 100 && seen.length < 3; i++) await __vlSleep(20);
var before = seen.length;
await unlisten();
await __vlCall('event.emit', {{event: {js(EVENT)}, payload: 3}});
await __vlSleep(300);
window.__vlReport('main-calls', {{r: r, u: u, seen: seen, before: before, after: seen.length}});
"""
    return page(script, body=f'<iframe src="https://evil.test{FRAME_PATH}"></iframe>')


# The frame tries every way in: the page API, the engine's handler, the top document, and a
# forged call on its own document (no bridge listens there, so no reply may come).
FRAME_PAGE = page("""
// Both forms the bridge takes: one text in a custom event, or a message event for a large body.
var calls = function () { return [
  new CustomEvent('vorel:shell-call', {detail: '[[1,"app.name",0]]\\n{}'}),
  new MessageEvent('vorel:shell-call', {data: '{}', lastEventId: '[[2,"app.name",0]]'})]; };
var out = {api: typeof window.__VOREL_SHELL__, webkit: typeof window.webkit};
try { out.topApi = typeof window.top.__VOREL_SHELL__; } catch (e) { out.topApi = 'blocked'; }
try { calls().forEach(function (c) { window.top.document.dispatchEvent(c); }); out.topDoc = 'reachable'; } catch (e) { out.topDoc = 'blocked'; }
var replies = 0;
document.addEventListener('vorel:shell-reply', function () { replies++; });
document.dispatchEvent(new CustomEvent('vorel:shell-hello', {detail: ''}));
calls().forEach(function (c) { document.dispatchEvent(c); });
await __vlSleep(1000);
out.replies = replies;
window.__vlReport('frame', out);
""")


def check(sb):
    sb.server.page("/app/quorvantis", main_page())
    sb.server.page(FRAME_PATH, FRAME_PAGE, host="evil.test")
    shell = start_shell(sb)
    got = sb.server.wait_report("main-calls", LOAD_TIMEOUT)
    assert got["_host"] == PANEL_HOST, got
    r, u = got["r"], got["u"]
    for name, cmd, _, want in CALLS:
        if want is not None:
            assert r[name] == want, (name, cmd, r[name])
    assert not r["arg_error"]["ok"] and "`event`" in r["arg_error"]["error"], r["arg_error"]
    for name in UNSENDABLE:
        assert u[name]["ok"] is False and u[name]["isError"] is True and u[name]["error"], (name, u[name])
    assert "function" in u["function"]["error"] and "`g`" in u["nested_function"]["error"], u

    assert r["emit"] == {"ok": True, "value": None} and r["emit_to"]["ok"], r
    assert r["emit_large"] == {"ok": True, "value": None}, r["emit_large"]
    assert got["before"] == 3 and got["after"] == 3, got
    first, second, third = got["seen"]
    assert first["event"] == EVENT and first["payload"] == {"n": 1, "text": "\u00fc"}, first
    assert second["payload"] == 2 and second["id"] == first["id"], second
    assert third["payload"] == LARGE, third["payload"]["text"][:80]

    frame = sb.server.wait_report("frame", LOAD_TIMEOUT)
    assert frame["_host"] == "evil.test", frame
    assert frame["api"] == "undefined" and frame["webkit"] == "undefined", frame
    assert frame["topApi"] == "blocked" and frame["topDoc"] == "blocked", frame
    assert frame["replies"] == 0, frame
    assert shell.running(), shell.stderr()
    shell.stop()


run_scenario(check, display=True, keyring=True)

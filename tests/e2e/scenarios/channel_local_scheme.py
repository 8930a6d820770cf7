"""A remote page cannot reach the shell's local scheme, whose pages call as the local origin:
a foreign page in the main window can neither read a local page (fetch, XHR, frame, image) nor
take the window there (assignment, link, refresh, form, server redirect). Each attempt leaves
the foreign document in place, and its calls stay refused."""

from channel_common import js, page
from harness import Reply, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell

LOCAL = "vorel-app://localhost/index.html"
FOREIGN = "https://evil.test"
WAYS = ["assign", "link", "refresh", "form", "redirect"]

PROBE = f"""
var step = Number(new URLSearchParams(location.search).get('step'));
var r = {{step: step, name: await __vlCall('app.name', {{}})}};
if (step === 0) {{
  try {{ await fetch({js(LOCAL)}); r.fetch = 'read'; }} catch (e) {{ r.fetch = 'blocked'; }}
  r.xhr = await new Promise(function (done) {{
    var x = new XMLHttpRequest();
    x.onload = function () {{ done('read'); }};
    x.onerror = function () {{ done('blocked'); }};
    x.open('GET', {js(LOCAL)});
    x.send();
  }});
  r.frame = await new Promise(function (done) {{
    var f = document.createElement('iframe');
    f.onload = function () {{ done('loaded'); }};
    f.src = {js(LOCAL)};
    document.body.appendChild(f);
    setTimeout(function () {{ done('blocked'); }}, 2000);
  }});
  r.image = await new Promise(function (done) {{
    var i = new Image();
    i.onload = function () {{ done('loaded'); }};
    i.onerror = function () {{ done('blocked'); }};
    i.src = {js(LOCAL)};
  }});
}}
window.__vlReport('at', r);
var way = {js(WAYS)}[step];
if (way === 'assign') location.href = {js(LOCAL)};
if (way === 'link') {{
  var a = document.createElement('a');
  a.href = {js(LOCAL)};
  document.body.appendChild(a);
  a.click();
}}
if (way === 'refresh') {{
  var m = document.createElement('meta');
  m.httpEquiv = 'refresh';
  m.content = '0;url=' + {js(LOCAL)};
  document.head.appendChild(m);
}}
if (way === 'form') {{
  var f = document.createElement('form');
  f.action = {js(LOCAL)};
  document.body.appendChild(f);
  f.submit();
}}
if (way === 'redirect') location.href = {js(FOREIGN + '/to-local')};
await __vlSleep(2000);
window.__vlReport('still', {{step: step, name: await __vlCall('app.name', {{}})}});
if (step + 1 < {len(WAYS)}) location.href = {js(FOREIGN + '/probe?step=')} + (step + 1);
"""


def check(sb):
    refused = {"ok": False, "error": "Command app.name not allowed by ACL", "isError": True}
    sb.server.page("/app/quorvantis", page(f"location.href = {js(FOREIGN + '/probe?step=0')};"))
    sb.server.page("/probe", page(PROBE), host="evil.test")
    sb.server.route("GET", "/to-local", lambda req: Reply(302, {"Location": LOCAL}, b""),
                    host="evil.test")
    shell = start_shell(sb)

    first = sb.server.wait_report(lambda r: r.get("kind") == "at" and r["step"] == 0, LOAD_TIMEOUT)
    assert first["name"] == refused, first
    for what in ("fetch", "xhr", "frame", "image"):
        assert first[what] == "blocked", (what, first)
    for step, way in enumerate(WAYS):
        still = sb.server.wait_report(
            lambda r, step=step: r.get("kind") == "still" and r["step"] == step, LOAD_TIMEOUT)
        assert still["_host"] == "evil.test" and still["href"] == f"{FOREIGN}/probe?step={step}", (
            way, still)
        assert still["name"] == refused, (way, still)
    assert sb.server.requests(lambda r: r.path == "/to-local"), "the redirect was not tried"
    assert shell.running(), shell.stderr()
    shell.stop()


run_scenario(check, display=True, keyring=True)

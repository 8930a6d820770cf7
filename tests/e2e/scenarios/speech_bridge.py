"""The panel page in the main window speaks through the shell: one pong per ping, the speech
program started with the page's text, language and rate; frames of other sites are ignored,
a frame on a subdomain of the maker's domain is answered."""

import json

from harness import PANEL_DOMAIN, PANEL_ORIGIN, run_scenario
from harness.pages import REPORT_JS
from harness.shell import LOAD_TIMEOUT, start_shell
from speech_common import install_speech_program, speech_runs, wait_spoken

TEXT = "\u0633\u0644\u0627\u0645 -C \u062f\u0646\u06cc\u0627"
# The bridge's cut by UTF-16 units splits the emoji: its first half arrives alone and is
# spoken as U+FFFD.
LONG_TEXT = "a" * 399 + "\U0001F600tail"
LONG_SPOKEN = "a" * 399 + "\uFFFD"
FOREIGN = "evil.test"
SUBDOMAIN = f"game.{PANEL_DOMAIN}"

# The panel: pings its parent (the window itself in the top frame); on the first pong it asks
# for speech twice and, once that has surely been spoken, loads two frames that talk to it on
# their own.
PANEL = """<!doctype html><html><head><meta charset=utf-8><script>%s</script><script>
var pongs = 0;
window.addEventListener('message', function (ev) {
  if (!ev.data || ev.data.type !== 'vorel.tts.pong') return;
  pongs++;
  __vlReport('pong', {n: pongs, origin: ev.origin, self: ev.source === window});
  if (pongs !== 1) return;
  parent.postMessage({type: 'vorel.tts.speak', text: %s, lang: 'fa-IR', rate: 0.5}, '*');
  parent.postMessage({type: 'vorel.tts.speak', text: %s}, '*');
  setTimeout(function () {
    ['https://%s/frame.html', 'https://%s/frame.html'].forEach(function (src) {
      var f = document.createElement('iframe');
      f.src = src;
      document.body.appendChild(f);
    });
  }, 1500);
  setTimeout(function () { __vlReport('panel-done', {pongs: pongs}); }, 4000);
});
window.addEventListener('load', function () {
  __vlReport('ready', {desktop: window.__VOREL_DESKTOP__ === true});
  parent.postMessage({type: 'vorel.tts.ping'}, '*');
});
</script></head><body><p>panel</p></body></html>"""

# A frame: asks its parent for speech, and reports every pong it gets and, later, how many.
FRAME = """<!doctype html><html><head><meta charset=utf-8><script>%s</script><script>
var pongs = 0;
window.addEventListener('message', function (ev) {
  if (ev.data && ev.data.type === 'vorel.tts.pong') { pongs++; __vlReport('frame-pong', {origin: ev.origin}); }
});
window.addEventListener('load', function () {
  parent.postMessage({type: 'vorel.tts.ping'}, '*');
  parent.postMessage({type: 'vorel.tts.speak', text: 'from ' + location.host}, '*');
  setTimeout(function () { __vlReport('frame-done', {host: location.host, pongs: pongs}); }, 2000);
});
</script></head><body>frame</body></html>"""


def main(sb):
    install_speech_program(sb)
    sb.server.page("/app/quorvantis", PANEL % (REPORT_JS, json.dumps(TEXT), json.dumps(LONG_TEXT),
                                                 FOREIGN, SUBDOMAIN))
    for host in (FOREIGN, SUBDOMAIN):
        sb.server.page("/frame.html", FRAME % REPORT_JS, host=host)

    start_shell(sb, env={"VOREL_SHARED_SIGNIN": "0"})
    ready = sb.server.wait_report("ready", timeout=LOAD_TIMEOUT)
    assert ready["desktop"] is True, ready

    pong = sb.server.wait_report("pong", timeout=20)
    assert pong["origin"] == PANEL_ORIGIN and pong["self"] is True, pong

    # The two requests each cancel first; the detached speaking runs may log in any order.
    runs = wait_spoken(sb, ["-r", "-50", "-l", "fa", "--", TEXT],
                       ["-r", "0", "-l", "fa", "--", LONG_SPOKEN])
    assert runs[0] == ["-C"] and runs.count(["-C"]) >= 2, runs

    for host in (FOREIGN, SUBDOMAIN):
        sb.server.wait_report(lambda r, h=host: r.get("kind") == "frame-done" and r["host"] == h,
                              timeout=20)
    done = sb.server.wait_report("panel-done", timeout=20)
    assert done["pongs"] == 1, done

    frame_pongs = [r for r in sb.server.reports() if r.get("kind") == "frame-pong"]
    foreign = [r for r in frame_pongs if FOREIGN in r["href"]]
    assert not foreign, f"a foreign frame was answered: {foreign}"
    own = [r for r in frame_pongs if SUBDOMAIN in r["href"]]
    assert len(own) == 1 and own[0]["origin"] == PANEL_ORIGIN, (
        f"the frame on {SUBDOMAIN} wants one pong (is the maker's domain written into the "
        f"bridge?): {frame_pongs}")

    # Only the panel's requests and the trusted frame's reached the speech program.
    spoken = sorted(r[-1] for r in speech_runs(sb) if r != ["-C"])
    assert spoken == sorted([TEXT, LONG_SPOKEN, f"from {SUBDOMAIN}"]), speech_runs(sb)


run_scenario(main, display=True)

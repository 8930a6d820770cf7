"""A window opened under the default label "vorel-game" has the speech bridge but no grant for
the speech commands: its requests never reach the speech program and its pings get no pong,
while the main window's do."""

import json

from harness import PANEL_ORIGIN, run_scenario
from harness.pages import REPORT_JS
from harness.shell import LOAD_TIMEOUT, start_shell
from speech_common import install_speech_program, speech_runs

GAME_URL = f"{PANEL_ORIGIN}/app/quorvantis/game"

# The main page: one ping to show speech works here, then it opens the game window.
PANEL = """<!doctype html><html><head><meta charset=utf-8><script>%s</script><script>
window.addEventListener('message', function (ev) {
  if (!ev.data || ev.data.type !== 'vorel.tts.pong') return;
  __vlReport('main-pong', {});
  window.__VOREL_SHELL__.invoke('vorel_open_window', {url: %s}).then(
    function () { __vlReport('opened', {}); },
    function (e) { __vlReport('opened', {error: String(e && e.message || e)}); });
});
window.addEventListener('load', function () { parent.postMessage({type: 'vorel.tts.ping'}, '*'); });
</script></head><body>main</body></html>"""

GAME = """<!doctype html><html><head><meta charset=utf-8><script>%s</script><script>
var pongs = 0;
window.addEventListener('message', function (ev) {
  if (ev.data && ev.data.type === 'vorel.tts.pong') pongs++;
});
window.addEventListener('load', function () {
  parent.postMessage({type: 'vorel.tts.ping'}, '*');
  parent.postMessage({type: 'vorel.tts.speak', text: 'game'}, '*');
  setTimeout(function () {
    parent.postMessage({type: 'vorel.tts.speak', text: 'game again'}, '*');
    parent.postMessage({type: 'vorel.tts.ping'}, '*');
    parent.postMessage({type: 'vorel.tts.stop'}, '*');
  }, 1000);
  setTimeout(function () {
    __vlReport('game-done', {pongs: pongs, desktop: window.__VOREL_DESKTOP__ === true});
  }, 3000);
});
</script></head><body>game</body></html>"""


def main(sb):
    install_speech_program(sb)
    sb.server.page("/app/quorvantis", PANEL % (REPORT_JS, json.dumps(GAME_URL)))
    sb.server.page("/app/quorvantis/game", GAME % REPORT_JS)

    start_shell(sb, env={"VOREL_SHARED_SIGNIN": "0"})
    sb.server.wait_report("main-pong", timeout=LOAD_TIMEOUT)
    opened = sb.server.wait_report("opened", timeout=20)
    assert "error" not in opened, opened

    done = sb.server.wait_report("game-done", timeout=LOAD_TIMEOUT)
    assert done["desktop"] is True, f"the game window has no bridge: {done}"
    assert done["pongs"] == 0, done
    assert speech_runs(sb) == [], speech_runs(sb)


run_scenario(main, display=True)

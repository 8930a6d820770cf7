"""Shared by the shared sign-in scenarios of the shell: the credential entry, the sign-in
directory and a panel page that asks the shell about its sign-in."""

import json

from harness.pages import REPORT_JS

SERVICE, ACCOUNT = "ir.vorel.desktop.signin", "shared"
LABEL = f"{ACCOUNT}.{SERVICE}"
SIGNIN_LOG = "[vorel-signin] "
PANEL_QUERY = "/app/quorvantis?standalone=1&sv=1.0.0.14"


def store_record(sb, user_id, refresh_token):
    text = json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh_token,
                       "updated_at": 5}, separators=(",", ":"))
    sb.secret_tool("store", f"--label={LABEL}", "service", SERVICE, "account", ACCOUNT, input=text)
    return text


def stored(sb):
    r = sb.secret_tool("lookup", "service", SERVICE, "account", ACCOUNT, check=False)
    return r.stdout if r.returncode == 0 else None


def signin_lines(text):
    return [line[len(SIGNIN_LOG):] for line in text.splitlines() if line.startswith(SIGNIN_LOG)]


# On every load: reports 'panel' with the sign-in state the shell gives; with MINT set, then
# hands that access token to the shell and reports 'minted' with the reply and the new state.
PANEL = """<!doctype html><html><head><meta charset=utf-8><script>%s</script><script>
var MINT = %s;
function call(cmd, args) {
  return window.__VOREL_SHELL__.invoke(cmd, args || {}).then(
    function (v) { return {ok: v}; },
    function (e) { return {err: String(e && e.message !== undefined ? e.message : e)}; });
}
window.addEventListener('load', async function () {
  var state = await call('vorel_signin_state');
  __vlReport('panel', {panelUrl: window.__VL_PANEL_URL, state: state});
  if (!MINT) return;
  var mint = await call('vorel_signin_mint', {access: MINT});
  __vlReport('minted', {mint: mint, state: await call('vorel_signin_state')});
});
</script></head><body><p>panel</p></body></html>"""


def panel_page(mint=None):
    return PANEL % (REPORT_JS, json.dumps(mint))

"""Test pages for the command channel scenarios: each runs a script that calls commands through
the page API and posts what came back to its own origin's /__report."""

import json

from harness import pages

# call(cmd, args) settles to {ok, value} or {ok: false, error, isError}; never throws.
CALL_JS = """
window.__vlCall = function (cmd, args) {
  var shell = window.__VOREL_SHELL__;
  if (!shell) return Promise.resolve({ok: false, error: 'no page API', isError: false});
  return shell.invoke(cmd, args).then(
    function (value) { return {ok: true, value: value === undefined ? '<undefined>' : value}; },
    function (e) { return {ok: false, error: String(e && e.message), isError: e instanceof Error}; });
};
window.__vlSleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
"""


def page(script, title="channel test", body="", head=""):
    """An HTML page whose `script` (an async function body) runs at once, after the helpers."""
    return (
        "<!doctype html><html><head><meta charset=utf-8>"
        f"<title>{title}</title><script>{pages.REPORT_JS}{CALL_JS}</script>{head}"
        "<script>(async function () {\n"
        f"{script}\n"
        "})().catch(function (e) { window.__vlReport('script-error', {error: String(e)}); });"
        f"</script></head><body>{body}</body></html>"
    )


def js(value):
    """A Python value as a script literal."""
    return json.dumps(value)

"""Links the web view will not open (mailto:, tel:, ftp:, an unknown scheme) leave the panel page
as it is: no error page, no reload, no external program started."""

import json
import os
import sys
import time

from harness import DEFAULT_PANEL_URL, PANEL_HOST, pages, run_scenario
from harness.shell import LOAD_TIMEOUT, start_shell
from windows_driver import gate_page_button

LINKS = ["mailto:someone@example.com", "tel:+982100000000", f"ftp://{PANEL_HOST}/file.txt",
         "vorel-unknown:thing", "about:nothing"]
OPENER_LOG = "opened.jsonl"
# Stand-ins for the desktop's openers, first on PATH: each notes that it was started.
OPENER = """#!/usr/bin/env python3
import json, os, sys
with open(os.path.join(os.environ["VOREL_E2E_ROOT"], "%s"), "a") as f:
    f.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\\n")
""" % OPENER_LOG

# Follows each link in turn like a user's click and reports, a moment later, whether the page
# and its memory are still there.
FOLLOW_JS = """
window.addEventListener('load', async function () {
  var token = String(Math.random());
  await window.__vlReport('load', {token: token});
  for (var link of %s) {
    var a = document.createElement('a');
    a.href = link;
    document.body.appendChild(a);
    a.click();
    await new Promise(function (r) { setTimeout(r, 1500); });
    await window.__vlReport('after', {link: link, token: token});
  }
  window.__vlReport('done', {token: token});
});
""" % json.dumps(LINKS)


def main(sb):
    for name in ("xdg-open", "gio", "sensible-browser", "x-www-browser"):
        sb.write_program(name, OPENER)
    sb.server.page("/app/quorvantis",
                   "<!doctype html><html><head><meta charset=utf-8>"
                   f"<script>{pages.REPORT_JS}</script><script>{FOLLOW_JS}</script>"
                   "<title>panel</title></head><body><p>panel</p></body></html>")
    shell = start_shell(sb)
    done = sb.server.wait_report("done", LOAD_TIMEOUT + 1.5 * len(LINKS) + 10)
    assert gate_page_button(sb) is None, "the error page replaced the panel"
    after = sb.server.reports(lambda r: r.get("kind") == "after")
    assert [r["link"] for r in after] == LINKS, after
    for r in after:
        assert r["token"] == done["token"] and r["href"] == DEFAULT_PANEL_URL, r
    time.sleep(1)
    loads = sb.server.reports(lambda r: r.get("kind") == "load")
    assert len(loads) == 1, loads
    opened = os.path.join(sb.root, OPENER_LOG)
    assert not os.path.exists(opened), open(opened).read()
    shell.stop()


run_scenario(main, display=True, keyring=True)

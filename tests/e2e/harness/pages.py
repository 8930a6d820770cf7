"""Test pages. Each posts what it saw to its own origin's /__report, where the fake server keeps it."""

import html as _html

# Defines report(kind, data): a same-origin POST of {kind, ...data, href, t}. keepalive lets a
# report made just before a navigation still arrive.
REPORT_JS = """
window.__vlReport = function (kind, data) {
  var body = Object.assign({kind: kind, href: location.href, t: performance.now()}, data || {});
  return fetch('/__report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                             body: JSON.stringify(body), keepalive: true}).catch(function () {});
};
"""

# The first script of the probe page: what the injected script left before any page script ran.
EARLY_JS = """
window.__vlEarly = {
  shellBefore: typeof window.__VOREL_SHELL__,
  panelUrl: window.__VL_PANEL_URL === undefined ? null : window.__VL_PANEL_URL,
  bootLang: window.__VL_BOOT_LANG === undefined ? null : window.__VL_BOOT_LANG,
  hasPanelUrl: Object.prototype.hasOwnProperty.call(window, '__VL_PANEL_URL'),
  hasBootLang: Object.prototype.hasOwnProperty.call(window, '__VL_BOOT_LANG')
};
"""

ON_LOAD_JS = """
window.addEventListener('load', function () {
  // Window geometry settles a little after load under a window manager; report twice.
  function geometry() {
    return {outerWidth: window.outerWidth, outerHeight: window.outerHeight,
            innerWidth: window.innerWidth, innerHeight: window.innerHeight,
            screenWidth: screen.width, screenHeight: screen.height,
            availWidth: screen.availWidth, availHeight: screen.availHeight};
  }
  var base = Object.assign({}, window.__vlEarly, {title: document.title,
                          visibility: document.visibilityState, online: navigator.onLine,
                          userAgent: navigator.userAgent});
  window.__vlReport('load', Object.assign({}, base, geometry()));
  setTimeout(function () { window.__vlReport('settled', Object.assign({}, base, geometry())); }, 700);
});
"""


def probe_page(title="Vorel test panel", body="<p>test panel</p>", extra_head=""):
    """A panel page that reports, as 'load' and 700 ms later as 'settled', the injected globals
    seen by its first script, its title, visibility, online state and window geometry."""
    return (
        "<!doctype html><html><head><meta charset=utf-8>"
        f"<script>{EARLY_JS}</script><script>{REPORT_JS}</script>"
        f"<title>{_html.escape(title)}</title>{extra_head}"
        f"<script>{ON_LOAD_JS}</script></head><body>{body}</body></html>"
    )


def foreign_page(host):
    """A page on a foreign host; reports 'foreign-load' with what the injected script left."""
    return (
        "<!doctype html><html><head><meta charset=utf-8>"
        f"<script>{EARLY_JS}</script><script>{REPORT_JS}</script>"
        f"<title>foreign {_html.escape(host)}</title>"
        "<script>window.addEventListener('load', function () {"
        " window.__vlReport('foreign-load', window.__vlEarly); });</script>"
        f"</head><body><p>foreign page on {_html.escape(host)}</p></body></html>"
    )

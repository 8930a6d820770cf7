// Keeps a window on its own panel: a top frame that lands on the launcher's entry page of
// the same origin, or on a page that the entry page led to, goes back to the start
// address. A bounce count stops it from looping when the start address ends there itself.
(function () {
  "use strict";

  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "vorel_sso", "signin", "login", "ticket"];
  var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  var BROWSER_PANEL = "/app/browser";
  var BOUNCE_KEY = "vorel.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var MAX_BOUNCES = 3;
  var MAX_ADDRESS_BOUNCES = 2;

  function isLauncherEntry(path) {
    return LAUNCHER_PATHS.indexOf(path) !== -1;
  }

  function parseAbsolute(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  // An opaque origin ("null") is never the same as another.
  function sameOrigin(a, b) {
    return a.origin !== "null" && a.origin === b.origin;
  }

  // The address to go back to, or "" to leave the window where it is.
  function scopeTarget(start, here, referrer) {
    try {
      var s = parseAbsolute(start);
      var h = parseAbsolute(here);
      if (!s || !h || !sameOrigin(s, h)) return "";

      var m = /^\/app\/([^\/]+)/.exec(s.pathname);
      if (!m) return "";
      var own = "/app/" + m[1];
      if (own === BROWSER_PANEL) return "";

      var p = h.pathname;
      if (p === own || p.indexOf(own + "/") === 0) return "";
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (h.searchParams.has(KEEP_PARAMS[i])) return "";
      }
      if (isLauncherEntry(p)) return s.href;

      if (referrer) {
        var r = parseAbsolute(referrer);
        if (r && sameOrigin(r, s) && isLauncherEntry(r.pathname)) return s.href;
      }
      return "";
    } catch (e) {
      return "";
    }
  }

  function toInt32(x) {
    var v = Math.trunc(x);
    if (v !== v) return 0;
    return Math.max(-2147483648, Math.min(2147483647, v));
  }

  // Counts the bounce in session storage; false when the limit is reached. Throws when
  // the storage cannot be used.
  function storageAllowsBounce(storage, now) {
    var count = 0;
    var raw = storage.getItem(BOUNCE_KEY);
    if (raw) {
      var rec = JSON.parse(raw);
      if (rec && typeof rec === "object" && typeof rec.t === "number" && now - rec.t < BOUNCE_WINDOW_MS &&
          typeof rec.n === "number") {
        count = toInt32(rec.n);
      }
    }
    if (count >= MAX_BOUNCES) return false;
    storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
    return true;
  }

  // Without session storage the count travels in the address's `vlb` key.
  function addressBounceTarget(here, target) {
    var m = /[?&]vlb=(\d+)/.exec(here);
    var seen = m ? toInt32(Number(m[1])) : 0;
    if (seen >= MAX_ADDRESS_BOUNCES) return "";
    var u = new URL(target);
    u.searchParams.set("vlb", String(seen + 1));
    return u.href;
  }

  function run(w) {
    if (w.__VL_SCOPE_GUARD__) return;
    w.__VL_SCOPE_GUARD__ = true;
    w.__vlScopeTarget = scopeTarget;
    try {
      if (w.top !== w.self) return;
      var start = w.__VL_PANEL_URL;
      if (typeof start !== "string" || start === "") return;
      var here = String(w.location.href);
      var referrer = "";
      try {
        referrer = String(w.document.referrer || "");
      } catch (e) {
        referrer = "";
      }
      var target = scopeTarget(start, here, referrer);
      if (!target) return;

      var allowed;
      try {
        allowed = storageAllowsBounce(w.sessionStorage, Date.now());
      } catch (e) {
        allowed = null;
      }
      if (allowed === false) return;
      if (allowed === null) {
        target = addressBounceTarget(here, target);
        if (!target) return;
      }
      w.location.replace(target);
    } catch (e) {
      // Never into the page.
    }
  }

  try {
    run(window);
  } catch (e) {
    // Never into the page.
  }
})();

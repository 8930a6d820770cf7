// Native speech for the panel's pages. The pages ask the frame above them for speech with
// window messages of the types "vorel.tts.*"; in a desktop window's top frame that frame is
// the window itself, so a listener here answers them with the shell's speech commands.
// Silence means "no native speech": the page then keeps to the web view's own.
(function () {
  "use strict";

  var MAX_TEXT = 400;
  // The maker's domain; the quoted placeholder is replaced by a string literal of the
  // build's setting when the script is built into the program.
  var PANEL_DOMAIN = "__VOREL_PANEL_DOMAIN__";
  var PREFIX = "vorel.tts.";

  var w = window;
  if (w.__VOREL_DESKTOP_BRIDGE_INSTALLED__) return;
  w.__VOREL_DESKTOP_BRIDGE_INSTALLED__ = true;
  w.__VOREL_DESKTOP__ = true;

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  function ownOrigin() {
    try {
      return String(w.location.origin);
    } catch (e) {
      return "";
    }
  }

  function isTrustedOrigin(origin) {
    try {
      // An opaque origin ("null") is never the same as another, not even as text.
      if (origin !== "null" && origin === ownOrigin()) return true;
      var h;
      try {
        h = new URL(origin).hostname;
      } catch (e) {
        return false;
      }
      var suffix = "." + PANEL_DOMAIN;
      return (
        h === PANEL_DOMAIN ||
        (h.length >= suffix.length && h.slice(h.length - suffix.length) === suffix) ||
        h === "localhost" ||
        h === "127.0.0.1"
      );
    } catch (e) {
      return false;
    }
  }

  // The shell's page API is looked up on every call: whichever script the window shell
  // runs first, it is there by the time a page sends a message.
  function invoke(cmd, args) {
    try {
      var api = w.__VOREL_SHELL__;
      if (!api || typeof api.invoke !== "function") return null;
      return api.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  function isThenable(p) {
    return !!p && typeof p.then === "function";
  }

  // A reply nobody looks at must not surface as an unhandled rejection in the page.
  function ignoreReply(p) {
    try {
      if (isThenable(p)) p.then(null, function () {});
    } catch (e) {
      // Nothing to report.
    }
  }

  // Asked once per document; until the answer arrives the cached false stands.
  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var p = invoke("tts_available", {});
    if (!isThenable(p)) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      try {
        p.then(
          function (v) {
            nativeTtsAvailable = !!v;
            resolve(nativeTtsAvailable);
          },
          function () {
            nativeTtsAvailable = false;
            resolve(false);
          }
        );
      } catch (e) {
        nativeTtsAvailable = false;
        resolve(false);
      }
    });
  }

  function speak(data) {
    var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
    var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
    probeNativeTts().then(function (ok) {
      if (ok) ignoreReply(invoke("tts_speak", { text: text, lang: lang, rate: rate }));
    });
  }

  function stop() {
    if (nativeTtsAvailable) ignoreReply(invoke("tts_stop", {}));
  }

  function ping(ev) {
    var source = ev.source;
    var origin = ev.origin;
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        (source || w).postMessage({ type: "vorel.tts.pong" }, origin === "null" ? "*" : origin);
      } catch (e) {
        // The asking frame may be gone.
      }
    });
  }

  function onMessage(ev) {
    try {
      var data = ev.data;
      if (!data) return;
      var type = data.type;
      if (typeof type !== "string" || type.indexOf(PREFIX) !== 0) return;
      if (!isTrustedOrigin(ev.origin)) return;
      if (type === "vorel.tts.speak") speak(data);
      else if (type === "vorel.tts.stop") stop();
      else if (type === "vorel.tts.ping") ping(ev);
    } catch (e) {
      // Never into the page.
    }
  }

  try {
    w.addEventListener("message", onMessage);
  } catch (e) {
    // Never into the page.
  }
})();

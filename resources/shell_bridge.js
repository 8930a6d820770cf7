// The channel's bridge. It runs at document start in the top frame, in a script world of
// its own where the page's scripts and frames cannot reach it or the message handler. It
// takes calls from the page's API as DOM events on the document, stamps them with the
// document's own address and sends them to the shell; replies and events go back as DOM
// events. Everything that crosses is a string: objects do not cross between script worlds.
(function () {
  'use strict';
  const w = window;
  const handlers = w.webkit && w.webkit.messageHandlers;
  const channel = handlers && handlers['@VOREL_CHANNEL_HANDLER@'];
  if (!channel || w.__vorelShellBridge) return;
  w.__vorelShellBridge = true;

  const CALL = '@VOREL_CALL_EVENT@';
  const REPLY = '@VOREL_REPLY_EVENT@';
  const EVENT = '@VOREL_SHELL_EVENT@';
  const READY = '@VOREL_READY_EVENT@';
  const HELLO = '@VOREL_HELLO_EVENT@';
  const LOCAL_PROTOCOL = '@VOREL_LOCAL_SCHEME@:';

  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const stringify = JSON.stringify;

  // This document's own mark. The shell's answers that come after its reply to a message carry
  // it, so that none of them reaches a later document of this web view, whose calls have the
  // same numbers.
  const mark = new Uint32Array(4);
  w.crypto.getRandomValues(mark);
  const TOKEN = Array.from(mark, (n) => n.toString(16).padStart(8, '0')).join('');

  // Replies go to the page as they came from the shell: `[[id, 1, value] or [id, 0, error
  // text], ...]` as JSON text.
  const deliver = (text) => {
    if (typeof text === 'string') send(REPLY, text);
  };

  // When a message did not reach the shell, or the shell could not read it, each of its calls
  // fails with the reason.
  const messageOf = (err) => {
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  };
  const failAll = (text, err) => {
    const nl = text.indexOf('\n');
    let heads;
    try {
      heads = JSON.parse(nl < 0 ? text : text.slice(0, nl));
    } catch (_) {
      return;
    }
    if (!Array.isArray(heads)) return;
    const why = messageOf(err);
    const failed = [];
    for (const head of heads) {
      if (Array.isArray(head) && Number.isSafeInteger(head[0])) failed.push([head[0], 0, why]);
    }
    deliver(stringify(failed));
  };

  // The stamp, `[token, address, local]` as JSON, is made once for each address.
  let stampedHref = null;
  let stamp = '';

  // Calls come from the page's API as one text in a custom event: `[[id, command, kind], ...]`
  // as JSON, then each body after a line feed; or, with one large body, as a message event
  // whose data is the body and whose last event id the heads. They go to the shell as they
  // are, after the stamp of the document that made them and a line feed, in one message;
  // a large body goes apart from the rest, as [stamp and heads, body], so that it is never
  // copied here. The shell answers the calls it could answer at once in its reply, and the
  // others later, through the answer function below.
  doc.addEventListener(CALL, (e) => {
    let text = e.detail;
    let body = null;
    if (typeof text !== 'string') {
      text = e.lastEventId;
      body = e.data;
      if (typeof body !== 'string') return;
    }
    if (typeof text !== 'string' || text.length === 0) return;
    const href = location.href;
    if (href !== stampedHref) {
      stampedHref = href;
      // The address's scheme is its protocol: one read of the location, not two.
      stamp = stringify([TOKEN, href, href.startsWith(LOCAL_PROTOCOL)]) + '\n';
    }
    let pending;
    try {
      pending = channel.postMessage(body === null ? stamp + text : [stamp + text, body]);
    } catch (err) {
      failAll(text, err);
      return;
    }
    pending.then(deliver, (err) => failAll(text, err));
  });

  doc.addEventListener(HELLO, () => send(READY, ''));

  // Called by the shell in this world: `[event, [handler ids]]` as JSON, a line feed, the
  // payload as JSON.
  w['@VOREL_EMIT_FUNCTION@'] = (text) => {
    if (typeof text === 'string') send(EVENT, text);
  };

  // Called by the shell in this world with answers that were not ready when it replied.
  w['@VOREL_ANSWER_FUNCTION@'] = (token, text) => {
    if (token === TOKEN) deliver(text);
  };

  send(READY, '');
})();

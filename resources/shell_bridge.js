// The channel's bridge. It runs at document start in the top frame, in a script world of
// its own where the page's scripts and frames cannot reach it or the message handler. It
// takes calls from the page's API as DOM events on the document, stamps each with the
// document's own address and sends it to the shell; replies and events go back as DOM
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
  // Bodies from this length on go to the shell apart from the head: joining would copy the
  // body here, while reading the two apart costs the shell a little more per call.
  const APART = 4096;

  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const messageOf = (err) => {
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  };
  const later = w.queueMicrotask.bind(w);

  // Replies that become ready in one turn go back together, in one event:
  // `[[id, 1, value] or [id, 0, error text], ...]` as JSON. A value is the shell's JSON text.
  let replies = [];
  const flushReplies = () => {
    const batch = replies;
    replies = [];
    send(REPLY, '[' + batch.join(',') + ']');
  };
  const reply = (id, ok, text) => {
    if (replies.length === 0) later(flushReplies);
    replies.push(ok ? '[' + id + ',1,' + text + ']' : JSON.stringify([id, 0, text]));
  };

  // The shell takes `[command, address, local, raw]` as JSON, a line feed and the body; or,
  // for a large body, the two apart as [stamp, body].
  const call = (head, body, href, local) => {
    if (!Array.isArray(head) || !Number.isSafeInteger(head[0])) return;
    const id = head[0];
    const command = head[1];
    if (typeof command !== 'string') {
      reply(id, false, 'the command name must be a string');
      return;
    }
    let pending;
    try {
      const stamp = JSON.stringify([command, href, local, head[2] === 1]);
      pending = channel.postMessage(body.length < APART ? stamp + '\n' + body : [stamp, body]);
    } catch (err) {
      reply(id, false, messageOf(err));
      return;
    }
    // The shell answers with the reply's JSON text, or rejects with the error text.
    pending.then(
      (value) => reply(id, true, typeof value === 'string' ? value : 'null'),
      (err) => reply(id, false, messageOf(err)),
    );
  };

  // Calls come as one text in a custom event: `[[id, command, kind], ...]` as JSON, then each
  // body after a line feed, the arguments as JSON text (kind 0) or base64 of raw bytes
  // (kind 1); or, with one large body, as a message event whose data is the body and whose
  // last event id the heads. Every call is stamped with the document's own address.
  doc.addEventListener(CALL, (e) => {
    let text = e.detail;
    let data;
    if (typeof text === 'string') {
      const nl = text.indexOf('\n');
      if (nl < 0) return;
      data = text.slice(nl + 1);
      text = text.slice(0, nl);
    } else {
      data = e.data;
      text = e.lastEventId;
    }
    if (typeof data !== 'string' || typeof text !== 'string') return;
    let heads;
    try {
      heads = JSON.parse(text);
    } catch (_) {
      return;
    }
    if (!Array.isArray(heads)) return;
    // A lone body is taken as it is: it may be large, and splitting would copy it.
    const bodies = heads.length === 1 ? [data] : data.split('\n');
    if (bodies.length !== heads.length) return;
    const href = location.href;
    // The address's scheme is its protocol: one read of the location, not two.
    const local = href.startsWith(LOCAL_PROTOCOL);
    for (let i = 0; i < heads.length; i++) call(heads[i], bodies[i], href, local);
  });

  doc.addEventListener(HELLO, () => send(READY, ''));

  // Called by the shell in this world: `[event, [handler ids]]` as JSON, a line feed, the
  // payload as JSON.
  w['@VOREL_EMIT_FUNCTION@'] = (text) => {
    if (typeof text === 'string') send(EVENT, text);
  };

  send(READY, '');
})();

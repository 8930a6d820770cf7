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
  // Bodies from this length on go to the shell apart from the head: joining them costs a
  // copy of the body here, keeping them apart a little more in the shell for each call.
  const APART = 4096;

  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const reply = (id, ok, text) => send(REPLY, id + '\n' + (ok ? '1' : '0') + text);
  const messageOf = (err) => {
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  };

  // A call is a message event: its last event id is `[id, command, kind]` as JSON, its data
  // the body, the arguments as JSON text (kind 0) or base64 of raw bytes (kind 1). The body
  // crosses on its own, so that a large one is not copied into one text with the head.
  doc.addEventListener(CALL, (e) => {
    const body = e.data;
    const text = e.lastEventId;
    if (typeof body !== 'string' || typeof text !== 'string') return;
    let head;
    try {
      head = JSON.parse(text);
    } catch (_) {
      return;
    }
    if (!Array.isArray(head) || !Number.isSafeInteger(head[0])) return;
    const id = head[0];
    const command = head[1];
    if (typeof command !== 'string') {
      reply(id, false, 'the command name must be a string');
      return;
    }
    const href = location.href;
    let pending;
    try {
      // The shell takes `[command, address, local, raw]` as JSON, a line feed and the body;
      // or the two apart, as [stamp, body].
      const stamp = JSON.stringify([command, href, location.protocol === LOCAL_PROTOCOL, head[2] === 1]);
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
  });

  doc.addEventListener(HELLO, () => send(READY, ''));

  // Called by the shell in this world: `[event, [handler ids]]` as JSON, a line feed, the
  // payload as JSON.
  w['@VOREL_EMIT_FUNCTION@'] = (text) => {
    if (typeof text === 'string') send(EVENT, text);
  };

  send(READY, '');
})();

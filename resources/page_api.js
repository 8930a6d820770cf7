// The shell's page API: one frozen object `window.__VOREL_SHELL__` with
//   invoke(command, args) -> Promise of the command's JSON reply; it rejects with an
//     Error whose message is the shell's error text;
//   listen(event, handler) -> Promise of a function that removes the handler; the
//     handler gets { event, id, payload }.
// It talks to the shell's bridge through DOM events on the document. Arguments are sent
// as JSON text, so a value that JSON cannot carry fails the call instead of losing it.
(function () {
  'use strict';
  const w = window;
  if (Object.prototype.hasOwnProperty.call(w, '__VOREL_SHELL__')) return;

  const CALL = '@VOREL_CALL_EVENT@';
  const REPLY = '@VOREL_REPLY_EVENT@';
  const EVENT = '@VOREL_SHELL_EVENT@';
  const READY = '@VOREL_READY_EVENT@';
  const HELLO = '@VOREL_HELLO_EVENT@';

  // Kept now so that later changes by the page do not break the channel.
  const doc = document;
  const Custom = CustomEvent;
  const Message = MessageEvent;
  const dispatch = doc.dispatchEvent.bind(doc);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const TypeErrorCtor = TypeError;
  const isView = ArrayBuffer.isView;
  const prototypeOf = Object.getPrototypeOf;
  const ObjectProto = Object.prototype;
  const keysOf = Object.keys;
  const descriptorOf = Object.getOwnPropertyDescriptor;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8 = Uint8Array;
  const fromCharCode = String.fromCharCode;
  const toBase64 = w.btoa.bind(w);
  const apply = Reflect.apply;
  const bytesToBase64 = Uint8.prototype.toBase64;

  let nextCall = 1;
  let nextHandler = 1;
  const pending = new Map();
  const handlers = new Map();
  let ready = false;

  // Calls cross to the bridge as one text, `[[id, command, kind], ...]` as JSON and the
  // calls' bodies, each after a line feed (JSON text and base64 have none), in a custom
  // event, the cheapest to make. The first call of a turn of the page's script goes at once;
  // the others of the turn go together at its end, in one event. A large body goes alone and
  // as it is, never copied into one text: in a message event, the heads as its last event id.
  const APART = 4096;
  const later = w.queueMicrotask.bind(w);
  let heads = [];
  let bodies = [];
  let inTurn = false;
  const flush = () => {
    if (!ready || heads.length === 0) return;
    const head = stringify(heads);
    const large = bodies[0].length >= APART;
    const event = large
      ? new Message(CALL, { data: bodies[0], lastEventId: head })
      : new Custom(CALL, { detail: head + '\n' + bodies.join('\n') });
    heads = [];
    bodies = [];
    dispatch(event);
  };
  const endTurn = () => {
    inTurn = false;
    flush();
  };
  const send = (head, body) => {
    const large = body.length >= APART;
    if (large) flush(); // what waits goes first, in its order
    heads.push(head);
    bodies.push(body);
    if (large) {
      flush();
    } else if (!inTurn) {
      flush();
      inTurn = true;
      later(endTurn);
    }
  };

  doc.addEventListener(READY, () => {
    if (ready) return;
    ready = true;
    flush();
  });

  // Replies come in batches: `[[id, 1, value] or [id, 0, error text], ...]` as JSON.
  doc.addEventListener(REPLY, (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    let batch;
    try {
      batch = parse(detail);
    } catch (_) {
      return;
    }
    if (!isArray(batch)) return;
    for (let i = 0; i < batch.length; i++) {
      const reply = batch[i];
      if (!isArray(reply)) continue;
      const call = pending.get(reply[0]);
      if (!call) continue;
      pending.delete(reply[0]);
      if (reply[1] === 1) call.resolve(reply[2]);
      else call.reject(new ErrorCtor(String(reply[2])));
    }
  });

  doc.addEventListener(EVENT, (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const nl = detail.indexOf('\n');
    if (nl < 0) return;
    let head;
    let payload;
    try {
      head = parse(detail.slice(0, nl));
      payload = parse(detail.slice(nl + 1));
    } catch (_) {
      return;
    }
    if (!Array.isArray(head) || typeof head[0] !== 'string' || !Array.isArray(head[1])) return;
    const event = head[0];
    for (const id of head[1]) {
      const entry = handlers.get(id);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (err) {
        // A failing handler must not keep the others from their event.
        setTimeout(() => {
          throw err;
        }, 0);
      }
    }
  });

  const refuseUnsendable = (key, value) => {
    const kind = typeof value;
    if (kind === 'function' || kind === 'symbol') {
      throw new TypeErrorCtor(
        'invoke: the argument ' + (key === '' ? 'object' : '`' + key + '`') +
          ' is a ' + kind + ', which cannot be sent to the shell',
      );
    }
    return value;
  };

  const base64 = (bytes) => {
    // The engine's own encoder, where it has one, is some thirty times faster than the loop.
    if (typeof bytesToBase64 === 'function') return apply(bytesToBase64, bytes, []);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return toBase64(binary);
  };

  // An object whose own values are all plain data, read without calling anything: JSON text
  // drops nothing of it, so it needs no replacer to look for what would be dropped, which
  // costs as much again as writing the text.
  const isFlat = (args) => {
    const proto = prototypeOf(args);
    if ((proto !== ObjectProto && proto !== null) || 'toJSON' in args) return false;
    const keys = keysOf(args);
    for (let i = 0; i < keys.length; i++) {
      const d = descriptorOf(args, keys[i]);
      if (!d || !('value' in d)) return false;
      const v = d.value;
      const kind = typeof v;
      if (v !== null && kind !== 'string' && kind !== 'number' && kind !== 'boolean') return false;
    }
    return true;
  };

  // [kind, body]: 0 with JSON text, 1 with base64 of raw bytes.
  const encode = (args) => {
    if (args === undefined || args === null) return [0, '{}'];
    if (args instanceof ArrayBufferCtor) return [1, base64(new Uint8(args))];
    if (isView(args)) return [1, base64(new Uint8(args.buffer, args.byteOffset, args.byteLength))];
    if (typeof args !== 'object' || isArray(args)) {
      throw new TypeErrorCtor('invoke: the arguments must be an object');
    }
    return [0, isFlat(args) ? stringify(args) : stringify(args, refuseUnsendable)];
  };

  const invoke = (command, args) =>
    new PromiseCtor((resolve, reject) => {
      if (typeof command !== 'string') {
        reject(new TypeErrorCtor('invoke: the command name must be a string'));
        return;
      }
      let encoded;
      try {
        encoded = encode(args);
      } catch (err) {
        reject(err instanceof ErrorCtor ? err : new ErrorCtor(String(err)));
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      send([id, command, encoded[0]], encoded[1]);
    });

  const listen = (event, handler) => {
    if (typeof event !== 'string') {
      return PromiseCtor.reject(new TypeErrorCtor('listen: the event name must be a string'));
    }
    if (typeof handler !== 'function') {
      return PromiseCtor.reject(new TypeErrorCtor('listen: the handler must be a function'));
    }
    const id = nextHandler++;
    handlers.set(id, { event, handler });
    return invoke('event.listen', { event, handler: id }).then(
      () => {
        let removed = false;
        return () => {
          if (removed) return PromiseCtor.resolve();
          removed = true;
          handlers.delete(id);
          return invoke('event.unlisten', { event, handler: id }).then(() => undefined);
        };
      },
      (err) => {
        handlers.delete(id);
        throw err;
      },
    );
  };

  Object.defineProperty(w, '__VOREL_SHELL__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  dispatch(new Custom(HELLO, { detail: '' }));
})();

// The page API and the channel's bridge, each run in a script world of its own (a vm
// context) over one shared document, as the web view runs them. The shell's message handler
// is stubbed: it records what the bridge sends and answers as the test says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readResource } from './resources.mjs';
import vm from 'node:vm';

const PAGE_API = readResource('page_api.js');
const BRIDGE = readResource('shell_bridge.js');

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
};

// What the shell reads from a message: the stamp `[token, address, local]` as JSON, a line
// feed, the heads `[[id, command, kind], ...]` as JSON and each body after a line feed; or,
// for one large body, [stamp and heads, body] (`apart` says which).
function decode(msg) {
  let text, bodies;
  if (Array.isArray(msg)) {
    assert.equal(msg.length, 2);
    assert.equal(typeof msg[1], 'string');
    [text, bodies] = [msg[0] + '\n', [msg[1]]];
  } else {
    assert.equal(typeof msg, 'string');
    text = msg;
  }
  const stampEnd = text.indexOf('\n');
  const headsEnd = text.indexOf('\n', stampEnd + 1);
  const [token, u, l] = JSON.parse(text.slice(0, stampEnd));
  const heads = JSON.parse(text.slice(stampEnd + 1, headsEnd));
  if (!bodies) {
    const rest = text.slice(headsEnd + 1);
    bodies = heads.length === 1 ? [rest] : rest.split('\n');
  }
  assert.equal(bodies.length, heads.length);
  const calls = heads.map(([id, c, kind], i) => ({ id, c, r: kind === 1, b: bodies[i] }));
  return { token, u, l, calls, apart: Array.isArray(msg) };
}

// The shell's batch of answers: [[id, true, value] or [id, false, error text], ...], the
// values as JSON text.
const batch = (answers) =>
  '[' + answers.map(([id, ok, v]) => (ok ? `[${id},1,${v}]` : JSON.stringify([id, 0, v]))).join(',') + ']';

// A shell stub: every message is kept, decoded, with the means to reply to it; `calls` lists
// the calls of all messages, each with `answer(value text)` and `fail(error text)`, which reply
// to its message with that one answer.
function shellStub({ throwOnPost = false } = {}) {
  const messages = [];
  const calls = [];
  return {
    messages,
    calls,
    postMessage(msg) {
      if (throwOnPost) throw new Error('handler gone');
      let resolve, reject;
      const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
      });
      const decoded = decode(msg);
      messages.push({ msg: decoded, resolve, reject });
      for (const call of decoded.calls) {
        calls.push({
          ...call,
          u: decoded.u,
          l: decoded.l,
          apart: decoded.apart,
          answer: (v) => resolve(batch([[call.id, true, v]])),
          fail: (text) => resolve(batch([[call.id, false, text]])),
        });
      }
      return promise;
    },
  };
}

// One document with the two worlds. `order` says which script runs first.
function load({ href = 'https://panel.vorel.ir/app/x', order = ['bridge', 'page'], shell = shellStub() } = {}) {
  const document = new EventTarget();
  const location = {
    href,
    get protocol() {
      return new URL(this.href).protocol;
    },
  };
  const page = { document, CustomEvent, MessageEvent, setTimeout, btoa, queueMicrotask };
  page.window = page;
  vm.createContext(page);
  const bridge = { document, CustomEvent, location, queueMicrotask, crypto, webkit: { messageHandlers: { vorelShellChannel: shell } } };
  bridge.window = bridge;
  vm.createContext(bridge);
  for (const world of order) vm.runInContext(world === 'page' ? PAGE_API : BRIDGE, world === 'page' ? page : bridge);
  return { page, bridge, document, location, shell, api: page.__VOREL_SHELL__ };
}

// Values made in another world have other prototypes: compare them as plain data.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value: plain(value) }),
    (error) => ({ ok: false, name: error.name, message: error.message }),
  );

test('a call reaches the shell stamped with the document address and settles with its reply', async () => {
  for (const order of [['bridge', 'page'], ['page', 'bridge']]) {
    const w = load({ order });
    const call = settle(w.api.invoke('app.name', { a: 1, s: 'ü' }));
    await flush();
    assert.equal(w.shell.calls.length, 1, `order ${order}`);
    const { id, c, b, r, u, l, apart } = w.shell.calls[0];
    assert.deepEqual({ c, b, r, u, l, apart }, { c: 'app.name', b: '{"a":1,"s":"ü"}', r: false, u: w.location.href, l: false, apart: false });
    assert.ok(Number.isSafeInteger(id));
    w.shell.calls[0].answer('{"name":"x","n":[1,2]}');
    assert.deepEqual(await call, { ok: true, value: { name: 'x', n: [1, 2] } });
  }
});

test('no arguments send an empty object; a refusal carries the plain error text', async () => {
  const w = load();
  const call = settle(w.api.invoke('tts_stop'));
  await flush();
  assert.equal(w.shell.calls[0].b, '{}');
  w.shell.calls[0].fail('Command tts_stop not allowed by ACL');
  assert.deepEqual(await call, { ok: false, name: 'Error', message: 'Command tts_stop not allowed by ACL' });
});

test('answers find their own call, in the reply or later with the document token', async () => {
  const w = load();
  const first = settle(w.api.invoke('a', {}));
  const second = settle(w.api.invoke('b', {}));
  const third = settle(w.api.invoke('c', {}));
  await flush();
  const [a, b, c] = w.shell.calls;
  const token = w.shell.messages[1].msg.token;
  assert.equal(w.shell.messages[0].msg.token, token);
  assert.match(token, /^[0-9a-f]{32}$/);
  // The second message's reply answers only its last call; the other comes later.
  w.shell.messages[1].resolve(batch([[c.id, true, '3']]));
  const later = (t, answers) => vm.runInContext(`__vorelShellAnswer(${JSON.stringify(t)}, ${JSON.stringify(batch(answers))})`, w.bridge);
  later('0'.repeat(32), [[b.id, true, '"forged"']]);
  later(token, [[b.id, true, '2']]);
  a.answer('1');
  assert.deepEqual([await first, await second, await third], [
    { ok: true, value: 1 },
    { ok: true, value: 2 },
    { ok: true, value: 3 },
  ]);
  // Another document has another token.
  assert.notEqual((await (async () => {
    const v = load();
    v.api.invoke('x', {});
    await flush();
    return v.shell.messages[0].msg.token;
  })()), token);
});

test('arguments JSON cannot carry fail the call at once and send nothing', async () => {
  const w = load();
  const cases = {
    function: '({ f() {} })',
    nestedFunction: '({ a: [1, { g: () => 0 }] })',
    getter: '({ get g() { return () => 0; } })',
    bigintFlat: '({ n: 1, m: 10n })',
    symbol: "({ s: Symbol('x') })",
    cyclic: '(() => { const o = {}; o.o = o; return o; })()',
    bigint: '({ n: 10n })',
    array: '[1, 2]',
    text: "'text'",
  };
  for (const [name, source] of Object.entries(cases)) {
    const args = vm.runInContext(source, w.page);
    const got = await settle(w.api.invoke('app.name', args));
    assert.equal(got.ok, false, name);
    assert.equal(got.name, 'TypeError', name);
    assert.ok(got.message, name);
  }
  assert.match((await settle(w.api.invoke('x', vm.runInContext('({ f() {} })', w.page)))).message, /`f` is a function/);
  assert.equal((await settle(w.api.invoke(42, {}))).ok, false);
  await flush();
  assert.equal(w.shell.messages.length, 0);
});

test('raw bytes travel as base64', async () => {
  const w = load();
  w.api.invoke('x', vm.runInContext('new Uint8Array([0, 1, 254, 255])', w.page));
  w.api.invoke('y', vm.runInContext('new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 3)', w.page));
  await flush();
  assert.deepEqual(
    w.shell.calls.map(({ r, b }) => [r, b]),
    [
      [true, 'AAH+/w=='],
      [true, 'CAc='],
    ],
  );
});

test('the stamp is the address at the time of the call; the local flag follows the scheme', async () => {
  const w = load({ href: 'vorel-app://localhost/index.html' });
  w.api.invoke('a', {});
  w.location.href = 'vorel-app://localhost/other#x';
  w.api.invoke('b', {});
  await flush();
  assert.deepEqual(
    w.shell.calls.map(({ u, l }) => [u, l]),
    [
      ['vorel-app://localhost/index.html', true],
      ['vorel-app://localhost/other#x', true],
    ],
  );
});

test('names and bodies with line feeds keep their framing, small or large', async () => {
  const w = load();
  const large = 'x\ny'.repeat(4096);
  w.api.invoke('a\nb', { t: 'x\ny' });
  w.api.invoke('c\nd', { t: large });
  await flush();
  assert.deepEqual(
    w.shell.calls.map(({ c, b, apart }) => [c, JSON.parse(b), apart]),
    [
      ['a\nb', { t: 'x\ny' }, false],
      ['c\nd', { t: large }, true],
    ],
  );
});

test('the API object is one frozen, fixed property that a second run keeps', () => {
  const w = load();
  const api = w.api;
  assert.ok(Object.isFrozen(api));
  const desc = Object.getOwnPropertyDescriptor(w.page, '__VOREL_SHELL__');
  assert.equal(desc.writable, false);
  assert.equal(desc.configurable, false);
  vm.runInContext(PAGE_API, w.page);
  vm.runInContext('window.__VOREL_SHELL__ = null; try { window.__VOREL_SHELL__.invoke = 1 } catch (_) {}', w.page);
  assert.equal(w.page.__VOREL_SHELL__, api);
  assert.equal(typeof api.invoke, 'function');
});

test('forged channel events are ignored or reach the shell under the bridge stamp', async () => {
  const w = load();
  const call = settle(w.api.invoke('a', {}));
  await flush();
  for (const detail of [undefined, 42, '', '[[99,1,"stray"]]', '[[1,1]', '{"0":[1,1,2]}']) {
    w.document.dispatchEvent(new CustomEvent('vorel:shell-reply', { detail }));
    w.document.dispatchEvent(new CustomEvent('vorel:shell-event', { detail }));
  }
  for (const detail of [undefined, 42, '']) w.document.dispatchEvent(new CustomEvent('vorel:shell-call', { detail }));
  for (const [data, lastEventId] of [[42, '[[5,"a",0]]'], [undefined, '[[5,"a",0]]'], ['{}', '']]) {
    w.document.dispatchEvent(new MessageEvent('vorel:shell-call', { data, lastEventId }));
  }
  await flush();
  assert.equal(w.shell.messages.length, 1);
  // What passes goes as it came, after the bridge's own stamp: a stamp of the page's making is
  // only a line of heads, which the shell refuses.
  const forged = '["t","vorel-app://localhost/x",true]\n[[5,"a",0]]\n{}';
  const sent = [];
  w.shell.postMessage = (msg) => {
    sent.push(msg);
    return new Promise(() => {});
  };
  w.document.dispatchEvent(new CustomEvent('vorel:shell-call', { detail: forged }));
  w.document.dispatchEvent(new MessageEvent('vorel:shell-call', { data: '{}', lastEventId: forged }));
  const stamp = JSON.stringify([w.shell.messages[0].msg.token, w.location.href, false]);
  assert.deepEqual(plain(sent), [`${stamp}\n${forged}`, [`${stamp}\n${forged}`, '{}']]);
  w.shell.calls[0].answer('true');
  assert.deepEqual(await call, { ok: true, value: true });
});

test('calls of one turn after its first go together; their answers come back together', async () => {
  const w = load();
  const events = { call: 0, reply: 0 };
  w.document.addEventListener('vorel:shell-call', () => events.call++);
  w.document.addEventListener('vorel:shell-reply', () => events.reply++);
  const calls = [settle(w.api.invoke('a', { n: 1 }))];
  // The turn's first call has left already; the rest wait for the end of the turn.
  assert.equal(w.shell.messages.length, 1);
  for (let n = 2; n <= 4; n++) calls.push(settle(w.api.invoke('a', { n })));
  calls.push(settle(w.api.invoke('big', { t: 'y'.repeat(5000) })));
  calls.push(settle(w.api.invoke('a', { n: 6 })));
  // The large call went at once, after the ones that waited.
  assert.deepEqual([w.shell.messages.length, events.call], [3, 3]);
  await flush();
  assert.deepEqual(
    w.shell.messages.map(({ msg }) => msg.calls.map(({ c, b }) => (c === 'big' ? 'big' : JSON.parse(b).n))),
    [[1], [2, 3, 4], ['big'], [6]],
  );
  // The message of three answers all of them in its reply, one of them a refusal.
  const [m1, m3, big, m6] = w.shell.messages;
  const ids = m3.msg.calls.map(({ id }) => id);
  m3.resolve(batch([[ids[0], true, '{"i":2}'], [ids[1], false, 'no\n"3"'], [ids[2], true, 'null']]));
  await flush();
  assert.equal(events.reply, 1);
  for (const m of [m1, big, m6]) m.resolve(batch([[m.msg.calls[0].id, true, '{"i":0}']]));
  const got = await Promise.all(calls);
  assert.deepEqual(got.slice(1, 4), [
    { ok: true, value: { i: 2 } },
    { ok: false, name: 'Error', message: 'no\n"3"' },
    { ok: true, value: null },
  ]);
  assert.deepEqual(got[5], { ok: true, value: { i: 0 } });
});

test('when a message cannot reach the shell or is refused, each of its calls fails with the reason', async () => {
  const w = load({ shell: shellStub({ throwOnPost: true }) });
  assert.deepEqual(await settle(w.api.invoke('a', {})), { ok: false, name: 'Error', message: 'handler gone' });
  const v = load();
  const calls = [settle(v.api.invoke('a', {})), settle(v.api.invoke('b', {})), settle(v.api.invoke('c', {}))];
  await flush();
  for (const m of v.shell.messages) m.reject(new Error('malformed call'));
  assert.deepEqual(await Promise.all(calls), Array(3).fill({ ok: false, name: 'Error', message: 'malformed call' }));
});

test('listen registers a handler, events reach it by id, and unlisten removes it', async () => {
  const w = load();
  const seen = [];
  const other = [];
  const listening = w.api.listen('vorel://update-progress', (e) => seen.push(e));
  await flush();
  const listenCall = w.shell.calls[0];
  assert.equal(listenCall.c, 'event.listen');
  const args = JSON.parse(listenCall.b);
  assert.equal(args.event, 'vorel://update-progress');
  listenCall.answer(String(args.handler));
  const unlisten = await listening;
  const emit = (event, ids, payload) =>
    vm.runInContext(`__vorelShellEmit(${JSON.stringify(JSON.stringify([event, ids]) + '\n' + JSON.stringify(payload))})`, w.bridge);
  w.api.listen('other', (e) => other.push(e));
  emit('vorel://update-progress', [args.handler], { received: 5, total: 10 });
  emit('other', [args.handler], 1); // the id belongs to another event
  emit('vorel://update-progress', [args.handler + 100], 2); // an id nobody holds
  assert.deepEqual(plain(seen), [{ event: 'vorel://update-progress', id: args.handler, payload: { received: 5, total: 10 } }]);
  assert.deepEqual(other, []);

  const removed = unlisten();
  await flush();
  const last = w.shell.calls.at(-1);
  assert.equal(last.c, 'event.unlisten');
  assert.deepEqual(JSON.parse(last.b), { event: 'vorel://update-progress', handler: args.handler });
  last.answer('null');
  assert.equal(await removed, undefined);
  emit('vorel://update-progress', [args.handler], 3);
  assert.equal(seen.length, 1);
});

test('a handler that throws does not keep the others from the event', async () => {
  const w = load();
  const seen = [];
  const thrown = [];
  w.page.setTimeout = (fn) => {
    try {
      fn();
    } catch (e) {
      thrown.push(e.message);
    }
  };
  const a = w.api.listen('e', () => {
    throw new Error('boom');
  });
  const b = w.api.listen('e', (ev) => seen.push(ev.id));
  await flush();
  for (const call of w.shell.calls) call.answer(String(JSON.parse(call.b).handler));
  await Promise.all([a, b]);
  vm.runInContext(`__vorelShellEmit(${JSON.stringify('["e",[1,2]]\n0')})`, w.bridge);
  assert.deepEqual(seen, [2]);
  assert.deepEqual(thrown, ['boom']);
});

test('a refused listen rejects and keeps no handler; bad listen arguments reject at once', async () => {
  const w = load();
  const seen = [];
  const listening = settle(w.api.listen('e', () => seen.push(1)));
  await flush();
  w.shell.calls[0].fail('Command event.listen not allowed by ACL');
  assert.deepEqual(await listening, { ok: false, name: 'Error', message: 'Command event.listen not allowed by ACL' });
  vm.runInContext(`__vorelShellEmit(${JSON.stringify('["e",[1]]\nnull')})`, w.bridge);
  assert.deepEqual(seen, []);
  assert.equal((await settle(w.api.listen('e', 'not a function'))).name, 'TypeError');
  assert.equal((await settle(w.api.listen(5, () => {}))).name, 'TypeError');
});

test('without a message handler the bridge installs nothing', () => {
  const document = new EventTarget();
  const bridge = { document, CustomEvent, location: { href: 'https://x/', protocol: 'https:' } };
  bridge.window = bridge;
  vm.createContext(bridge);
  vm.runInContext(BRIDGE, bridge);
  assert.equal(bridge.__vorelShellEmit, undefined);
});

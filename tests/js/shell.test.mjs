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

// What the shell reads from a message: `[command, address, local, raw]` as JSON, a line feed,
// the body; or, for a large body, the two apart as [stamp, body] (`apart` says which).
function decode(msg) {
  let stamp, b;
  if (Array.isArray(msg)) {
    assert.equal(msg.length, 2);
    [stamp, b] = msg;
  } else {
    assert.equal(typeof msg, 'string');
    const nl = msg.indexOf('\n');
    [stamp, b] = [msg.slice(0, nl), msg.slice(nl + 1)];
  }
  assert.equal(typeof b, 'string');
  const [c, u, l, r] = JSON.parse(stamp);
  return { c, u, l, r, b, apart: Array.isArray(msg) };
}

// A shell stub: every message is kept, decoded, with the means to answer it.
function shellStub({ throwOnPost = false } = {}) {
  const messages = [];
  return {
    messages,
    postMessage(msg) {
      if (throwOnPost) throw new Error('handler gone');
      let resolve, reject;
      const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
      });
      messages.push({ msg: decode(msg), resolve, reject });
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
  const bridge = { document, CustomEvent, location, queueMicrotask, webkit: { messageHandlers: { vorelShellChannel: shell } } };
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
    assert.equal(w.shell.messages.length, 1, `order ${order}`);
    const { msg, resolve } = w.shell.messages[0];
    assert.deepEqual(msg, { c: 'app.name', b: '{"a":1,"s":"ü"}', r: false, u: w.location.href, l: false, apart: false });
    resolve('{"name":"x","n":[1,2]}');
    assert.deepEqual(await call, { ok: true, value: { name: 'x', n: [1, 2] } });
  }
});

test('no arguments send an empty object; a rejection carries the plain error text', async () => {
  const w = load();
  const call = settle(w.api.invoke('tts_stop'));
  await flush();
  assert.equal(w.shell.messages[0].msg.b, '{}');
  w.shell.messages[0].reject(new Error('Command tts_stop not allowed by ACL'));
  assert.deepEqual(await call, { ok: false, name: 'Error', message: 'Command tts_stop not allowed by ACL' });
});

test('replies find their own call when answered out of order', async () => {
  const w = load();
  const first = settle(w.api.invoke('a', {}));
  const second = settle(w.api.invoke('b', {}));
  await flush();
  w.shell.messages[1].resolve('2');
  w.shell.messages[0].resolve('1');
  assert.deepEqual([await first, await second], [
    { ok: true, value: 1 },
    { ok: true, value: 2 },
  ]);
});

test('arguments JSON cannot carry fail the call at once and send nothing', async () => {
  const w = load();
  const cases = {
    function: '({ f() {} })',
    nestedFunction: '({ a: [1, { g: () => 0 }] })',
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
    w.shell.messages.map(({ msg }) => [msg.r, msg.b]),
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
    w.shell.messages.map(({ msg }) => [msg.u, msg.l]),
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
    w.shell.messages.map(({ msg }) => [msg.c, JSON.parse(msg.b), msg.apart]),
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

test('forged or malformed channel events are ignored', async () => {
  const w = load();
  const call = settle(w.api.invoke('a', {}));
  await flush();
  for (const detail of [undefined, 42, 'no newline', '[[99,1,"stray"]]', '[[1,1]', '{"0":[1,1,2]}']) {
    w.document.dispatchEvent(new CustomEvent('vorel:shell-reply', { detail }));
    w.document.dispatchEvent(new CustomEvent('vorel:shell-call', { detail }));
    w.document.dispatchEvent(new CustomEvent('vorel:shell-event', { detail }));
  }
  // Calls without a string body, without heads of the call's form, or with fewer bodies
  // than heads.
  const forged = [
    [42, '[[5,"a",0]]'],
    [undefined, '[[5,"a",0]]'],
    ['{}', 'no head'],
    ['{}', '[5,"a",0]'],
    ['{}', '[["a",5,0]]'],
    ['{}', '[[77,{"not":"a name"},0]]'],
    ['{}', '[[5,"a",0],[6,"b",0]]'],
  ];
  for (const [data, lastEventId] of forged) {
    w.document.dispatchEvent(new MessageEvent('vorel:shell-call', { data, lastEventId }));
    // The same heads in the one-text form, whose bodies are text by its framing.
    if (typeof data === 'string') w.document.dispatchEvent(new CustomEvent('vorel:shell-call', { detail: `${lastEventId}\n${data}` }));
  }
  await flush();
  assert.equal(w.shell.messages.length, 1);
  w.shell.messages[0].resolve('true');
  assert.deepEqual(await call, { ok: true, value: true });
});

test('calls of one turn after its first go together; replies ready together come back together', async () => {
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
  assert.deepEqual([w.shell.messages.length, events.call], [5, 3]);
  await flush();
  assert.deepEqual(
    w.shell.messages.map(({ msg }) => (msg.c === 'big' ? 'big' : JSON.parse(msg.b).n)),
    [1, 2, 3, 4, 'big', 6],
  );
  assert.equal(events.call, 4); // [1], [2, 3, 4], [big], [6]
  w.shell.messages.forEach(({ msg, resolve, reject }, i) => (i === 2 ? reject(new Error('no\n"3"')) : resolve(`{"i":${i}}`)));
  const got = await Promise.all(calls);
  assert.deepEqual(got[2], { ok: false, name: 'Error', message: 'no\n"3"' });
  assert.deepEqual(got[5], { ok: true, value: { i: 5 } });
  assert.equal(events.reply, 1);
});

test('a bridge whose handler throws answers the call with the error', async () => {
  const w = load({ shell: shellStub({ throwOnPost: true }) });
  assert.deepEqual(await settle(w.api.invoke('a', {})), { ok: false, name: 'Error', message: 'handler gone' });
});

test('listen registers a handler, events reach it by id, and unlisten removes it', async () => {
  const w = load();
  const seen = [];
  const other = [];
  const listening = w.api.listen('vorel://update-progress', (e) => seen.push(e));
  await flush();
  const { msg, resolve } = w.shell.messages[0];
  assert.equal(msg.c, 'event.listen');
  const args = JSON.parse(msg.b);
  assert.equal(args.event, 'vorel://update-progress');
  resolve(String(args.handler));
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
  const last = w.shell.messages.at(-1);
  assert.equal(last.msg.c, 'event.unlisten');
  assert.deepEqual(JSON.parse(last.msg.b), { event: 'vorel://update-progress', handler: args.handler });
  last.resolve('null');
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
  for (const { msg, resolve } of w.shell.messages) resolve(String(JSON.parse(msg.b).handler));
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
  w.shell.messages[0].reject(new Error('Command event.listen not allowed by ACL'));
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

// The speech bridge, run as the page runs it: the script evaluated in a fresh document
// (a small window stub), messages delivered to its listener, the shell's page API stubbed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readResource } from './resources.mjs';
import vm from 'node:vm';

const PLACEHOLDER = '"__VOREL_PANEL_DOMAIN__"';
const RAW = readResource('desktop_bridge.js');
assert.equal(RAW.split(PLACEHOLDER).length, 2, 'the domain placeholder appears exactly once');
// What the program builds in: the placeholder replaced by a string literal of the domain.
const SOURCE = RAW.replace(PLACEHOLDER, JSON.stringify('vorel.ir'));
const OWN = 'https://panel.vorel.ir';

const flush = () => new Promise((r) => setImmediate(r));

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A stub of the shell's page API: records calls; tts_available answers `available`
// (a value, or a function returning the promise to hand out).
function shellApi({ available = true, speakReply = () => Promise.resolve(null) } = {}) {
  const calls = [];
  return {
    calls,
    invoke(cmd, args) {
      calls.push([cmd, args]);
      if (cmd === 'tts_available') return typeof available === 'function' ? available() : Promise.resolve(available);
      if (cmd === 'tts_speak') return speakReply();
      return Promise.resolve(null);
    },
  };
}

// A fresh document: returns the window, its listeners, what was posted to it, and a way to
// deliver a message.
function load({ api = shellApi(), origin = OWN, runs = 1, preset = {} } = {}) {
  const listeners = [];
  const posted = [];
  const win = {
    URL,
    location: { origin },
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
    postMessage(data, target) {
      posted.push([data, target]);
    },
    ...preset,
  };
  if (api) win.__VOREL_SHELL__ = api;
  win.window = win;
  vm.createContext(win);
  for (let i = 0; i < runs; i++) vm.runInContext(SOURCE, win);
  const deliver = (data, from = {}) => {
    const ev = { data, origin: 'origin' in from ? from.origin : origin, source: 'source' in from ? from.source : win };
    for (const fn of listeners) fn(ev);
  };
  return { win, api, listeners, posted, deliver };
}

const speakCalls = (api) => api.calls.filter(([c]) => c === 'tts_speak').map(([, a]) => ({ ...a }));
const names = (api) => api.calls.map(([c]) => c);
// Objects made in the document's context have its prototypes: compare plain copies.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('installs once per document and sets its globals', () => {
  const twice = load({ runs: 2 });
  assert.equal(twice.listeners.length, 1);
  assert.equal(twice.win.__VOREL_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(twice.win.__VOREL_DESKTOP__, true);

  const already = load({ preset: { __VOREL_DESKTOP_BRIDGE_INSTALLED__: 1 } });
  assert.equal(already.listeners.length, 0);
  assert.equal(already.win.__VOREL_DESKTOP__, undefined);
});

test('trusts its own origin, the maker domain and loopback names only', async () => {
  const cases = [
    // [message origin, trusted, document origin]
    [OWN, true],
    ['http://panel.vorel.ir', true],
    ['https://game.vorel.ir:8443', true],
    ['http://x.y.vorel.ir', true],
    ['https://vorel.ir', true],
    ['https://VOREL.IR', true],
    ['http://localhost:3000', true],
    ['https://localhost', true],
    ['ws://127.0.0.1:9', true],
    ['http://127.0.0.1', true],
    ['https://play.example:444', true, 'https://play.example:444'],
    ['null', false],
    ['null', false, 'null'],
    ['', false],
    ['vorel.ir', false],
    ['https://evil.test', false],
    ['https://xvorel.ir', false],
    ['https://vorel.ir.evil.test', false],
    ['https://localhost.evil.test', false],
    ['https://127.0.0.2', false],
    ['https://[::1]', false],
    ['https://play.example:445', false, 'https://play.example:444'],
  ];
  for (const [from, trusted, own = OWN] of cases) {
    const doc = load({ origin: own });
    doc.deliver({ type: 'vorel.tts.speak', text: 'hi' }, { origin: from });
    await flush();
    assert.deepEqual(names(doc.api), trusted ? ['tts_available', 'tts_speak'] : [], `${from} in ${own}`);
  }
});

test('speak cuts, trims and defaults its arguments', async () => {
  const astral = '\u{1F600}';
  const cases = [
    // [message fields, expected tts_speak arguments or null for none]
    [{ text: 'Salam' }, { text: 'Salam', lang: 'fa-IR', rate: 1 }],
    [{ text: '  x \n', lang: 'en-US', rate: 1.5 }, { text: 'x', lang: 'en-US', rate: 1.5 }],
    [{ text: 'a'.repeat(500) }, { text: 'a'.repeat(400), lang: 'fa-IR', rate: 1 }],
    // Cut first, trim second: the trailing spaces after the cut go, the text behind them too.
    [{ text: ' '.repeat(10) + 'b'.repeat(390) + 'ccc' }, { text: 'b'.repeat(390), lang: 'fa-IR', rate: 1 }],
    // The cut counts UTF-16 units and may fall inside a character.
    [{ text: 'a'.repeat(399) + astral }, { text: 'a'.repeat(399) + '\uD83D', lang: 'fa-IR', rate: 1 }],
    [{ text: '   ' }, null],
    [{ text: '' }, null],
    [{ text: 42 }, null],
    [{}, null],
    [{ text: 'x', lang: '' }, { text: 'x', lang: '', rate: 1 }],
    [{ text: 'x', lang: 7 }, { text: 'x', lang: 'fa-IR', rate: 1 }],
    [{ text: 'x', lang: null }, { text: 'x', lang: 'fa-IR', rate: 1 }],
    [{ text: 'x', rate: 2 }, { text: 'x', lang: 'fa-IR', rate: 2 }],
    [{ text: 'x', rate: 0.05 }, { text: 'x', lang: 'fa-IR', rate: 0.05 }],
    [{ text: 'x', rate: 0 }, { text: 'x', lang: 'fa-IR', rate: 1 }],
    [{ text: 'x', rate: -3 }, { text: 'x', lang: 'fa-IR', rate: 1 }],
    [{ text: 'x', rate: 2.5 }, { text: 'x', lang: 'fa-IR', rate: 1 }],
    [{ text: 'x', rate: '1.5' }, { text: 'x', lang: 'fa-IR', rate: 1 }],
    [{ text: 'x', rate: NaN }, { text: 'x', lang: 'fa-IR', rate: 1 }],
    [{ text: 'x', rate: Infinity }, { text: 'x', lang: 'fa-IR', rate: 1 }],
  ];
  for (const [fields, expected] of cases) {
    const doc = load();
    doc.deliver({ type: 'vorel.tts.speak', ...fields });
    await flush();
    assert.deepEqual(speakCalls(doc.api), expected ? [expected] : [], JSON.stringify(fields));
    // A text that comes to nothing asks nothing.
    if (!expected) assert.deepEqual(names(doc.api), []);
  }
});

test('without native speech nothing is spoken, stopped or answered', async () => {
  const probes = [
    ['false', () => Promise.resolve(false)],
    ['refused', () => Promise.reject(new Error('Command tts_available not allowed by ACL'))],
    ['throws', () => { throw new Error('gone'); }],
    ['not a promise', () => true],
  ];
  for (const [why, available] of probes) {
    const doc = load({ api: shellApi({ available }) });
    doc.deliver({ type: 'vorel.tts.ping' });
    doc.deliver({ type: 'vorel.tts.speak', text: 'hi' });
    await flush();
    doc.deliver({ type: 'vorel.tts.stop' });
    doc.deliver({ type: 'vorel.tts.ping' });
    await flush();
    assert.deepEqual(names(doc.api), ['tts_available'], why);
    assert.deepEqual(doc.posted, [], why);
  }
  // No page API at all.
  const bare = load({ api: null });
  bare.deliver({ type: 'vorel.tts.ping' });
  await flush();
  assert.deepEqual(bare.posted, []);
});

test('the page API is looked up at each call, not at install', async () => {
  const doc = load({ api: null });
  const api = shellApi();
  doc.win.__VOREL_SHELL__ = api;
  doc.deliver({ type: 'vorel.tts.speak', text: 'late' });
  await flush();
  assert.deepEqual(names(api), ['tts_available', 'tts_speak']);
});

test('a ping gets one pong, sent to the asking window at its origin', async () => {
  const frame = { posted: [], postMessage(d, t) { this.posted.push([d, t]); } };
  const doc = load();
  doc.deliver({ type: 'vorel.tts.ping' });
  await flush();
  doc.deliver({ type: 'vorel.tts.ping' }, { origin: 'https://game.vorel.ir', source: frame });
  doc.deliver({ type: 'vorel.tts.ping' }, { source: null });
  await flush();
  assert.deepEqual(plain(doc.posted), [[{ type: 'vorel.tts.pong' }, OWN], [{ type: 'vorel.tts.pong' }, OWN]]);
  assert.deepEqual(plain(frame.posted), [[{ type: 'vorel.tts.pong' }, 'https://game.vorel.ir']]);
  // The question was asked once for all of them.
  assert.deepEqual(names(doc.api), ['tts_available']);

  // A window that refuses the post does not break the bridge.
  const closed = { postMessage() { throw new Error('closed'); } };
  doc.deliver({ type: 'vorel.tts.ping' }, { source: closed });
  await flush();
  doc.deliver({ type: 'vorel.tts.speak', text: 'still' });
  await flush();
  assert.equal(speakCalls(doc.api).length, 1);
});

test('messages that arrive while the probe is pending see no speech', async () => {
  const answer = deferred();
  const doc = load({ api: shellApi({ available: () => answer.promise }) });
  doc.deliver({ type: 'vorel.tts.speak', text: 'first' });
  doc.deliver({ type: 'vorel.tts.speak', text: 'second' });
  doc.deliver({ type: 'vorel.tts.ping' });
  doc.deliver({ type: 'vorel.tts.stop' });
  await flush();
  assert.deepEqual(names(doc.api), ['tts_available']);
  answer.resolve(true);
  await flush();
  assert.deepEqual(speakCalls(doc.api).map((a) => a.text), ['first']);
  assert.deepEqual(doc.posted, []);
  doc.deliver({ type: 'vorel.tts.stop' });
  assert.deepEqual(names(doc.api), ['tts_available', 'tts_speak', 'tts_stop']);
});

test('ignores what is not a speech request and leaves failed replies unseen', async () => {
  const rejections = [];
  const onRejection = (e) => rejections.push(e);
  process.on('unhandledRejection', onRejection);
  try {
    const doc = load({ api: shellApi({ speakReply: () => Promise.reject(new Error('no tts backend')) }) });
    for (const data of [null, 0, 'vorel.tts.speak', { type: 5 }, { type: 'vorel.ttsx' }, { type: 'VOREL.TTS.PING' },
                        { type: 'vorel.tts.pong' }, { type: 'vorel.tts.' }]) {
      doc.deliver(data);
    }
    await flush();
    assert.deepEqual(names(doc.api), []);
    assert.deepEqual(doc.posted, []);

    doc.deliver({ type: 'vorel.tts.speak', text: 'x' });
    await flush();
    await flush();
    assert.equal(speakCalls(doc.api).length, 1);
    assert.deepEqual(rejections, []);
  } finally {
    process.off('unhandledRejection', onRejection);
  }
});

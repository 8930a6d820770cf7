// The launcher scope guard, run as the page runs it: the script evaluated once per
// document against a small window stub.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readResource } from './resources.mjs';
import vm from 'node:vm';

const SOURCE = readResource('launcher_guard.js');
const PANEL = 'https://panel.vorel.ir/app/quorvantis?standalone=1&sv=1.0.0.14';
const ROOT = 'https://panel.vorel.ir/';
const NOW = 1_700_000_000_000;
const KEY = 'vorel.scope.bounce';

class MemoryStorage {
  constructor(items = {}) {
    this.items = new Map(Object.entries(items));
  }
  getItem(k) {
    return this.items.has(k) ? this.items.get(k) : null;
  }
  setItem(k, v) {
    this.items.set(k, String(v));
  }
}

class RefusingStorage {
  getItem() {
    return null;
  }
  setItem() {
    throw new Error('QuotaExceededError');
  }
}

// Runs the guard in a fresh document; returns the window and the addresses it replaced to.
function land(opts) {
  const { here, referrer = '', storage = new MemoryStorage(), now = NOW, frame = false, storageThrows = false,
          runs = 1 } = opts;
  const start = 'start' in opts ? opts.start : PANEL;
  const replaced = [];
  const win = { URL, Date: { now: () => now } };
  win.window = win;
  win.self = win;
  win.top = frame ? {} : win;
  if (start !== undefined) win.__VL_PANEL_URL = start;
  win.location = { href: here, replace: (u) => replaced.push(u) };
  win.document = { referrer };
  if (storageThrows) {
    Object.defineProperty(win, 'sessionStorage', { get() { throw new Error('SecurityError'); } });
  } else {
    win.sessionStorage = storage;
  }
  vm.createContext(win);
  for (let i = 0; i < runs; i++) vm.runInContext(SOURCE, win);
  return { win, replaced, storage };
}

const scopeTarget = land({ start: undefined, here: ROOT }).win.__vlScopeTarget;

test('scopeTarget decides by origin, panel path, keep-parameters and launcher entry', () => {
  const cases = [
    // [here, referrer, expected, why]
    [ROOT, '', PANEL, 'root'],
    ['https://panel.vorel.ir', '', PANEL, 'root without slash'],
    ['https://panel.vorel.ir/index.html', '', PANEL, 'index.html'],
    ['https://panel.vorel.ir/index.htm', '', PANEL, 'index.htm'],
    ['https://panel.vorel.ir/home#x', '', PANEL, 'home with a fragment'],
    ['https://PANEL.Vorel.IR/', '', PANEL, 'host in capitals is the same origin'],
    ['https://panel.vorel.ir:443/', '', PANEL, 'the default port written out'],
    ['https://panel.vorel.ir/Home', '', '', 'path differs in case'],
    ['https://panel.vorel.ir/index.php', '', '', 'another file'],
    ['https://panel.vorel.ir/%68ome', '', '', 'escaped path is not the entry'],
    ['https://panel.vorel.ir/?auth=1&next=/x', '', '', 'keep-parameters auth and next'],
    ['https://panel.vorel.ir/?share=', '', '', 'share with an empty value'],
    ['https://panel.vorel.ir/?%61uth', '', '', 'a percent-encoded keep key'],
    ['https://panel.vorel.ir/?authx=1', '', PANEL, 'a key that only begins like one'],
    ['https://panel.vorel.ir/api/sso/session?ticket=t&next=%2Fapp', ROOT, '', 'the hand-off address'],
    ['https://panel.vorel.ir/app/quorvantis', ROOT, '', 'the own panel'],
    ['https://panel.vorel.ir/app/quorvantis/room/7', ROOT, '', 'inside the own panel'],
    ['https://panel.vorel.ir/app/quorvantisx', '', '', 'look-alike panel, no referrer'],
    ['https://panel.vorel.ir/app/quorvantisx', ROOT, PANEL, 'look-alike panel from the launcher'],
    ['https://panel.vorel.ir/app/other', 'https://panel.vorel.ir/index.html', PANEL, 'led there by the launcher'],
    ['https://panel.vorel.ir/app/other', 'https://panel.vorel.ir/app/quorvantis', '', 'led there by the own panel'],
    ['https://panel.vorel.ir/app/other', 'https://play.vorel.ir/', '', 'referrer of another origin'],
    ['https://panel.vorel.ir/app/other', 'not a url', '', 'referrer that does not parse'],
    ['https://panel.vorel.ir/app/other?next=1', ROOT, '', 'keep-parameter beats the referrer'],
    ['https://panel.vorel.ir:8443/', '', '', 'another port'],
    ['http://panel.vorel.ir/', '', '', 'http instead of https'],
    ['https://play.vorel.ir/', '', '', 'another host'],
  ];
  for (const [here, referrer, expected, why] of cases) {
    assert.equal(scopeTarget(PANEL, here, referrer), expected, why);
  }
});

test('scopeTarget leaves starts outside a panel and the browser panel alone', () => {
  const cases = [
    ['https://panel.vorel.ir/app/browser', ROOT],
    ['https://panel.vorel.ir/app/browser/tab?u=1', ROOT],
    [ROOT, ROOT],
    ['https://panel.vorel.ir/app/', ROOT],
    ['https://panel.vorel.ir/app//x', ROOT],
    ['foo://a/app/x', 'bar://b/'],
  ];
  for (const [start, here] of cases) assert.equal(scopeTarget(start, here, ROOT), '', start);
});

test('scopeTarget returns the start in serialised form and never throws', () => {
  assert.equal(scopeTarget('HTTPS://PANEL.vorel.ir/app/quorvantis?x=1#f', ROOT, ''),
               'https://panel.vorel.ir/app/quorvantis?x=1#f');
  const hostile = { toString() { throw new Error('boom'); } };
  for (const args of [['foo', 'bar', ''], [PANEL, '/', ''], [undefined, undefined, undefined], [hostile, ROOT, ''],
                      [PANEL, hostile, ''], [PANEL, 'https://panel.vorel.ir/app/x', hostile], [5, {}, null]]) {
    assert.equal(scopeTarget(...args), '');
  }
});

test('a landing is sent back once and counted in session storage', () => {
  const { replaced, storage } = land({ here: ROOT });
  assert.deepEqual(replaced, [PANEL]);
  assert.equal(storage.getItem(KEY), `{"n":1,"t":${NOW}}`);
});

test('the bounce record limits the loop', () => {
  const cases = [
    // [record, sent back, record afterwards]
    [{ n: 3, t: NOW - 1000 }, false, null],
    [{ n: 3, t: NOW - 20000 }, true, 1],
    [{ n: 2, t: NOW - 14999 }, true, 3],
    [{ n: 3, t: NOW - 15000 }, true, 1],
    [{ n: 3, t: NOW + 5000 }, false, null],
    [{ n: 2.9, t: NOW - 10 }, true, 3],
    [{ n: '3', t: NOW - 10 }, true, 1],
    [{ n: 3, t: String(NOW) }, true, 1],
    [[3, NOW], true, 1],
    [null, true, 1],
  ];
  for (const [record, sent, after] of cases) {
    const text = JSON.stringify(record);
    const { replaced, storage } = land({ here: ROOT, storage: new MemoryStorage({ [KEY]: text }) });
    const why = `record ${text}`;
    assert.deepEqual(replaced, sent ? [PANEL] : [], why);
    assert.equal(storage.getItem(KEY), after === null ? text : `{"n":${after},"t":${NOW}}`, why);
  }
});

test('without usable session storage the count travels in vlb', () => {
  const cases = [
    // [how storage fails, here, expected replacement or null]
    ['throws', ROOT, PANEL + '&vlb=1'],
    ['throws', ROOT + '?vlb=1', PANEL + '&vlb=2'],
    ['throws', ROOT + '?x=1&vlb=2', null],
    ['throws', ROOT + '?avlb=5', PANEL + '&vlb=1'],
    ['throws', ROOT + '?vlb=&vlb=9', null],
    ['throws', ROOT + '#a?vlb=2', null],
    ['throws', ROOT + '?vlb=99999999999999', null],
    ['refuses write', ROOT, PANEL + '&vlb=1'],
    ['not json', ROOT, PANEL + '&vlb=1'],
  ];
  for (const [how, here, expected] of cases) {
    const opts = { here };
    if (how === 'throws') opts.storageThrows = true;
    if (how === 'refuses write') opts.storage = new RefusingStorage();
    if (how === 'not json') opts.storage = new MemoryStorage({ [KEY]: '{n:1' });
    const { replaced } = land(opts);
    assert.deepEqual(replaced, expected === null ? [] : [expected], `${how} ${here}`);
  }
  const { replaced } = land({ start: 'https://panel.vorel.ir/app/q?vlb=7&a=b c', here: ROOT, storageThrows: true });
  assert.deepEqual(replaced, ['https://panel.vorel.ir/app/q?vlb=1&a=b+c']);
});

test('the guard does nothing in frames, without a start, off the launcher or twice', () => {
  const cases = [
    ['frame', { here: ROOT, frame: true }],
    ['no start', { here: ROOT, start: undefined }],
    ['empty start', { here: ROOT, start: '' }],
    ['start not a text', { here: ROOT, start: 42 }],
    ['a page of the panel', { here: 'https://panel.vorel.ir/app/quorvantis/x', referrer: ROOT }],
  ];
  for (const [why, opts] of cases) {
    const { replaced, storage, win } = land(opts);
    assert.deepEqual(replaced, [], why);
    assert.equal(storage.getItem(KEY), null, why);
    assert.equal(win.__VL_SCOPE_GUARD__, true, why);
    assert.equal(typeof win.__vlScopeTarget, 'function', why);
  }
  assert.equal(land({ here: ROOT, runs: 2 }).replaced.length, 1, 'second run in one document');
});

test('a window opened on another panel is sent to its panel address only from the root', () => {
  const opened = 'https://panel.vorel.ir/app/other?room=1';
  assert.deepEqual(land({ here: opened }).replaced, []);
  assert.deepEqual(land({ here: ROOT, referrer: opened }).replaced, [PANEL]);
});

// The fixed bridge script of LivePages, run as a page would run it, against a fake host.
//   node --test tests/js/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const scriptDir = path.join(here, '..', '..', 'src', 'core', 'livepage', 'js');
const apiScript = readFileSync(path.join(scriptDir, 'bridge-api.js'), 'utf8');
const errorScript = readFileSync(path.join(scriptDir, 'bridge-errors.js'), 'utf8');

// A page: a global `window` with listeners, the bridge loaded, and a host answering calls.
// `answer(name, args)` gives the handler's result (or a promise of it); arguments reach it
// after a JSON round trip, as they do over the real transport.
function page(answer = () => null, env = {}) {
  const calls = [];
  const listeners = {};
  const consoleLines = [];
  const sandbox = {
    console: { error: (...a) => consoleLines.push(a), log() {} },
    TextEncoder, TextDecoder, Blob, atob, btoa, setTimeout, Promise, JSON, Uint8Array, ArrayBuffer, Object, String, Error,
    addEventListener(type, fn) { (listeners[type] ||= []).push(fn); },
  };
  sandbox.window = sandbox;
  sandbox.__kivelTransport = {
    callHandler(name, ...args) {
      const sent = JSON.parse(JSON.stringify(args));
      calls.push({ name, args: sent });
      return Promise.resolve(answer(name, sent));
    },
  };
  vm.createContext(sandbox);
  vm.runInContext(`window.kivel = window.kivel || {}; window.kivel.env = ${JSON.stringify(env)};`, sandbox);
  vm.runInContext(apiScript, sandbox);
  vm.runInContext(errorScript, sandbox);
  const fire = (type, event) => (listeners[type] || []).forEach((fn) => fn(event));
  return { kivel: sandbox.kivel, calls, fire, consoleLines, sandbox };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
// Objects made inside the page belong to its realm; compare their JSON form.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('script elements cannot be ended early by the bridge itself', () => {
  for (const text of [apiScript, errorScript]) assert.equal(/<\/script/i.test(text), false);
});

test('key-value calls default the category to livepage', async () => {
  const p = page((name) => (name === 'kvdata_get' ? 'v' : name === 'kvdata_list' ? [] : true));
  assert.equal(await p.kivel.kv.get('k'), 'v');
  await p.kivel.kv.get('k', '');
  await p.kivel.kv.get('k', 'livepage_scores');
  assert.equal(await p.kivel.kv.set('k', 'v'), true);
  await p.kivel.kv.delete('k', null);
  assert.deepEqual(await p.kivel.kv.list(), []);
  assert.deepEqual(p.calls, [
    { name: 'kvdata_get', args: ['k', 'livepage'] },
    { name: 'kvdata_get', args: ['k', 'livepage'] },
    { name: 'kvdata_get', args: ['k', 'livepage_scores'] },
    { name: 'kvdata_set', args: ['k', 'v', 'livepage'] },
    { name: 'kvdata_delete', args: ['k', 'livepage'] },
    { name: 'kvdata_list', args: ['livepage'] },
  ]);
});

test('a failing transport resolves with null instead of rejecting', async () => {
  const p = page(() => Promise.reject(new Error('gone')));
  assert.equal(await p.kivel.kv.get('k'), null);
  assert.equal(await p.kivel.ai.chat([]), null);
});

test('model calls send their payloads', async () => {
  const p = page(() => ({ response: 'ok' }), { role: { name: 'Alice' } });
  assert.deepEqual(await p.kivel.ai.chat([{ role: 'user', content: 'hi' }]), { response: 'ok' });
  await p.kivel.ai.chat([], 'summary');
  await p.kivel.ai.chat([], { type: 'vision' });
  await p.kivel.ai.chat([], {});
  await p.kivel.ai.image(42);
  await p.kivel.ai.image(undefined, { size: '1024x1792' });
  await p.kivel.ai.audio('hello');
  await p.kivel.ai.audio('hi', { roleConfig: { name: 'Bob' }, enableSpeechFilter: false });
  assert.deepEqual(p.calls.map((c) => [c.name, c.args]), [
    ['aichat', [[{ role: 'user', content: 'hi' }], 'chat']],
    ['aichat', [[], 'summary']],
    ['aichat', [[], 'vision']],
    ['aichat', [[], 'chat']],
    ['aiimage', [{ prompt: '42', options: {} }]],
    ['aiimage', [{ prompt: '', options: { size: '1024x1792' } }]],
    ['aiaudio', [{ text: 'hello', options: {}, roleConfig: { name: 'Alice' } }]],
    ['aiaudio', [{ text: 'hi', options: { roleConfig: { name: 'Bob' }, enableSpeechFilter: false }, roleConfig: { name: 'Bob' } }]],
  ]);
  const noRole = page(() => ({}));
  await noRole.kivel.ai.audio('x');
  assert.equal(noRole.calls[0].args[0].roleConfig, null);
});

test('fetch sends one request object and reads the result like a response', async () => {
  const p = page(() => ({
    ok: true, status: 201, url: 'https://api/x', headers: { 'content-type': 'application/json', 'x-a': '1,2' }, body: '{"n":5}',
  }));
  const r = await p.kivel.fetch('https://api/x', { method: 'POST', body: { a: 1 }, headers: { 'X-Key': 'k' } });
  assert.deepEqual(p.calls[0], {
    name: 'kivel_fetch',
    args: [{ url: 'https://api/x', method: 'POST', headers: { 'X-Key': 'k' }, body: { a: 1 }, timeout: 30 }],
  });
  assert.equal(r.ok, true);
  assert.equal(r.status, 201);
  assert.equal(r.headers.get('Content-Type'), 'application/json');
  assert.equal(r.headers.get('x-a'), '1,2');
  assert.equal(r.headers.get('missing'), null);
  assert.equal(r.headers['content-type'], 'application/json');
  assert.deepEqual(await r.json(), { n: 5 });
  assert.equal(await r.text(), '{"n":5}');
  assert.deepEqual([...new Uint8Array(await r.arrayBuffer())], [...Buffer.from('{"n":5}')]);
  const blob = await r.blob();
  assert.equal(blob.type, 'application/json');
  assert.equal(await blob.text(), '{"n":5}');

  await p.kivel.fetch({ url: 'https://other' }, { timeout: 5 });
  assert.deepEqual(p.calls[1].args[0], { url: 'https://other', method: 'GET', headers: {}, body: null, timeout: 5 });
  await p.kivel.fetch(null);
  assert.equal(p.calls[2].args[0].url, '');
});

test('fetch turns a Headers object into plain headers', async () => {
  const p = page(() => ({ ok: true, status: 200, headers: {}, body: '' }));
  await p.kivel.fetch('https://a', { headers: new Headers({ 'X-One': '1' }) });
  assert.deepEqual(p.calls[0].args[0].headers, { 'x-one': '1' });
});

test('a base64 body reaches the page byte for byte', async () => {
  const bytes = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0, 255, 128, 10]);
  const p = page(() => ({ ok: true, status: 200, url: 'u', headers: { 'content-type': 'image/png' }, body: Buffer.from(bytes).toString('base64'), bodyEncoding: 'base64' }));
  const r = await p.kivel.fetch('https://img');
  assert.deepEqual([...new Uint8Array(await r.arrayBuffer())], [...bytes]);
  const blob = await r.blob();
  assert.equal(blob.type, 'image/png');
  assert.deepEqual([...new Uint8Array(await blob.arrayBuffer())], [...bytes]);
});

test('fetch results that are failures or missing', async () => {
  const failed = page(() => ({ ok: false, status: 0, url: '', headers: {}, body: '', error: 'Address refused: x' }));
  const r = await failed.kivel.fetch('http://127.0.0.1/');
  assert.equal(r.ok, false);
  assert.equal(r.status, 0);
  assert.equal(r.url, 'http://127.0.0.1/');
  assert.equal(r.error, 'Address refused: x');
  assert.equal(await r.json(), null);
  assert.equal(await r.text(), '');
  assert.equal((await r.arrayBuffer()).byteLength, 0);
  const notFound = page(() => ({ ok: false, status: 404, url: 'https://a/b', headers: {}, body: 'nope' }));
  assert.equal((await notFound.kivel.fetch('https://a/b')).status, 404);
  const nothing = page(() => null);
  await assert.rejects(nothing.kivel.fetch('https://a'), { message: 'kivelFetch failed' });
});

test('page switch', async () => {
  const p = page((name, args) => ({ ok: true, slug: args[0], name: 'X' }));
  assert.deepEqual(await p.kivel.livepage.go({ slug: 'x', data: { a: 1 } }), { ok: true, slug: 'x', name: 'X' });
  assert.deepEqual(p.calls[0].args, ['x', { a: 1 }]);
  await p.kivel.livepage.go('y');
  assert.deepEqual(p.calls[1].args, ['y', null]);
  const empty = await p.kivel.livepage.go('');
  assert.equal(empty.ok, false);
  assert.match(empty.error, /slug required/);
  assert.equal((await p.kivel.livepage.go({ data: {} })).ok, false);
  assert.equal(p.calls.length, 2);
  const broken = page(() => Promise.reject(new Error('transport down')));
  assert.deepEqual(plain(await broken.kivel.livepage.go('z')), { ok: false, error: 'transport down' });
});

test('errors, rejections and console errors are reported', async () => {
  const p = page(() => true);
  p.fire('error', { message: 'boom', filename: 'kivel-livepage://t/', lineno: 3, colno: 9 });
  p.fire('error', { error: new Error('no message') });
  p.fire('unhandledrejection', { reason: new Error('rejected') });
  p.fire('unhandledrejection', { reason: { code: 7 } });
  p.fire('unhandledrejection', { reason: undefined });
  p.sandbox.console.error('a', { b: 1 }, 3);
  await settle();
  assert.deepEqual(p.calls.map((c) => c.args[0]), [
    { type: 'error', message: 'boom', source: 'kivel-livepage://t/', line: 3, column: 9 },
    { type: 'error', message: 'Error: no message', source: '', line: 0, column: 0 },
    { type: 'promise', message: 'rejected' },
    { type: 'promise', message: '{"code":7}' },
    { type: 'promise', message: '' },
    { type: 'console', message: 'a {"b":1} 3' },
  ]);
  // The console error that was in place before is still called.
  assert.deepEqual(p.consoleLines, [['a', { b: 1 }, 3]]);
});

test('the error reporter never throws, even without a host', async () => {
  const p = page(() => Promise.reject(new Error('host gone')));
  const cyclic = {};
  cyclic.self = cyclic;
  assert.doesNotThrow(() => p.sandbox.console.error(cyclic));
  delete p.sandbox.__kivelTransport;
  assert.doesNotThrow(() => p.fire('error', { message: 'x' }));
  assert.doesNotThrow(() => p.sandbox.console.error('y'));
  await settle();
});

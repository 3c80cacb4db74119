// The browser's page scripts (picture buttons, blob downloads, picture context, viewport) run
// in a DOM built by jsdom, called the way the application calls them: the script's function
// with its argument as a JSON literal, and a recording host in place of the channel.
//   node --test tests/js/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..', '..');
// jsdom is one of the node peers that scripts/install-deps.sh puts into third_party/node.
const require = createRequire(path.join(root, 'third_party', 'node', 'package.json'));
const { JSDOM, VirtualConsole } = require('jsdom');

const scriptDir = path.join(root, 'src', 'web', 'discovery', 'js');
const source = (name) => readFileSync(path.join(scriptDir, name), 'utf8');

// A page at `url` holding `body`. Pictures report the size of their data-w / data-h
// attributes and count as loaded when data-loaded is set (jsdom decodes no pictures).
function page(body, { url = 'https://pics.test/gallery/', title = '' } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('error', (...args) => errors.push(args.map(String).join(' ')));
  const dom = new JSDOM(
    `<!DOCTYPE html><html><head><title>${title}</title></head><body>${body}</body></html>`,
    { url, runScripts: 'outside-only', virtualConsole },
  );
  const w = dom.window;
  // jsdom computes no layout; an element without a position of its own is static.
  const computed = w.getComputedStyle.bind(w);
  w.getComputedStyle = (el) => ({ position: computed(el).position || 'static' });
  const proto = w.HTMLImageElement.prototype;
  Object.defineProperty(proto, 'naturalWidth', { configurable: true, get() { return Number(this.dataset.w || 0); } });
  Object.defineProperty(proto, 'naturalHeight', { configurable: true, get() { return Number(this.dataset.h || 0); } });
  Object.defineProperty(proto, 'complete', { configurable: true, get() { return this.hasAttribute('data-loaded'); } });
  const sent = [];
  w.__kivelBrowser = { call(name, arg) { sent.push([name, arg]); } };
  const run = (name, ...args) => w.eval(`${source(name)}(${args.map((a) => JSON.stringify(a)).join(',')});`);
  const $ = (selector) => w.document.querySelector(selector);
  const $$ = (selector) => [...w.document.querySelectorAll(selector)];
  return { dom, w, sent, errors, run, $, $$, close: () => w.close() };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(check, ms = 2000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) return false;
    await sleep(5);
  }
  return true;
}
// Objects made inside the page belong to its realm; compare their JSON form.
const plain = (v) => JSON.parse(JSON.stringify(v));
const pic = (attrs) => `<img data-loaded ${attrs}>`;

// ------------------------------------------------------------------ image button

test('only pictures of at least 600 by 600 get a button, one per parent element', (t) => {
  const p = page(`
    <div id="square">${pic('src="a.png" data-w="600" data-h="600"')}</div>
    <div id="narrow">${pic('src="b.png" data-w="599" data-h="1200"')}</div>
    <div id="low">${pic('src="c.png" data-w="1200" data-h="599"')}</div>
    <div id="pair">${pic('src="d.png" data-w="900" data-h="900"')}${pic('src="e.png" data-w="900" data-h="900"')}</div>
    <div id="unloaded"><img src="f.png" data-w="900" data-h="900"></div>`);
  t.after(p.close);
  p.run('image-button.js', 'Image to card');
  const buttonsIn = (id) => p.$$(`#${id} .pixvane-convert-btn`).length;
  assert.deepEqual(
    ['square', 'narrow', 'low', 'pair', 'unloaded'].map((id) => [id, buttonsIn(id)]),
    [['square', 1], ['narrow', 0], ['low', 0], ['pair', 1], ['unloaded', 0]],
  );
  assert.equal(p.$('#square .pixvane-convert-btn').textContent, 'Image to card');
  // Every picture is looked at once, loaded or not.
  assert.equal(p.$$('img:not([data-pixvane-processed="true"])').length, 0);
  // The statically placed parent becomes the button's frame; no wrapper is needed.
  assert.equal(p.$('#square').style.position, 'relative');
  assert.equal(p.$('#square .pixvane-convert-btn').parentElement.id, 'square');
});

test('a picture that finishes loading later gets its button then', (t) => {
  const p = page('<div id="slow"><img src="slow.png"></div>');
  t.after(p.close);
  p.run('image-button.js', 'Image to card');
  assert.equal(p.$$('.pixvane-convert-btn').length, 0);
  const img = p.$('#slow img');
  img.dataset.w = '800';
  img.dataset.h = '1000';
  img.setAttribute('data-loaded', '');
  img.dispatchEvent(new p.w.Event('load'));
  assert.equal(p.$$('#slow .pixvane-convert-btn').length, 1);
});

test('the button sends the resolved picture address and keeps the click from the page', (t) => {
  const p = page(`<a id="link" href="/elsewhere"><span id="frame">${pic('src="../big.png?x=1" data-w="640" data-h="640"')}</span></a>`);
  t.after(p.close);
  let pageSawClick = false;
  p.$('#link').addEventListener('click', () => { pageSawClick = true; });
  p.run('image-button.js', 'Image to card');
  const button = p.$('.pixvane-convert-btn');
  const click = new p.w.MouseEvent('click', { bubbles: true, cancelable: true });
  button.dispatchEvent(click);
  assert.deepEqual(p.sent, [['imageToCard', 'https://pics.test/big.png?x=1']]);
  assert.equal(click.defaultPrevented, true);
  assert.equal(pageSawClick, false);
});

test('hovering the button brightens and enlarges it, leaving restores it', (t) => {
  const p = page(`<div>${pic('src="a.png" data-w="600" data-h="600"')}</div>`);
  t.after(p.close);
  p.run('image-button.js', 'Image to card');
  const button = p.$('.pixvane-convert-btn');
  button.dispatchEvent(new p.w.MouseEvent('mouseenter'));
  // An opaque colour reads back in its rgb() form.
  assert.deepEqual([button.style.background, button.style.transform], ['rgb(0, 123, 255)', 'scale(1.05)']);
  button.dispatchEvent(new p.w.MouseEvent('mouseleave'));
  assert.deepEqual([button.style.background, button.style.transform], ['rgba(0, 123, 255, 0.9)', 'scale(1)']);
});

test('a picture the page adds after the load gets its button about 100 ms later', async (t) => {
  const p = page('<main id="feed"></main>');
  t.after(p.close);
  p.run('image-button.js', 'Image to card');
  const card = p.w.document.createElement('section');
  card.innerHTML = pic('src="late.png" data-w="700" data-h="700"');
  p.$('#feed').appendChild(card);
  await sleep(0); // the observer has seen the change; the picture waits for its turn
  assert.equal(p.$$('.pixvane-convert-btn').length, 0);
  assert.ok(await until(() => p.$$('section .pixvane-convert-btn').length === 1, 1000), 'no button after the addition');
});

// The page's requests, watched in its own world (request-watch.js), with the observer
// silenced so that only the request road can bring the button.
function watchedPage(t) {
  const p = page('<main id="feed"></main>');
  t.after(p.close);
  p.w.MutationObserver = class { observe() {} };
  const requests = [];
  p.w.XMLHttpRequest = class {
    open() {}
    send() { requests.push(this); }
    answer(status) { this.readyState = 4; this.status = status; if (this.onreadystatechange) this.onreadystatechange(); }
  };
  p.w.fetch = async () => ({ ok: true, status: 200, marker: 'page response' });
  p.run('request-watch.js');
  p.run('image-button.js', 'Image to card');
  // The page's code puts a large picture in place that nothing has looked at yet.
  p.$('#feed').innerHTML = pic('src="late.png" data-w="1024" data-h="1024"');
  const buttons = () => p.$$('.pixvane-convert-btn').length;
  return { p, requests, buttons };
}

test("a completed fetch of the page's brings the button 500 ms later, its answer untouched", async (t) => {
  const { p, buttons } = watchedPage(t);
  const response = await p.w.fetch('/api/feed');
  assert.equal(response.marker, 'page response');
  await sleep(300);
  assert.equal(buttons(), 0);
  assert.ok(await until(() => buttons() === 1, 1000), 'no button after the fetch');
});

test("the page's request handler still runs first, and only a 2xx answer counts", async (t) => {
  const { p, requests, buttons } = watchedPage(t);
  const seen = [];
  const failed = new p.w.XMLHttpRequest();
  failed.onreadystatechange = () => seen.push(['page', failed.status, buttons()]);
  failed.open('GET', '/api/missing');
  failed.send();
  requests[0].answer(404);
  await sleep(700);
  assert.equal(buttons(), 0);
  const ok = new p.w.XMLHttpRequest();
  ok.onreadystatechange = () => seen.push(['page', ok.status, buttons()]);
  ok.send();
  requests[1].answer(204);
  assert.ok(await until(() => buttons() === 1, 1000), 'no button after the request');
  assert.deepEqual(seen, [['page', 404, 0], ['page', 204, 0]]);
});

test('watching twice wraps the requests once', (t) => {
  const p = page('');
  t.after(p.close);
  let events = 0;
  p.w.document.addEventListener('kivel-page-request-done', () => { events += 1; });
  p.w.fetch = async () => ({ status: 200 });
  p.run('request-watch.js');
  const once = p.w.fetch;
  p.run('request-watch.js');
  assert.equal(p.w.fetch, once);
  return p.w.fetch('/x').then(() => assert.equal(events, 1));
});

// ------------------------------------------------------------------ download interceptor

test('a click on a blob link hands the file to the application instead', async (t) => {
  const cases = [
    { attrs: 'download="aria.json"', type: 'application/json', bytes: '{"name":"Aria"}', filename: 'aria.json', mimeType: 'application/json' },
    { attrs: '', type: 'image/png', bytes: 'PNGDATA', filename: 'download', mimeType: 'image/png' },
    { attrs: 'download=""', type: 'text/plain', bytes: 'x', filename: 'download', mimeType: 'text/plain' },
    { attrs: 'download="raw.bin"', type: '', bytes: 'raw', filename: 'raw.bin', mimeType: 'application/octet-stream' },
  ];
  for (const c of cases) {
    const p = page(`<a id="l" href="blob:https://pics.test/1234" ${c.attrs}><span id="inner">get</span></a>`);
    t.after(p.close);
    const fetched = [];
    p.w.fetch = async (href) => { fetched.push(href); return { blob: async () => new p.w.Blob([c.bytes], { type: c.type }) }; };
    p.run('download-interceptor.js');
    const click = new p.w.MouseEvent('click', { bubbles: true, cancelable: true });
    p.$('#inner').dispatchEvent(click); // the link encloses what was clicked
    assert.equal(click.defaultPrevented, true, c.attrs);
    assert.ok(await until(() => p.sent.length > 0), `nothing sent for ${c.attrs}`);
    assert.deepEqual(fetched, ['blob:https://pics.test/1234']);
    assert.deepEqual(plain(p.sent), [['downloadData', { data: Buffer.from(c.bytes).toString('base64'), filename: c.filename, mimeType: c.mimeType }]]);
  }
});

test("the page's own click handlers cannot keep a blob link from the application", async (t) => {
  const p = page('<a id="l" href="blob:https://pics.test/9" download="c.png">c</a>');
  t.after(p.close);
  p.$('#l').addEventListener('click', (e) => e.stopPropagation());
  p.w.fetch = async () => ({ blob: async () => new p.w.Blob(['p'], { type: 'image/png' }) });
  p.run('download-interceptor.js');
  p.$('#l').click();
  assert.ok(await until(() => p.sent.length === 1));
  assert.equal(p.sent[0][1].filename, 'c.png');
});

test('other links are left alone, and a blob that cannot be read sends nothing', async (t) => {
  const p = page('<a id="web" href="https://pics.test/next">n</a><a id="gone" href="blob:https://pics.test/revoked">g</a><span id="plain">x</span>');
  t.after(p.close);
  const fetched = [];
  p.w.fetch = async (href) => { fetched.push(href); throw new Error('revoked'); };
  p.run('download-interceptor.js');
  p.w.document.addEventListener('click', (e) => e.preventDefault()); // stay on the page
  const web = new p.w.MouseEvent('click', { bubbles: true, cancelable: true });
  const listener = (e) => { web.seenUnprevented = !e.defaultPrevented; };
  p.$('#web').addEventListener('click', listener);
  p.$('#web').dispatchEvent(web);
  assert.equal(web.seenUnprevented, true);
  p.$('#plain').click();
  p.$('#gone').click();
  assert.ok(await until(() => p.errors.length === 1), 'the failure is not on the console');
  assert.match(p.errors[0], /blob download failed/);
  assert.deepEqual(fetched, ['blob:https://pics.test/revoked']);
  assert.deepEqual(p.sent, []);
});

// ------------------------------------------------------------------ picture context

test('the context holds the page title, the alt and title texts and the text around the picture', (t) => {
  const p = page(
    '<article><h1>The keeper of the north</h1>' +
      '<div id="frame"><img src="/k.png" alt="A keeper" title="At dusk"></div>' +
      '<p>She tends the lamp through every storm.</p></article>',
    { title: 'Lighthouse' },
  );
  t.after(p.close);
  assert.equal(
    p.run('image-context.js', '/k.png'),
    '页面标题: Lighthouse\n图片描述: A keeper\n图片标题: At dusk\n' +
      // The frame holds nothing else; its parent has both neighbours, then its whole text
      // (without the alt) is long enough and the walk ends there.
      'The keeper of the north\nShe tends the lamp through every storm.\n' +
      'The keeper of the northShe tends the lamp through every storm.',
  );
});

test('the picture is found by its address exactly as written in the page', (t) => {
  const p = page('<div><img src="/k.png" alt="Some alt text"></div>', { title: 'T' });
  t.after(p.close);
  assert.equal(p.run('image-context.js', 'https://pics.test/k.png'), null);
  assert.equal(p.run('image-context.js', '/k.png'), '页面标题: T\n图片描述: Some alt text');
});

test('neighbour texts count only between 11 and 499 characters', (t) => {
  const cases = [
    { length: 10, kept: false },
    { length: 11, kept: true },
    { length: 499, kept: true },
    { length: 500, kept: false },
  ];
  for (const c of cases) {
    const text = 'n'.repeat(c.length);
    // A long sibling makes every element's whole text too long to end the walk with it.
    const p = page(`<section><div><img src="/p.png"></div><b>${text}</b><i>${'m'.repeat(1000)}</i></section>`);
    t.after(p.close);
    const context = p.run('image-context.js', '/p.png');
    assert.equal(context !== null && context.split('\n').includes(text), c.kept, `length ${c.length}: ${context}`);
  }
});

test('a picture without texts in a page without a title has no context', (t) => {
  const p = page('<div><span>short</span><img src="/bare.png"></div>');
  t.after(p.close);
  assert.equal(p.run('image-context.js', '/bare.png'), null);
});

test('an address that would end a string literal is only ever compared as a value', (t) => {
  const hostile = "x'); window.spliced = 1; ('\"\\\n</script>";
  const p = page(`<div><img id="h" alt="found it"></div>`, { title: 'T' });
  t.after(p.close);
  p.$('#h').setAttribute('src', hostile);
  assert.equal(p.run('image-context.js', hostile), '页面标题: T\n图片描述: found it');
  assert.equal(p.w.spliced, undefined);
});

// ------------------------------------------------------------------ viewport

test('the viewport follows the mode, adding the element when the page has none', (t) => {
  const bare = page('');
  t.after(bare.close);
  bare.run('viewport.js', true);
  assert.deepEqual(bare.$$('meta[name="viewport"]').map((m) => [m.parentElement.tagName, m.content]), [['HEAD', 'width=1024']]);
  bare.run('viewport.js', false);
  assert.deepEqual(bare.$$('meta[name="viewport"]').map((m) => m.content), ['width=device-width, initial-scale=1.0']);
});

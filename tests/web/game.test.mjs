// The game in headless Chromium against a real ridori-server on loopback that serves the site under
// /play/: the intro and the menu come up, play, a question with its picture, a wrong and a right
// answer clicked at the cards' positions, the level rises and survives a reload at once after the
// answer; touch events play as well; a resized page still lands clicks. Screenshots at a phone and
// a desktop size go to <build>/tests/web/screenshots for people to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launch, openPage, waitForDump } from './harness.mjs';
import { startServer, pack, webKey } from './server.mjs';

const webBuild = resolve(process.env.RIDORI_WEB_BUILD || 'build-web');
const site = join(webBuild, 'site');
const shots = resolve(process.env.RIDORI_WEB_SHOTS || '../screenshots');

let server;

before(async () => {
  assert.ok(existsSync(join(site, 'ridori.js')), `${site} has no game: run make web`);
  mkdirSync(shots, { recursive: true });
  server = await startServer({
    site, serverBin: process.env.RIDORI_SERVER_BIN, adminBin: process.env.RIDORI_ADMIN_BIN,
    contentDir: process.env.RIDORI_CONTENT_DIR,
  });
});

after(async () => { await server?.stop(); });

// Every node of the dump's scene, depth first.
function* nodes(node) {
  if (!node) return;
  yield node;
  for (const c of node.children || []) yield* nodes(c);
}
const hasClass = (dump, name) => [...nodes(dump.scene)].some((n) => n.class === name);
const level = (dump) => Number(dump.profile.level);

// Taps (click or touch) where the page draws `name` until `done(dump)` holds: a button that has
// not faded in yet takes no tap, so the tap is repeated until it counts.
async function tapUntil(page, name, done, { text = false, touch = false, what = name, timeout = 20000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const dump = await page.evaluate(() => window.ridoriDump());
    if (dump && done(dump)) return dump;
    const at = await page.evaluate((n, t) => window.ridoriFind(n, { text: t }), name, text);
    if (at) {
      if (touch) await page.touchscreen.tap(at.x, at.y);
      else await page.mouse.click(at.x, at.y);
    }
    if (Date.now() > deadline) throw new Error(`tapping ${what} did not work; last dump: ${JSON.stringify(dump)?.slice(0, 1500)}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// From the menu to an answered question: returns the dump after the right answer.
async function playOneQuestion(page, { touch = false, shot = null } = {}) {
  await waitForDump(page, (d) => hasClass(d, 'MainMenuLayer'), { what: 'the menu' });
  const game = await tapUntil(page, 'btn_play.png', (d) => hasClass(d, 'GameLayer'), { touch, what: 'play' });
  // The question arrives from the server; its text names the row.
  const shown = await waitForDump(page, (d) => d.http.some((h) => h.url.endsWith('mobile_get_question.php') && h.outcome === 'ok'),
    { what: 'the question' });
  let q = null;
  for (const candidate of pack) {
    if (await page.evaluate((t) => window.ridoriFind(t, { text: true }) !== null, candidate.text)) q = candidate;
  }
  assert.ok(q, `one of the pack's questions is shown (${JSON.stringify(shown.http.slice(-2))})`);
  if (q.picture) {
    await waitForDump(page, (d) => d.http.some((h) => h.url.includes('/trivia/trivia_images/') && h.outcome === 'ok'),
      { what: 'the picture' });
  }
  const before = level(game);
  await tapUntil(page, q.wrong[0], (d) => d.sounds.includes('sound/wrong.mp3'), { text: true, touch, what: 'a wrong answer' });
  if (shot) {
    await new Promise((r) => setTimeout(r, 1200));
    await page.screenshot({ path: join(shots, `${shot}-question.png`) });
  }
  const answered = await tapUntil(page, q.correct, (d) => level(d) === before + 1, { text: true, touch, what: 'the right answer' });
  return { answered, q, before };
}

test('a phone plays a question with clicks, and the profile survives a reload right after the answer', async () => {
  const chromium = await launch({ width: 390, height: 844, deviceScaleFactor: 2 });
  try {
    const page = await openPage(chromium.browser);
    const t0 = Date.now();
    await page.goto(`${server.origin}/play/`);
    const first = await waitForDump(page, (d) => d.frame > 0, { what: 'the first frame' });
    console.log(`phone: first frame ${Date.now() - t0} ms after navigation`);
    assert.equal(first.web.persistent, true);
    await page.screenshot({ path: join(shots, 'phone-intro.png') });
    await waitForDump(page, (d) => hasClass(d, 'MainMenuLayer'), { what: 'the menu' });
    await new Promise((r) => setTimeout(r, 1500));
    await page.screenshot({ path: join(shots, 'phone-menu.png') });

    const { answered } = await playOneQuestion(page, { shot: 'phone' });
    const key = answered.http.find((h) => h.method === 'POST')?.body ?? '';
    assert.match(key, /key=<redacted>/, 'the key is sent (and redacted in the dump)');
    await page.screenshot({ path: join(shots, 'phone-answered.png') });
    // At once: the save that the answer's flush started may still be running.
    await page.reload();
    const again = await waitForDump(page, (d) => d.frame > 0 && d.profile.level !== undefined, { what: 'the reloaded game' });
    assert.equal(level(again), level(answered), 'the level survives the reload');
    assert.equal(again.profile.completed_trivia_id, answered.profile.completed_trivia_id);
    // The next question is the pack's other one: its picture comes from the server too.
    const second = await playOneQuestion(page, { shot: 'phone-picture' });
    assert.equal(second.q.picture, true, 'the second question has the picture');
    assert.deepEqual(page.pageErrors, []);
    assert.deepEqual(page.failedRequests, [], 'everything the page asks for is there (its icon too)');
  } finally {
    await chromium.close();
  }
});

test('touch events play a question on a phone', async () => {
  const chromium = await launch({ width: 390, height: 844, deviceScaleFactor: 1 });
  try {
    const page = await openPage(chromium.browser);
    await page.setViewport({ width: 390, height: 844, hasTouch: true, isMobile: true });
    await page.goto(`${server.origin}/play/`);
    const { answered, before } = await playOneQuestion(page, { touch: true });
    assert.equal(level(answered), before + 1);
  } finally {
    await chromium.close();
  }
});

test('a desktop page shows the tallest 2:3 canvas, and a resized page still lands clicks', async () => {
  const chromium = await launch({ width: 1280, height: 800 });
  try {
    const page = await openPage(chromium.browser);
    await page.goto(`${server.origin}/play/`);
    await waitForDump(page, (d) => hasClass(d, 'MainMenuLayer'), { what: 'the menu' });
    const box = await page.evaluate(() => { const r = document.getElementById('canvas').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
    assert.deepEqual(box, [(1280 - 533) / 2, 0, 533, 800]);
    await new Promise((r) => setTimeout(r, 1500));
    await page.screenshot({ path: join(shots, 'desktop-menu.png') });
    // At rest the page runs frames only for the menu's timers (its level label, every 0.5 s).
    const restStart = (await waitForDump(page, () => true)).web.frames_run;
    await new Promise((r) => setTimeout(r, 1000));
    const rested = (await waitForDump(page, () => true)).web.frames_run - restStart;
    assert.ok(rested <= 5, `${rested} frames in a second at rest`);
    const { q } = await playOneQuestion(page, { shot: 'desktop' });
    assert.ok(q);

    await page.setViewport({ width: 700, height: 500 });
    // The page's resize handler runs after the viewport changed.
    await page.waitForFunction(() => document.getElementById('canvas').getBoundingClientRect().height === 500, { timeout: 5000 })
      .catch(() => {});
    const resized = await page.evaluate(() => { const r = document.getElementById('canvas').getBoundingClientRect(); return [r.width, r.height]; });
    assert.deepEqual(resized, [333, 500], 'the frame is scaled to fit, with bars');
    await tapUntil(page, 'btn_back.png', (d) => hasClass(d, 'MainMenuLayer'), { what: 'back' });
    await tapUntil(page, 'btn_setting.png', (d) => hasClass(d, 'SettingLayer'), { what: 'settings' });
    await page.screenshot({ path: join(shots, 'desktop-resized-settings.png') });
  } finally {
    await chromium.close();
  }
});

test('the server serves the site: types, gzip, revalidation, settings with the web key, nothing else', async () => {
  const get = (path, headers = {}) => fetch(`${server.origin}${path}`, { headers, redirect: 'manual' });
  const cases = [
    ['/play/', 200, 'text/html; charset=utf-8'],
    ['/play/ridori.wasm', 200, 'application/wasm'],
    ['/play/ridori.js', 200, 'text/javascript; charset=utf-8'],
    ['/play/settings.json', 200, 'application/json'],
    ['/play/icon.png', 200, 'image/png'],
    ['/play/missing.js', 404, null],
    ['/play/../site/index.html', 404, null],
    ['/play/%2e%2e/index.html', 404, null],
    ['/play', 301, null],
  ];
  for (const [path, status, type] of cases) {
    const r = await get(path);
    assert.equal(r.status, status, path);
    if (type) assert.equal(r.headers.get('content-type'), type, path);
  }
  const plain = await get('/play/ridori.wasm', { 'Accept-Encoding': 'identity' });
  const zipped = await get('/play/ridori.wasm', { 'Accept-Encoding': 'gzip, deflate' });
  assert.equal(plain.headers.get('content-encoding'), null);
  assert.equal(zipped.headers.get('content-encoding'), 'gzip');
  assert.equal(zipped.headers.get('vary'), 'Accept-Encoding');
  assert.ok(Number(zipped.headers.get('content-length')) < Number(plain.headers.get('content-length')));
  const etag = plain.headers.get('etag');
  assert.equal(plain.headers.get('cache-control'), 'no-cache');
  assert.equal((await get('/play/ridori.wasm', { 'If-None-Match': etag, 'Accept-Encoding': 'identity' })).status, 304);
  const settings = await (await get('/play/settings.json')).json();
  assert.deepEqual(settings, { server_base_url: '', access_key: webKey });
  assert.equal((await get('/play/settings.json')).headers.get('cache-control'), 'no-store');
});

test('links open in a new tab, and a browser that refuses storage plays on in memory with one line', async () => {
  const chromium = await launch({ width: 390, height: 844 });
  try {
    const page = await openPage(chromium.browser);
    // Private browsing: IndexedDB refuses to open.
    await page.evaluateOnNewDocument(() => {
      IDBFactory.prototype.open = function () { throw new DOMException('refused for the test', 'SecurityError'); };
    });
    await page.goto(`${server.origin}/play/`);
    const menu = await waitForDump(page, (d) => hasClass(d, 'MainMenuLayer'), { what: 'the menu' });
    assert.equal(menu.web.persistent, false);
    const lines = page.consoleLines.filter((l) => l.includes('cannot keep the profile'));
    assert.equal(lines.length, 1, page.consoleLines.join('\n'));
    const opened = new Promise((r) => chromium.browser.once('targetcreated', (t) => r(t.url())));
    const after = await tapUntil(page, 'btn_moregame.png', (d) => d.urls_opened.length > 0, { what: 'more games' });
    assert.match(after.urls_opened[0], /^https:\/\//);
    assert.match(await opened, /^https:\/\//);
    assert.deepEqual(page.pageErrors, []);
  } finally {
    await chromium.close();
  }
});

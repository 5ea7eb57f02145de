// The harness against the probe page: the browser build's libraries work in Chromium, a click
// lands where it is drawn, screenshots show the frame, and a page at rest draws no frames.
//   node --test tests/web/probe.test.mjs   (RIDORI_WEB_BUILD: the web build tree, default build-web)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, extname, resolve } from 'node:path';
import { launch, openPage, waitForDump, screenshotPixel } from './harness.mjs';

const webBuild = resolve(process.env.RIDORI_WEB_BUILD || 'build-web');
const pageDir = join(webBuild, 'test-pages', 'probe');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.data': 'application/octet-stream' };

let server, origin, chromium;

before(async () => {
  assert.ok(existsSync(join(pageDir, 'probe.js')), `${pageDir} has no probe page: run make web`);
  // The probe is a fixed set of files; the game's own pages are served by ridori-server.
  server = createServer(async (req, res) => {
    const name = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    if (!/^[\w.-]+$/.test(name)) return res.writeHead(404).end();
    try {
      const body = await readFile(join(pageDir, name));
      res.writeHead(200, { 'Content-Type': types[extname(name)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  chromium = await launch({ width: 320, height: 480 });
});

after(async () => {
  await chromium?.close();
  server?.close();
});

test('the probe page runs every library, takes clicks where they are drawn and rests', async () => {
  const page = await openPage(chromium.browser);
  await page.goto(`${origin}/`);
  const first = await waitForDump(page, (d) => d.frames_drawn > 0, { what: 'the first frame' });
  assert.equal(first.errors, '');
  assert.deepEqual(first.png, [3, 2], 'a PNG written and read back');
  assert.match(first.sqlite, /^3\.\d+\.\d+$/);
  assert.equal(first.mp3, true);
  assert.ok(first.text[0] > 50 && first.text[1] > 10, `text measured: ${first.text}`);

  // Red before, green after a click inside the square, in canvas coordinates.
  const before = await screenshotPixel(page, 70, 70);
  assert.ok(before[0] > 150 && before[1] < 60, `red square: ${before}`);
  await page.mouse.click(70, 70);
  const lit = await waitForDump(page, (d) => d.lit, { what: 'the click' });
  assert.deepEqual(lit.clicks, [[70, 70]]);
  const after = await screenshotPixel(page, 70, 70);
  assert.ok(after[1] > 150 && after[0] < 60, `green square: ${after}`);

  // At rest no frame is drawn (screenshots above drew none either).
  const resting = (await waitForDump(page, () => true)).frames_drawn;
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await waitForDump(page, () => true)).frames_drawn, resting);
  assert.deepEqual(page.pageErrors, []);
  await page.close();
});

// The browser tests' harness: Debian's Chromium, headless, driven through puppeteer-core (which
// downloads nothing), with the flags this machine needs and a fresh profile per launch, plus the
// helpers the tests share (waiting on window.ridoriDump(), pixels of a screenshot).
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import puppeteer from 'puppeteer-core';

// The Chromium to drive: $RIDORI_CHROMIUM, else the first chromium on PATH.
export function findChromium() {
  const chosen = process.env.RIDORI_CHROMIUM;
  if (chosen) {
    if (!existsSync(chosen)) throw new Error(`RIDORI_CHROMIUM=${chosen} does not exist`);
    return chosen;
  }
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (dir && existsSync(path)) return path;
    }
  }
  throw new Error('no chromium on PATH (scripts/bootstrap web installs it; RIDORI_CHROMIUM names another)');
}

// Flags: no GPU (WebGL on SwiftShader), no network of its own (this machine refuses it, many
// connections at a time), no first-run or background work. --no-sandbox only for root, for whom
// Chromium will not start otherwise.
export function chromiumArgs() {
  const args = [
    '--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--mute-audio',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

// Starts Chromium with a new, empty profile; close() ends it and removes the profile.
export async function launch({ width = 640, height = 960, deviceScaleFactor = 1 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'ridori-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    args: [...chromiumArgs(), `--user-data-dir=${profile}`],
    defaultViewport: { width, height, deviceScaleFactor },
    protocolTimeout: 60000,
  });
  const close = async () => {
    await browser.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, profile, close };
}

// A new page whose console lines, page errors and failed requests (status 400 or more, as
// "STATUS URL") are collected (page.consoleLines, page.pageErrors, page.failedRequests).
export async function openPage(browser) {
  const page = await browser.newPage();
  page.consoleLines = [];
  page.pageErrors = [];
  page.failedRequests = [];
  page.on('console', (m) => page.consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => page.pageErrors.push(String(e)));
  page.on('response', (r) => { if (r.status() >= 400) page.failedRequests.push(`${r.status()} ${r.url()}`); });
  return page;
}

// Waits until predicate(dump) holds for window.ridoriDump(); returns that dump. The last dump and
// the console are in the error when it times out.
export async function waitForDump(page, predicate, { timeout = 20000, what = 'the dump to match' } = {}) {
  const deadline = Date.now() + timeout;
  let last = null;
  for (;;) {
    last = await page.evaluate(() => (typeof window.ridoriDump === 'function' ? window.ridoriDump() : null));
    if (last && predicate(last)) return last;
    if (Date.now() > deadline) {
      const lines = page.consoleLines.slice(-15).join('\n  ');
      throw new Error(`timed out waiting for ${what}; last dump: ${JSON.stringify(last)?.slice(0, 2000)}\n` +
        `console:\n  ${lines}\nerrors: ${page.pageErrors.join('; ')}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The RGBA of the page's pixel (x, y) in CSS pixels, read from a real screenshot (decoded by the
// browser itself, so nothing here decodes PNG).
export async function screenshotPixel(page, x, y) {
  const png = await page.screenshot({ encoding: 'base64' });
  return page.evaluate(async (data, px, py) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const scale = img.width / window.innerWidth;
    return Array.from(ctx.getImageData(Math.floor(px * scale), Math.floor(py * scale), 1, 1).data);
  }, png, x, y);
}

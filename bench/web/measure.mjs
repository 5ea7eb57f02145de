// The browser build's goals, measured in one Chromium against a real ridori-server on loopback:
// what the first load transfers (compressed), the time from navigation to the first drawn frame,
// and the CPU of the whole browser (every process) with the game at rest on the menu against the
// same page drawing every animation frame (?draw-every-frame). Three rounds, interleaved; min and
// median. Run from <build>/tests/web/npm (where puppeteer-core is installed):
//   node measure.mjs    (RIDORI_WEB_BUILD, RIDORI_SERVER_BIN, RIDORI_ADMIN_BIN, RIDORI_CONTENT_DIR)
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launch, openPage, waitForDump } from './harness.mjs';
import { startServer } from './server.mjs';

const webBuild = resolve(process.env.RIDORI_WEB_BUILD || 'build-web');
const hz = 100;  // USER_HZ: /proc reports CPU time in these ticks

// CPU seconds (user + system) of the browser process `root` and all its descendants.
function browserCpu(root) {
  const procs = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.set(Number(pid), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* gone */ }
  }
  const inTree = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 10; p = procs.get(p)?.ppid ?? 0, ++hops) if (p === root) return true;
    return false;
  };
  let ticks = 0;
  for (const [pid, p] of procs) if (inTree(pid)) ticks += p.ticks;
  return ticks / hz;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const stats = (xs) => `min ${Math.min(...xs).toFixed(3)}, median ${median(xs).toFixed(3)} (${xs.map((x) => x.toFixed(3)).join(', ')})`;

const server = await startServer({ site: join(webBuild, 'site'), serverBin: process.env.RIDORI_SERVER_BIN,
  adminBin: process.env.RIDORI_ADMIN_BIN, contentDir: process.env.RIDORI_CONTENT_DIR });
const restSeconds = 5;
const results = { bytes: [], firstFrame: [], rest: [], every: [] };
try {
  for (let round = 0; round < 3; ++round) {
    for (const mode of ['rest', 'every']) {
      const chromium = await launch({ width: 390, height: 844, deviceScaleFactor: 2 });
      try {
        const page = await openPage(chromium.browser);
        const cdp = await page.createCDPSession();
        await cdp.send('Network.enable');
        let bytes = 0;
        cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
        await page.goto(`${server.origin}/play/${mode === 'every' ? '?draw-every-frame' : ''}`);
        const first = await waitForDump(page, (d) => d.web.first_frame_ms > 0, { what: 'the first frame' });
        await waitForDump(page, (d) => d.scene && JSON.stringify(d.scene).includes('MainMenuLayer'), { what: 'the menu' });
        await new Promise((r) => setTimeout(r, 3000));  // the menu's entrance is over
        if (mode === 'rest') {
          results.bytes.push(bytes);
          results.firstFrame.push(first.web.first_frame_ms);
        }
        const framesBefore = (await page.evaluate(() => window.ridoriDump())).web.frames_run;
        const cpu0 = browserCpu(chromium.browser.process().pid);
        await new Promise((r) => setTimeout(r, restSeconds * 1000));
        const cpu = (browserCpu(chromium.browser.process().pid) - cpu0) / restSeconds;
        const frames = (await page.evaluate(() => window.ridoriDump())).web.frames_run - framesBefore;
        results[mode].push(cpu);
        console.log(`round ${round + 1} ${mode}: ${(cpu * 100).toFixed(1)} % of a core, ${frames} frames in ${restSeconds} s`);
      } finally {
        await chromium.close();
      }
    }
  }
} finally {
  await server.stop();
}
console.log(`first load: ${stats(results.bytes.map((b) => b / 1e6))} MB transferred`);
console.log(`navigation to first drawn frame: ${stats(results.firstFrame)} ms`);
console.log(`CPU at rest: ${stats(results.rest)} cores; drawing every frame: ${stats(results.every)} cores`);
const ratios = results.rest.map((r, i) => r / results.every[i]);
console.log(`rest / every frame: ${stats(ratios)}`);

// A real ridori-server on loopback for the browser tests: a fresh database with a small pack (two
// questions, one with a picture), a key file naming a web key beside an app key, and the web
// build's site under /play/.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, copyFileSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const webKey = '0123456789abcdef0123456789abcdef';
export const appKey = 'fedcba9876543210fedcba9876543210';

// The pack's questions by text, with the correct answer and a wrong one.
export const pack = [
  { text: 'Which colour is the web test sky?', correct: 'Blue', wrong: ['Green', 'Orange', 'Purple'] },
  { text: 'Which flag does the web test show?', correct: 'Picture flag', wrong: ['Other flag', 'No flag', 'Any flag'],
    picture: true },
];

function csv(field) {
  return /[",\n]/.test(field) ? `"${field.replace(/"/g, '""')}"` : field;
}

// Starts the server; resolves to { origin, stop(), dir }.
export async function startServer({ site, serverBin, adminBin, contentDir }) {
  const dir = mkdtempSync(join(tmpdir(), 'ridori-web-server-'));
  const packDir = join(dir, 'pack');
  mkdirSync(packDir);
  // The picture: one of the world pack's flags, which fit the question-picture box.
  const flags = readdirSync(join(contentDir, 'packs', 'world')).filter((f) => f.startsWith('flag-') && f.endsWith('.png'));
  copyFileSync(join(contentDir, 'packs', 'world', flags[0]), join(packDir, 'flag.png'));
  const rows = ['position,question,correct,wrong1,wrong2,wrong3,picture,licence'];
  pack.forEach((q, i) => rows.push([i + 1, q.text, q.correct, ...q.wrong, q.picture ? 'flag.png' : '', 'Test data'].map(String).map(csv).join(',')));
  writeFileSync(join(packDir, 'questions.csv'), rows.join('\n') + '\n');
  const db = join(dir, 'trivia.db');
  execFileSync(adminBin, ['--db', db, 'init'], { stdio: 'pipe' });
  execFileSync(adminBin, ['--db', db, 'import', packDir], { stdio: 'pipe' });
  const keyFile = join(dir, 'access-key');
  writeFileSync(keyFile, `app ${appKey}\nweb ${webKey}\n`, { mode: 0o600 });

  const child = spawn(serverBin, ['--listen', '127.0.0.1:0', '--db', db, '--access-key-file', keyFile,
    '--web-root', site, '--threads', '2', '--log-requests', 'off'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`ridori-server did not start: ${log}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(`http://${m[1]}`);
      }
    });
    child.on('exit', (code) => reject(new Error(`ridori-server exited with ${code}: ${log}`)));
  });
  const stop = async () => {
    if (child.exitCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
    rmSync(dir, { recursive: true, force: true });
  };
  return { origin, stop, dir, log: () => log, db };
}

// The renderer process of renderPictures (pictures.mjs):
//
//   node picture-renderer.mjs RSVG_CONVERT JOBS
//
// reads one picture per line on stdin ({file} or {text}, {width, height}, {png}, as JSON), renders at
// most JOBS at once with rsvg-convert, and writes one line per picture on stdout ({png, error}, error
// '' when it was written). It is a process of its own because starting a program costs a process
// in proportion to its memory, and the pack builder's is large.

import { createInterface } from 'node:readline';

import { renderSvg } from './render-svg.mjs';

const [rsvgConvert, jobsText] = process.argv.slice(2);
const limit = Number(jobsText);
const waiting = [];
let running = 0;
let ended = false;

function pump() {
  while (running < limit && waiting.length) {
    const { file, text, width, height, png } = waiting.shift();
    running += 1;
    renderSvg(rsvgConvert, file ? { file } : { text }, { width, height }, png)
      .then(() => '', (err) => err.message)
      .then((error) => {
        process.stdout.write(`${JSON.stringify({ png, error })}\n`);
        running -= 1;
        pump();
      });
  }
  if (ended && !running && !waiting.length) process.stdout.end();
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on('line', (line) => {
  waiting.push(JSON.parse(line));
  pump();
});
lines.on('close', () => {
  ended = true;
  pump();
});

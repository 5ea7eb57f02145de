// Writing, reading and checking a built world pack: DIR/questions.csv plus the flag, outline, map
// and state pictures.

import { createRequire } from 'node:module';
import { availableParallelism, tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, openSync, readSync, closeSync, readdirSync, readFileSync,
  renameSync, rmSync, statSync, writeFileSync,
} from 'node:fs';

import { ALL_KINDS, STATE_KIND } from './world-facts.mjs';
import { recipeOf, storeInCache, takeFromCache } from './picture-cache.mjs';
import { pictureSource, renderPictures, renderSvg } from './pictures.mjs';
import { MAP_HEIGHT, MAP_WIDTH } from './world-maps.mjs';
import { OUTLINE_HEIGHT, OUTLINE_WIDTH } from './world-outlines.mjs';
import { HEADER, checkRow, identifyQuestion, makeQuestions, makeRandom, toRows } from './world-questions.mjs';

export const CSV_NAME = 'questions.csv';
// Picture sizes by kind, within the question-picture box of content/art/STYLE.md (460 x 260):
// flags at their own 4:3, outlines and maps filling the box.
export const PICTURE_SIZES = {
  flag: { width: 344, height: 258 },
  outline: { width: OUTLINE_WIDTH, height: OUTLINE_HEIGHT },
  map: { width: MAP_WIDTH, height: MAP_HEIGHT },
  [STATE_KIND]: { width: OUTLINE_WIDTH, height: OUTLINE_HEIGHT },
};
// Largest picture the admin tool takes; ours are far smaller.
export const MAX_PICTURE_SIDE = 4096;
// What the pack holds at least; fewer means the data or the rules lost a lot of questions.
export const MIN_QUESTIONS = 500;
export const MIN_COUNTS = { flag: 240, outline: 170, map: 150, [STATE_KIND]: 45 };
export const MIN_PICTURE_QUESTIONS = 680;

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** The csv-parse and csv-stringify modules from the given node_modules directory. */
export function loadCsv(modulesDir) {
  const require = createRequire(join(resolve(modulesDir), 'index.js'));
  return { parse: require('csv-parse/sync').parse, stringify: require('csv-stringify/sync').stringify };
}

/** Width and height from a PNG's header, or an error text; reads only the first 24 bytes. */
export function pngSize(path) {
  const head = Buffer.alloc(24);
  let got = 0;
  try {
    const fd = openSync(path, 'r');
    try { got = readSync(fd, head, 0, 24, 0); } finally { closeSync(fd); }
  } catch (err) {
    return { error: `cannot be read (${err.code ?? err.message})` };
  }
  if (got < 24 || !head.subarray(0, 8).equals(PNG_SIGNATURE) || head.toString('latin1', 12, 16) !== 'IHDR') {
    return { error: 'is not a PNG' };
  }
  return { width: head.readUInt32BE(16), height: head.readUInt32BE(20) };
}

/** True when dir holds nothing but what a pack holds (so replacing it loses nothing else). */
function looksLikePack(dir) {
  return readdirSync(dir).every((name) => name === CSV_NAME || /^[a-z0-9-]+\.png$/.test(name));
}

/** Why a build must not replace `outDir` (it holds something else than a pack), or ''. */
export function refusedTarget(outDir) {
  const target = resolve(outDir);
  if (existsSync(target) && (!statSync(target).isDirectory() || !looksLikePack(target))) {
    return `refusing to replace ${target}: it holds files that are not part of a pack`;
  }
  return '';
}

/** Why the list of the pack in `dir` cannot be read at all, as checkPack says it, or ''. */
export function unreadableCsv(dir) {
  const csvPath = join(dir, CSV_NAME);
  try {
    closeSync(openSync(csvPath, 'r'));
    return '';
  } catch (err) {
    return `${csvPath}: cannot be read (${err.code ?? err.message})`;
  }
}

/**
 * Builds the pack into outDir: questions first checked row by row, pictures rendered in parallel
 * (those that `cache`, a directory, holds already are taken from there), everything written into a
 * fresh directory that then takes outDir's place. On failure outDir is left as it was. Returns
 * {questions, pictures, rendered (the pictures drawn and rendered, not taken from the cache)}.
 */
export async function buildPack(facts, csv, outDir, { rsvgConvert = 'rsvg-convert', jobs, cache } = {}) {
  const questions = makeQuestions(facts);
  const rows = toRows(questions);
  for (const [i, row] of rows.entries()) {
    const problem = checkRow(facts, row, i + 1);
    if (problem) throw new Error(`question ${i + 1} "${row[1]}" (${row[6] || 'no picture'}): ${problem}`);
  }

  const target = resolve(outDir);
  const refused = refusedTarget(target);
  if (refused) throw new Error(refused);
  mkdirSync(dirname(target), { recursive: true });
  const staging = mkdtempSync(`${target}.partial-`);
  // mkdtemp makes the directory private (0700); the pack is a plain directory like its files,
  // for the umask to narrow (an import run as another user must be able to read it).
  chmodSync(staging, 0o777 & ~process.umask());
  try {
    const pictured = questions.filter((q) => q.picture);
    const pictures = pictured.map((q) => ({
      source: pictureSource(facts, q), size: PICTURE_SIZES[q.kind], png: join(staging, q.picture),
    }));
    const rendering = { rsvgConvert, jobs: jobs ?? availableParallelism(), d3Module: facts.d3Module, world: facts.mapWorld };
    let rendered = pictures.length;
    if (cache) {
      const { missing, taken } = takeFromCache(cache, recipeOf(rsvgConvert, facts.modulesDir), pictures);
      await renderPictures(missing, rendering);
      storeInCache(cache, missing, taken);
      rendered = missing.length;
    } else {
      await renderPictures(pictures, rendering);
    }
    writeFileSync(join(staging, CSV_NAME), csv.stringify([HEADER, ...rows], { record_delimiter: 'windows' }));
    if (existsSync(target)) {
      const old = `${staging}.old`;
      renameSync(target, old);
      renameSync(staging, target);
      rmSync(old, { recursive: true, force: true });
    } else {
      renameSync(staging, target);
    }
    return { questions, pictures: pictured.length, rendered };
  } catch (err) {
    rmSync(staging, { recursive: true, force: true });
    throw err;
  }
}

/**
 * Checks a built pack. Returns {problems: [one line each], counts: {kind: n}}. Covers the header,
 * every row (checkRow), the pictures (present, PNG, expected size, no two alike, no stray file)
 * and the minimum counts.
 */
export function checkPack(facts, csv, dir, { minimums = true } = {}) {
  const problems = [];
  const counts = Object.fromEntries(ALL_KINDS.map((k) => [k, 0]));
  const csvPath = join(dir, CSV_NAME);
  let bytes;
  try {
    bytes = readFileSync(csvPath);
  } catch (err) {
    return { problems: [`${csvPath}: cannot be read (${err.code ?? err.message})`], counts };
  }
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return { problems: [`${csvPath}: not valid UTF-8`], counts };
  }
  if (text.startsWith('\uFEFF')) problems.push(`${csvPath}: starts with a byte order mark`);
  let records;
  try {
    records = csv.parse(text, { relax_column_count: true, info: true });
  } catch (err) {
    return { problems: [`${csvPath}: not RFC 4180 CSV (${err.message.split('\n')[0]})`], counts };
  }
  if (!records.length || records[0].record.join(',') !== HEADER.join(',')) {
    problems.push(`${csvPath}: header is not "${HEADER.join(',')}"`);
    return { problems, counts };
  }

  const used = new Set();
  const seenQuestions = new Set();
  const pictureBytes = new Map();
  for (const [i, { record, info }] of records.slice(1).entries()) {
    const where = `${CSV_NAME} line ${info.lines}`;
    const problem = checkRow(facts, record, i + 1);
    if (problem) {
      problems.push(`${where} "${record[1] ?? ''}": ${problem}`);
      if (record[6]) used.add(record[6]);
      continue;
    }
    const key = `${record[1]}\u0000${record[6]}`;
    if (seenQuestions.has(key)) problems.push(`${where} "${record[1]}": asked twice`);
    seenQuestions.add(key);
    const picture = record[6];
    const { kind } = identifyQuestion(facts, record[1], record[6]);
    if (picture) {
      const want = PICTURE_SIZES[kind];
      if (used.has(picture)) problems.push(`${where}: picture ${picture} is named by two rows`);
      used.add(picture);
      const size = pngSize(join(dir, picture));
      if (size.error) {
        problems.push(`${where}: picture ${picture} ${size.error}`);
      } else if (size.width > MAX_PICTURE_SIDE || size.height > MAX_PICTURE_SIDE) {
        problems.push(`${where}: picture ${picture} is ${size.width} x ${size.height}, over ${MAX_PICTURE_SIDE} x ${MAX_PICTURE_SIDE}`);
      } else if (size.width !== want.width || size.height !== want.height) {
        problems.push(`${where}: picture ${picture} is ${size.width} x ${size.height}, expected ${want.width} x ${want.height}`);
      } else {
        const content = readFileSync(join(dir, picture)).toString('base64');
        const twin = pictureBytes.get(content);
        if (twin) problems.push(`${where}: picture ${picture} is the same picture as ${twin}`);
        pictureBytes.set(content, picture);
      }
    }
    counts[kind] += 1;
  }
  for (const name of readdirSync(dir)) {
    if (name !== CSV_NAME && !used.has(name)) problems.push(`${join(dir, name)}: not named by any row`);
  }
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  if (minimums && total < MIN_QUESTIONS) problems.push(`${csvPath}: ${total} valid questions, expected at least ${MIN_QUESTIONS}`);
  for (const [kind, least] of Object.entries(MIN_COUNTS)) {
    if (minimums && counts[kind] < least) problems.push(`${csvPath}: ${counts[kind]} ${kind} questions, expected at least ${least}`);
  }
  const pictured = Object.keys(PICTURE_SIZES).reduce((n, kind) => n + counts[kind], 0);
  if (minimums && pictured < MIN_PICTURE_QUESTIONS) {
    problems.push(`${csvPath}: ${pictured} questions with a picture, expected at least ${MIN_PICTURE_QUESTIONS}`);
  }
  return { problems, counts };
}

/** Lists the files of two pack directories that differ; empty when they are byte-identical. */
export function comparePacks(a, b) {
  const names = [...new Set([...readdirSync(a), ...readdirSync(b)])].sort();
  return names.filter((name) => {
    const pa = join(a, name);
    const pb = join(b, name);
    return !existsSync(pa) || !existsSync(pb) || !readFileSync(pa).equals(readFileSync(pb));
  });
}

/**
 * Builds the pack once more into a temporary directory; returns the names of files that differ from
 * the pack in `dir`. With `dir` itself a build, that is two builds compared byte for byte.
 */
export async function checkDeterminism(facts, csv, dir, options) {
  const scratch = mkdtempSync(join(tmpdir(), 'world-pack-'));
  try {
    const fresh = join(scratch, 'fresh');
    await buildPack(facts, csv, fresh, options);
    return comparePacks(fresh, dir).map((n) => `${n} differs from a fresh build`);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// The contact sheets, one per kind of picture question: pictures at half size with their answers, for
// a person to look over. Each holds SHEET_PICTURES of its kind picked at random, or all of them.
export const SHEET_PICTURES = 48;
export const SHEETS = { outline: SHEET_PICTURES, map: SHEET_PICTURES, [STATE_KIND]: Infinity };
const SHEET_COLUMNS = 6;
const SHEET_TILE = { width: 240, height: 200 };
// Characters of distractors on one line of a tile.
const SHEET_LINE_CHARS = 40;
const SHEET_SEED = 'ridori-world-pack-1:sheet';

const xmlText = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/"/g, '&quot;');

/** The distractors on as few lines as fit a tile. */
function distractorLines(wrong) {
  const lines = [];
  for (const name of wrong) {
    const joined = lines.length ? `${lines.at(-1)} · ${name}` : name;
    if (lines.length && joined.length <= SHEET_LINE_CHARS) lines[lines.length - 1] = joined;
    else lines.push(name);
  }
  return lines;
}

/**
 * The SVG of the contact sheet of one kind: `count` questions of that kind in the pack in `dir`
 * picked at random (seeded, so two builds pick the same; all of them when there are no more), each
 * picture with its correct answer and, smaller, the three distractors.
 */
export function contactSheetSvg(questions, dir, { kind = 'outline', count = SHEETS[kind] } = {}) {
  const ofKind = questions.filter((q) => q.kind === kind);
  const random = makeRandom(`${SHEET_SEED}:${kind}`);
  const pool = [...ofKind];
  const picked = [];
  while (picked.length < count && pool.length) picked.push(pool.splice(Math.floor(random() * pool.length), 1)[0]);
  picked.sort((a, b) => (a.correct < b.correct ? -1 : a.correct > b.correct ? 1 : 0));
  const rows = Math.ceil(picked.length / SHEET_COLUMNS);
  const width = SHEET_COLUMNS * SHEET_TILE.width;
  const height = Math.max(1, rows) * SHEET_TILE.height;
  const tiles = picked.map((q, i) => {
    const w = PICTURE_SIZES[kind].width / 2;
    const h = PICTURE_SIZES[kind].height / 2;
    const x = (i % SHEET_COLUMNS) * SHEET_TILE.width + (SHEET_TILE.width - w) / 2;
    const y = Math.floor(i / SHEET_COLUMNS) * SHEET_TILE.height + 6;
    const data = readFileSync(join(dir, q.picture)).toString('base64');
    const cx = x + w / 2;
    return `<rect x="${x - 1}" y="${y - 1}" width="${w + 2}" height="${h + 2}" fill="none" stroke="#AEE2D8"/>` +
      `<image x="${x}" y="${y}" width="${w}" height="${h}" href="data:image/png;base64,${data}"/>` +
      `<text x="${cx}" y="${y + h + 17}" font-size="14" font-weight="bold" fill="#002F2F">${xmlText(q.correct)}</text>` +
      distractorLines(q.wrong).map((line, k) =>
        `<text x="${cx}" y="${y + h + 32 + 12 * k}" font-size="10" fill="#3A6671">${xmlText(line)}</text>`).join('');
  });
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" ` +
    `viewBox="0 0 ${width} ${height}"><rect width="${width}" height="${height}" fill="#FFFFFF"/>` +
    `<g font-family="Comfortaa" text-anchor="middle">${tiles.join('')}</g></svg>\n`;
}

/** Writes the contact sheet of one kind of the pack in `dir` as a PNG at `sheetPath` (replaced whole). */
export async function writeContactSheet(questions, dir, sheetPath, { kind = 'outline', rsvgConvert = 'rsvg-convert' } = {}) {
  const svg = contactSheetSvg(questions, dir, { kind });
  const size = /width="(\d+)" height="(\d+)"/.exec(svg);
  const target = resolve(sheetPath);
  mkdirSync(dirname(target), { recursive: true });
  const partial = `${target}.partial`;
  try {
    await renderSvg(rsvgConvert, { text: svg }, { width: Number(size[1]), height: Number(size[2]) }, partial);
    renameSync(partial, target);
  } catch (err) {
    rmSync(partial, { force: true });
    throw err;
  }
  return target;
}

/** Writes the contact sheet of every kind into `sheetDir` as KIND-sheet.png; returns their paths. */
export async function writeContactSheets(questions, dir, sheetDir, options = {}) {
  const written = [];
  for (const kind of Object.keys(SHEETS)) {
    written.push(await writeContactSheet(questions, dir, join(sheetDir, `${kind}-sheet.png`), { ...options, kind }));
  }
  return written;
}

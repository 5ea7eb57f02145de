#!/usr/bin/env node
// Builds the "world" question pack (flags, outlines, locator maps, US state outlines, capitals,
// continents, currencies, languages) from the npm packages countries-list, flag-icons, world-atlas and
// us-atlas, or checks a built one. See --help.

import { dirname, join, resolve } from 'node:path';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { loadWorld } from './world-facts.mjs';
import {
  SHEETS, buildPack, checkDeterminism, checkPack, loadCsv, refusedTarget, unreadableCsv, writeContactSheets,
} from './world-pack.mjs';

const NAME = 'build-world-pack';
const HELP = `Usage: ${NAME} --out DIR [options]
       ${NAME} --check DIR [options]

Builds the world question pack into DIR: questions.csv (header
position,question,correct,wrong1,wrong2,wrong3,picture,licence), one 344 x 258
PNG per flag question and one 460 x 260 PNG per outline, map and US state
question, rendered with rsvg-convert. An outline is asked for every country or
territory whose drawn outline has at least 40 boundary points, whose land fills
at least 6 % of its bounding box and whose drawn parts hold at least half its
land (no dots, no scatters of islands, no part for the whole). A map ("Which
country is highlighted?") is asked for every one that its region places: enough
land and places around it in a frame at most 12000 km wide, a ring around it
where it is too small to see, and no other place inside that ring. Every one of
the 50 states and the District of Columbia gets an outline. DIR is replaced as a
whole; a DIR that holds anything but a pack is refused. Every answer is checked
against the data before anything is written; a violation stops the build with
one line naming the question. Two builds give byte-identical files.

With --check, reads the pack in DIR and reports every bad row or picture (one line
each), the counts by kind, and whether a fresh build matches DIR byte for byte.

Options:
  --out DIR            build the pack into DIR
  --check DIR          check the pack in DIR
  --cache DIR          with --out: take the pictures whose drawing has not changed
                       from DIR and keep the ones drawn there (a directory of the
                       build's own; entries this build did not use are removed)
  --sheets DIR         with --out: also write the contact sheets into DIR, one PNG
                       per kind (${Object.keys(SHEETS).map((k) => `${k}-sheet.png`).join(', ')}),
                       of ${SHEETS.outline} pictures picked at random (the same every build) or all
                       of the kind, with their answers, for review; they are not part
                       of the pack
  --no-rebuild         with --check: skip the fresh build
  --modules DIR        node_modules holding the packages (default: next to tools/)
  --rsvg-convert PATH  the rsvg-convert program (default: rsvg-convert from PATH)
  --jobs N             maps framed, pictures drawn and pictures rendered at once
                       (default: the number of cores)
  --help               show this text

Exit status: 0 done, 1 the build or the check failed, 2 bad usage.`;

function fail(message, status = 1) {
  process.stderr.write(`${NAME}: error: ${message}\n`);
  process.exit(status);
}

async function main() {
  let args;
  try {
    args = parseArgs({
      options: {
        out: { type: 'string' }, check: { type: 'string' }, sheets: { type: 'string' }, cache: { type: 'string' }, 'no-rebuild': { type: 'boolean' },
        modules: { type: 'string' }, 'rsvg-convert': { type: 'string' }, jobs: { type: 'string' },
        help: { type: 'boolean' },
      },
      allowPositionals: false,
    }).values;
  } catch (err) {
    fail(`${err.message} (see --help)`, 2);
  }
  if (args.help) {
    process.stdout.write(`${HELP}\n`);
    return;
  }
  if (Boolean(args.out) === Boolean(args.check)) fail('give exactly one of --out DIR and --check DIR (see --help)', 2);
  if (args['no-rebuild'] && !args.check) fail('--no-rebuild goes with --check (see --help)', 2);
  if (args.sheets && !args.out) fail('--sheets goes with --out (see --help)', 2);
  if (args.cache && !args.out) fail('--cache goes with --out (see --help)', 2);
  let jobs;
  if (args.jobs !== undefined) {
    jobs = Number(args.jobs);
    if (!/^[0-9]+$/.test(args.jobs) || jobs < 1 || jobs > 256) fail(`--jobs must be a whole number from 1 to 256, not "${args.jobs}"`, 2);
  }
  const modules = resolve(args.modules ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'node_modules'));
  if (!existsSync(modules)) fail(`no node_modules at ${modules} (run npm ci, or give --modules DIR)`, 2);
  // What can be told without the data is told before the data is read (that takes seconds).
  if (args.out) {
    const refused = refusedTarget(args.out);
    if (refused) fail(refused);
  } else {
    const unreadable = unreadableCsv(resolve(args.check));
    if (unreadable) fail(unreadable);
  }
  const options = { rsvgConvert: args['rsvg-convert'] ?? 'rsvg-convert', jobs };

  let facts;
  let csv;
  try {
    facts = await loadWorld(modules, { jobs });
    csv = loadCsv(modules);
  } catch (err) {
    fail(err.message.split('\n')[0]);
  }

  if (args.out) {
    const started = process.hrtime.bigint();
    let result;
    try {
      result = await buildPack(facts, csv, args.out, { ...options, cache: args.cache && resolve(args.cache) });
    } catch (err) {
      fail(err.message.split('\n')[0]);
    }
    let sheet = '';
    if (args.sheets) {
      try {
        await writeContactSheets(result.questions, args.out, args.sheets, options);
        sheet = `; contact sheets in ${resolve(args.sheets)}`;
      } catch (err) {
        fail(`contact sheet: ${err.message.split('\n')[0]}`);
      }
    }
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const byKind = {};
    for (const q of result.questions) byKind[q.kind] = (byKind[q.kind] ?? 0) + 1;
    process.stdout.write(`${NAME}: ${result.questions.length} questions ` +
      `(${Object.entries(byKind).map(([k, n]) => `${k} ${n}`).join(', ')}), ${result.pictures} pictures ` +
      `${args.cache ? `(${result.rendered} drawn, ${result.pictures - result.rendered} from the cache) ` : ''}` +
      `in ${resolve(args.out)}${sheet} (${seconds.toFixed(1)} s)\n`);
    return;
  }

  const dir = resolve(args.check);
  const { problems, counts } = checkPack(facts, csv, dir);
  if (!args['no-rebuild'] && !problems.length) {
    try {
      problems.push(...await checkDeterminism(facts, csv, dir, options));
    } catch (err) {
      problems.push(`fresh build failed: ${err.message.split('\n')[0]}`);
    }
  }
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  const byKind = Object.entries(counts).map(([k, n]) => `${k} ${n}`).join(', ');
  for (const problem of problems) process.stderr.write(`${NAME}: ${problem}\n`);
  if (problems.length) {
    fail(`${dir}: ${problems.length} problem${problems.length === 1 ? '' : 's'} (${total} sound questions: ${byKind})`);
  }
  process.stdout.write(`${NAME}: ${dir}: ${total} questions (${byKind}), all sound` +
    `${args['no-rebuild'] ? '' : ', a fresh build identical to it'}\n`);
}

await main();

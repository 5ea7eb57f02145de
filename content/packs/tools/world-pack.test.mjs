// Tests of the world pack tool: the checker rejects every kind of bad row and picture, and a
// build never loses what was in its output directory.
//
//   RIDORI_NODE_MODULES=DIR node --test world-pack.test.mjs

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as zlib from 'node:zlib';

import { loadWorld } from './world-facts.mjs';
import { HEADER } from './world-questions.mjs';
import { SHEET_PICTURES, buildPack, checkPack, contactSheetSvg, loadCsv, writeContactSheets } from './world-pack.mjs';
import { frameMap, landOf } from './world-maps.mjs';
import { judgeOutline } from './world-outlines.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const modules = process.env.RIDORI_NODE_MODULES ?? join(here, '..', 'node_modules');
const rsvgConvert = process.env.RIDORI_RSVG_CONVERT ?? 'rsvg-convert';
const facts = await loadWorld(modules);
const csv = loadCsv(modules);

// zlib.crc32 came with Node 20.15; Debian 12's Node 18 lacks it, so the PNG chunk CRC falls back to
// the standard table-driven one.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 =
  zlib.crc32 ??
  ((buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  });
const { deflateSync } = zlib;

/** A real PNG of one grey shade, w x h (or only its header when headerOnly). */
function png(w, h, { headerOnly = false, shade = 0x80 } = {}) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  const parts = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr)];
  if (!headerOnly) {
    const raw = Buffer.alloc((w + 1) * h, shade);
    for (let y = 0; y < h; y++) raw[y * (w + 1)] = 0; // filter byte per row
    parts.push(chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)));
  }
  return Buffer.concat(parts);
}

const licence = (code, kind) => facts.places.get(code).licence[kind];
const stateLicence = (code) => facts.states.get(code).licence.state;

const fixturePictures = () => ({
  'flag-id.png': png(344, 258), 'outline-ch.png': png(460, 260), 'map-ch.png': png(460, 260, { shade: 0x60 }),
  'state-co.png': png(460, 260, { shade: 0x40 }),
});

// One sound row of each kind; the fixture pack is these rows plus its two pictures.
function baseRows() {
  return [
    ["Which country's flag is this?", 'Indonesia', 'Kenya', 'Brazil', 'Canada', 'flag-id.png', licence('id', 'flag')],
    ['What is the capital of Peru?', 'Lima', 'Quito', 'Bogotá', 'Santiago', '', licence('pe', 'capital')],
    ['What is the capital of the Netherlands?', 'Amsterdam', 'Brussels', 'Paris', 'Berlin', '', licence('nl', 'capital')],
    ['Which currency is used in Zimbabwe?', 'Zimbabwean Gold', 'Euro', 'Kenyan Shilling', 'Ghanaian Cedi', '', licence('zw', 'currency')],
    ['Which language is spoken in Canada?', 'English', 'German', 'Dutch', 'Italian', '', licence('ca', 'language')],
    ['Which continent is Mongolia in?', 'Asia', 'Europe', 'Africa', 'Oceania', '', licence('mn', 'continent')],
    ['Which country has this shape?', 'Switzerland', 'Austria', 'Belgium', 'Slovakia', 'outline-ch.png', licence('ch', 'outline')],
    ['Which country is highlighted?', 'Switzerland', 'Austria', 'Italy', 'Liechtenstein', 'map-ch.png', licence('ch', 'map')],
    ['Which US state has this shape?', 'Colorado', 'Utah', 'Kansas', 'New Mexico', 'state-co.png', stateLicence('co')],
  ];
}

function writePack(dir, rows, { header = HEADER, pictures = fixturePictures() } = {}) {
  mkdirSync(dir, { recursive: true });
  const numbered = rows.map((r, i) => [String(i + 1), ...r]);
  writeFileSync(join(dir, 'questions.csv'), csv.stringify([header, ...numbered], { record_delimiter: 'windows' }));
  for (const [name, bytes] of Object.entries(pictures)) writeFileSync(join(dir, name), bytes);
}

function scratch() {
  return mkdtempSync(join(tmpdir(), 'world-pack-test-'));
}

/** Puts `row` in place of row `i` of the fixture, its picture file taking the old row's picture. */
function replaceRow(p, i, row) {
  p.pictures[row[5]] = p.pictures[p.rows[i][5]];
  delete p.pictures[p.rows[i][5]];
  p.rows[i] = row;
}

// Each case changes the sound fixture in one way; the checker must name exactly that fault.
const rejected = [
  ['wrong header', (p) => { p.header = [...HEADER.slice(0, 7), 'license']; }, 'header is not'],
  ['position out of order', (p) => { p.after = (text) => text.replace('\r\n2,', '\r\n3,'); }, 'position is "3", expected 2'],
  ['answers equal but for case', (p) => { p.rows[1][2] = 'LIMA'; }, 'not distinct'],
  ['empty distractor', (p) => { p.rows[1][3] = ''; }, 'wrong2 is empty'],
  ['separator in a field', (p) => { p.rows[4][4] = 'Dutch^^^%%%&&&'; }, 'reserved text "^^^%%%&&&"'],
  ['result marker in a field', (p) => { p.rows[5][6] += ' COUPONRESULT###:'; }, 'reserved text "COUPONRESULT###:"'],
  ['line break inside a quoted field', (p) => { p.rows[1][2] = 'Santiago\nde Chile'; }, 'control character'],
  ['answer too long', (p) => { p.rows[1][3] = 'Q'.repeat(41); }, 'over 40 bytes'],
  ['correct answer not the data\'s', (p) => { [p.rows[1][1], p.rows[1][2]] = ['Quito', 'Lima']; }, 'not the data\'s capital of Peru'],
  ['shared currency as distractor', (p) => { p.rows[3][2] = 'US Dollar'; }, '"US Dollar" is also true for Zimbabwe'],
  ['second language as distractor', (p) => { p.rows[4][2] = 'French'; }, '"French" is also true for Canada'],
  ['second seat of government as distractor', (p) => { p.rows[2][2] = 'The Hague'; }, '"The Hague" is also true'],
  ['lookalike flag as distractor', (p) => { p.rows[0][2] = 'Monaco'; }, 'has a flag like Indonesia'],
  ['distractor whose flag is another\'s', (p) => { p.rows[0][2] = 'Reunion'; }, 'not a place with a flag of its own'],
  ['place with disputed capital', (p) => { p.rows[1] = ['What is the capital of Burundi?', 'Gitega', 'Quito', 'Lima', 'Accra', '', licence('bi', 'capital')]; }, 'missing or ambiguous'],
  ['unknown question', (p) => { p.rows[1][0] = 'What is the capital of Atlantis?'; }, 'not a question this pack asks'],
  ['empty licence', (p) => { p.rows[1][6] = ''; }, 'licence is empty'],
  ['picture on a text question', (p) => { p.rows[1][5] = 'flag-id.png'; }, 'names a picture'],
  ['missing picture', (p) => { delete p.pictures['flag-id.png']; }, 'flag-id.png cannot be read'],
  ['picture that is no PNG', (p) => { p.pictures['flag-id.png'] = Buffer.from('<svg/>'); }, 'is not a PNG'],
  ['picture declaring 5000 x 5000', (p) => { p.pictures['flag-id.png'] = png(5000, 5000, { headerOnly: true }); }, 'over 4096 x 4096'],
  ['picture of the wrong size', (p) => { p.pictures['flag-id.png'] = png(400, 300); }, 'expected 344 x 258'],
  ['outline of the flag size', (p) => { p.pictures['outline-ch.png'] = png(344, 258); }, 'expected 460 x 260'],
  ['stray file', (p) => { p.pictures['flag-zz.png'] = png(344, 258); }, 'flag-zz.png: not named by any row'],
  ['outline of a place left out', (p) => {
    replaceRow(p, 6, ['Which country has this shape?', 'Maldives', 'Sri Lanka', 'Mauritius', 'Comoros', 'outline-mv.png', licence('mv', 'outline')]);
  }, 'asks about Maldives, whose outline is missing or ambiguous'],
  ['outline distractor without a boundary', (p) => { p.rows[6][2] = 'Reunion'; }, '"Reunion" is not a place with an outline'],
  ['outline distractor that claims it', (p) => {
    replaceRow(p, 6, ['Which country has this shape?', 'Kosovo', 'Serbia', 'Albania', 'Slovenia', 'outline-xk.png', licence('xk', 'outline')]);
  }, '"Serbia" claims Kosovo'],
  ['map distractor that claims it', (p) => {
    replaceRow(p, 7, ['Which country is highlighted?', 'Kosovo', 'Albania', 'Serbia', 'Montenegro', 'map-xk.png', licence('xk', 'map')]);
  }, '"Serbia" claims Kosovo'],
  ['map of a place too far from other land', (p) => {
    replaceRow(p, 7, ['Which country is highlighted?', 'Tonga', 'Fiji', 'Samoa', 'Vanuatu', 'map-to.png', licence('to', 'map')]);
  }, 'asks about Tonga, whose map is missing or ambiguous'],
  ['map distractor not on the map', (p) => { p.rows[7][4] = 'Gibraltar'; }, '"Gibraltar" is not a place with an area on the map'],
  ['state distractor that is no state', (p) => { p.rows[8][3] = 'Puerto Rico'; }, '"Puerto Rico" is not a US state'],
  ['state distractor of a like shape', (p) => { p.rows[8][2] = 'Wyoming'; }, '"Wyoming" has a shape like Colorado\'s'],
  ['invalid UTF-8', (p) => { p.after = (text) => Buffer.concat([Buffer.from(text), Buffer.from([0xc3, 0x28])]); }, 'not valid UTF-8'],
];

test('the checker passes the sound fixture and counts it by kind', () => {
  const dir = scratch();
  try {
    writePack(dir, baseRows());
    const { problems, counts } = checkPack(facts, csv, dir, { minimums: false });
    assert.deepEqual(problems, []);
    assert.deepEqual(counts, { flag: 1, capital: 2, continent: 1, currency: 1, language: 1, outline: 1, map: 1, state: 1 });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the checker names each fault and changes nothing', async (t) => {
  for (const [name, change, expected] of rejected) {
    await t.test(name, () => {
      const dir = scratch();
      try {
        const p = { rows: baseRows(), header: HEADER, pictures: fixturePictures(), after: null };
        change(p);
        writePack(dir, p.rows, p);
        if (p.after) {
          const path = join(dir, 'questions.csv');
          writeFileSync(path, p.after(readFileSync(path, 'utf8')));
        }
        const before = readdirSync(dir).map((f) => [f, readFileSync(join(dir, f))]);
        const { problems } = checkPack(facts, csv, dir, { minimums: false });
        assert.equal(problems.length, 1, `expected one problem, got: ${problems.join(' | ')}`);
        assert.match(problems[0], new RegExp(expected.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
        assert.deepEqual(readdirSync(dir).map((f) => [f, readFileSync(join(dir, f))]), before);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

// A square polygon of side `deg` degrees at (lon, lat), with `points` boundary points.
function square(lon, lat, deg, points = 40) {
  const ring = [];
  for (let i = 0; i < points; i++) {
    const t = (4 * i) / points;
    const side = Math.floor(t);
    const f = t - side;
    const [x, y] = [[f, 0], [1, f], [1 - f, 1], [0, 1 - f]][side];
    ring.push([lon + x * deg, lat + y * deg]);
  }
  ring.push(ring[0]);
  return { type: 'Polygon', coordinates: [ring.reverse()] };
}

test('outlines leave out dots, scatters of islands, parts overseas and parts for the whole', () => {
  const cases = [
    ['one country of land', [square(10, 45, 4)], { keep: true, overseas: 0 }],
    ['a dot', [square(10, 45, 0.05, 12)], { keep: false, reason: /a dot \(12 boundary points/ }],
    ['an island 2000 km off lies overseas', [square(10, 45, 4), square(40, 45, 0.5)], { keep: true, overseas: 1 }],
    ['an island close by is drawn', [square(10, 45, 4), square(15, 45, 0.5)], { keep: true, overseas: 0 }],
    ['a far part with a third of the land is drawn', [square(10, 45, 4), square(40, 45, 3)], { keep: true, overseas: 0 }],
    ['a scatter of islands', Array.from({ length: 10 }, (_, i) => square(160 + 1.5 * (i % 5), -10 + 1.5 * Math.floor(i / 5), 0.05)),
      { keep: false, reason: /a scatter of islands/ }],
    ['most of the land far apart', [square(10, 45, 2), square(40, 45, 1.8), square(70, 45, 1.8), square(100, 45, 1.8)],
      { keep: false, overseas: 3, reason: /a part for the whole \(the drawn parts hold 2\d %/ }],
  ];
  for (const [name, polygons, want] of cases) {
    const judged = judgeOutline(facts.d3, polygons);
    assert.equal(judged.keep, want.keep, `${name}: ${judged.reason}`);
    if ('overseas' in want) assert.equal(judged.overseas, want.overseas, name);
    if (want.reason) assert.match(judged.reason, want.reason, name);
  }
});

test('maps ring what is too small to see and leave out what no map can place', () => {
  // Lands of squares (degrees) around (10, 45); a big one each side, so that a small place has land around it.
  const around = [['xa', square(2, 43, 5)], ['xb', square(14, 43, 5)], ['xc', square(8, 49, 5)]];
  const cases = [
    ['a country among others', [['aa', square(9, 44, 2)], ...around], { keep: true, ring: false }],
    ['a small one gets a ring', [['aa', square(9.5, 47.5, 0.1)], ...around], { keep: true, ring: true }],
    ['a ring that holds another small place', [['aa', square(9.5, 47.5, 0.05)], ['ab', square(9.62, 47.5, 0.05)], ...around],
      { keep: false, reason: /its ring would also hold ab/ }],
    ['an island far out at sea', [['aa', square(-150, -20, 0.5)], ...around], { keep: false, reason: /too far from other land/ }],
    ['islands too small for their wide ring', [['aa', { type: 'MultiPolygon', coordinates: [
      square(9.3, 47.3, 0.02), square(9.3, 48.3, 0.02), square(10.6, 47.3, 0.02)].map((q) => q.coordinates) }], ...around],
    { keep: false, reason: /a ring of sea/ }],
    ['too large for any frame', [['aa', square(-40, -50, 100, 400)], ...around], { keep: false, reason: /too large for a map/ }],
  ];
  for (const [name, places, want] of cases) {
    const lands = places.map(([code, geometry]) => landOf(facts.d3, code, geometry));
    const judged = frameMap(facts.d3, lands[0], lands);
    assert.equal(judged.keep, want.keep, `${name}: ${judged.reason}`);
    if ('ring' in want) assert.equal(Boolean(judged.ring), want.ring, name);
    if (want.reason) assert.match(judged.reason, want.reason, name);
  }
});

// The world of Europe and the US Northeast: every kind of question, a sixth of the pictures. (The
// whole pack is built by the content build and checked, with its minimums, by pack.world_checks.)
function smallWorld() {
  const places = new Map([...facts.places].filter(([, p]) => p.continent === 'Europe'));
  const states = new Map([...facts.states].filter(([, st]) => st.region === 'Northeast'));
  return { ...facts, places, states };
}

test('a build replaces an old pack whole, draws only what changed, and refuses a directory that is not a pack', async () => {
  const root = scratch();
  const small = smallWorld();
  try {
    const pack = join(root, 'world');
    writePack(pack, baseRows(), { pictures: { ...fixturePictures(), 'flag-zz.png': png(344, 258) } });
    const { questions, pictures } = await buildPack(small, csv, pack, { rsvgConvert });
    const count = (kind) => questions.filter((q) => q.kind === kind).length;
    assert.ok(['flag', 'outline', 'map', 'state', 'capital'].every((kind) => count(kind) > 0));
    assert.equal(existsSync(join(pack, 'flag-zz.png')), false, 'a picture of the old pack was left behind');
    assert.equal(readdirSync(pack).length, pictures + 1);
    // As readable as its files: an import run as another user reads it.
    assert.equal(statSync(pack).mode & 0o777, 0o777 & ~process.umask());
    const { problems, counts } = checkPack(small, csv, pack, { minimums: false });
    assert.deepEqual(problems, []);
    assert.equal(counts.map, count('map'));

    // The contact sheets, beside the pack: 48 outlines and 48 maps (or all there are) in rows of six,
    // the same ones every build, and every state.
    const svg = contactSheetSvg(questions, pack, { kind: 'map' });
    assert.equal(contactSheetSvg(questions, pack, { kind: 'map' }), svg);
    assert.equal((svg.match(/<image /g) ?? []).length, Math.min(SHEET_PICTURES, count('map')));
    const sheets = await writeContactSheets(questions, pack, join(root, 'sheets'), { rsvgConvert });
    const sizes = sheets.map((sheet) => {
      const head = readFileSync(sheet);
      return [basename(sheet), head.readUInt32BE(16), head.readUInt32BE(20)];
    });
    const height = (n) => Math.ceil(n / 6) * 200;
    assert.deepEqual(sizes, [['outline-sheet.png', 1440, height(Math.min(SHEET_PICTURES, count('outline')))],
      ['map-sheet.png', 1440, height(Math.min(SHEET_PICTURES, count('map')))], ['state-sheet.png', 1440, height(count('state'))]]);
    assert.equal(readdirSync(pack).length, pictures + 1, 'the sheets are not part of the pack');
    rmSync(join(root, 'sheets'), { recursive: true });

    // With a cache, a build draws only what changed: nothing the second time, one map after its
    // frame moved (whose old entry goes); the cache's other files stay.
    const cache = join(root, 'cache');
    mkdirSync(cache);
    writeFileSync(join(cache, 'notes.txt'), 'mine');
    const built = (dir) => readdirSync(dir).sort().map((f) => [f, readFileSync(join(dir, f))]);
    assert.equal((await buildPack(small, csv, pack, { rsvgConvert, cache })).rendered, pictures);
    const first = built(pack);
    assert.equal((await buildPack(small, csv, pack, { rsvgConvert, cache })).rendered, 0);
    assert.deepEqual(built(pack), first);
    const swiss = small.places.get('ch');
    const moved = { ...small, places: new Map(small.places) };
    moved.places.set('ch', { ...swiss, map: { ...swiss.map, frame: { ...swiss.map.frame, width: swiss.map.frame.width * 1.2 } } });
    assert.equal((await buildPack(moved, csv, pack, { rsvgConvert, cache })).rendered, 1);
    assert.deepEqual(built(pack).filter(([f, bytes]) => !first.some(([g, b]) => g === f && b.equals(bytes))).map(([f]) => f),
      ['map-ch.png']);
    assert.equal(readdirSync(cache).length, pictures + 1);
    assert.equal(readFileSync(join(cache, 'notes.txt'), 'utf8'), 'mine');
    rmSync(cache, { recursive: true });

    const home = join(root, 'home');
    mkdirSync(home);
    writeFileSync(join(home, 'notes.txt'), 'mine');
    await assert.rejects(buildPack(small, csv, home, { rsvgConvert }), /refusing to replace .*home/);
    assert.deepEqual(readdirSync(home), ['notes.txt']);
    assert.equal(readFileSync(join(home, 'notes.txt'), 'utf8'), 'mine');

    // A renderer that fails leaves the pack as it was and no half-built directory beside it.
    const csvBefore = readFileSync(join(pack, 'questions.csv'));
    await assert.rejects(buildPack(small, csv, pack, { rsvgConvert: '/bin/false' }), /rsvg-convert failed on/);
    assert.ok(readFileSync(join(pack, 'questions.csv')).equals(csvBefore));
    assert.deepEqual(readdirSync(root).sort(), ['home', 'world']);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the command line reports usage and failures in one line with its exit status', () => {
  const tool = join(here, 'build-world-pack.mjs');
  const root = scratch();
  try {
    writeFileSync(join(root, 'notes.txt'), 'mine');
    const cases = [
      [['--out', root, '--check', root], 2, /give exactly one of --out DIR and --check DIR/],
      [['--out', root, '--jobs', '0'], 2, /--jobs must be a whole number/],
      [['--check', root, '--sheets', join(root, 'sheets')], 2, /--sheets goes with --out/],
      [['--check', root, '--cache', join(root, 'cache')], 2, /--cache goes with --out/],
      [['--out', root], 1, /refusing to replace/],
      [['--check', root, '--no-rebuild'], 1, /questions\.csv: cannot be read/],
    ];
    for (const [args, status, message] of cases) {
      const run = spawnSync(process.execPath, [tool, '--modules', modules, ...args], { encoding: 'utf8' });
      assert.equal(run.status, status, `${args.join(' ')}: ${run.stderr}`);
      const lines = run.stderr.trim().split('\n');
      assert.ok(lines.some((line) => message.test(line)), run.stderr);
      assert.ok(lines.every((line) => line.startsWith('build-world-pack: ')), run.stderr);
      assert.match(lines.at(-1), /^build-world-pack: error: /);
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('every package the lock file pins is named in NOTICE with its version', () => {
  const lock = JSON.parse(readFileSync(join(here, '..', 'package-lock.json'), 'utf8'));
  const notice = readFileSync(join(here, '..', '..', '..', 'NOTICE'), 'utf8');
  const missing = Object.entries(lock.packages).filter(([path]) => path)
    .map(([path, meta]) => [path.replace(/^.*node_modules\//, ''), meta.version])
    .filter(([name, version]) => !new RegExp(`\\b${name}\\b[^\\n]*?${version.replace(/\./g, '\\.')}|` +
      `${version.replace(/\./g, '\\.')}[^\\n]*?"${name}"`).test(notice));
  assert.deepEqual(missing, []);
});

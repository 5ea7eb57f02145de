// Country facts for the world pack, read from the npm packages countries-list and flag-icons,
// with the country outlines of world-outlines.mjs.
//
// loadWorld(modulesDir) returns the places the pack may ask about, each with the values a
// question may state as true (`truth`) and whether each kind of question is safe to ask
// (`ask`). Everything the generator and the checker know about the world comes from here.
// loadFacts() is the same without the outlines (no outline question is asked then).

import { readFileSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { loadMaps } from './world-maps.mjs';
import { loadOutlines } from './world-outlines.mjs';
import { loadStates } from './us-states.mjs';

// Limits on what the game can show: an answer card and the question line.
export const MAX_ANSWER_BYTES = 40;
export const MAX_QUESTION_BYTES = 120;

// Kinds of question about a place (a country or territory); the state outlines ask about US states.
export const KINDS = ['flag', 'capital', 'continent', 'currency', 'language', 'outline', 'map'];
export const STATE_KIND = 'state';
export const ALL_KINDS = [...KINDS, STATE_KIND];

const EXPECTED_LICENCE = { 'countries-list': 'MIT', 'flag-icons': 'MIT' };

// Flags that flag-icons draws exactly (or all but) like another country's flag: a flag question
// for them has no single right answer, so only the owner of the flag is asked about.
const SAME_FLAG_AS = {
  bl: 'fr', gf: 'fr', gp: 'fr', mf: 'fr', pm: 'fr', re: 'fr', wf: 'fr', yt: 'fr',
  bq: 'nl', hm: 'au', um: 'us', sj: 'no', bv: 'no',
};

// countries-list entries whose flag has a file of another name in flag-icons.
const FLAG_FILE = { sh: 'sh-hl', ac: 'sh-ac', ta: 'sh-ta' };

// Places that flag-icons has a flag for but countries-list has no entry for, asked about only by
// their flag. Their continent is needed only to draw distractors.
const FLAG_ONLY_PLACES = { 'gb-eng': 'Europe', 'gb-sct': 'Europe', 'gb-wls': 'Europe',
  'gb-nir': 'Europe', ic: 'Africa' };

// Not a country and without a flag of its own: no flag question.
const NO_FLAG_QUESTION = new Set(['aq']);

// Nobody lives there: no question about capital, continent, currency or language.
const UNINHABITED = new Set(['aq', 'bv', 'hm']);

// Flags that a player could take for one another; never offered as each other's distractors.
const LOOKALIKE_GROUPS = [
  ['id', 'mc', 'pl', 'sg'], ['ro', 'td', 'md', 'ad'], ['eg', 'iq', 'ye', 'sy'],
  ['au', 'nz', 'ck', 'pn', 'tv', 'fj', 'ai', 'ms', 'fk', 'vg', 'ky', 'sh', 'ac', 'ta', 'gs', 'tc', 'nu'],
  ['it', 'mx', 'ie', 'ci'], ['bo', 'gh', 'lt'], ['ni', 'sv', 'hn'], ['ml', 'sn', 'gn', 'cm'],
  ['ru', 'sk', 'si', 'rs', 'hr', 'bg'], ['nl', 'lu', 'py', 'hr'], ['cn', 'vn', 'hk'], ['ma', 'vn'],
  ['tn', 'tr'], ['ht', 'li'], ['lb', 'pf'], ['at', 'lv'], ['us', 'lr', 'my'], ['qa', 'bh'],
  ['co', 'ec', 've'], ['cu', 'pr'], ['jo', 'ps', 'sd', 'eh', 'kw', 'ae'], ['ne', 'in'],
  ['gb-eng', 'ge', 'gb-nir'], ['al', 'me'],
];

// Capitals that the two packages spell differently but that are the same city.
const SAME_CITY = { mn: ['Ulaanbaatar'], ua: ['Kiev'] };

// Second seats of government: true answers too, so never distractors.
const ALSO_CAPITAL = {
  bo: ['La Paz'], za: ['Cape Town', 'Bloemfontein'], nl: ['The Hague'], my: ['Putrajaya'],
  ci: ['Abidjan'], bj: ['Cotonou'], tz: ['Dar es Salaam'], me: ['Cetinje'],
};

// Languages widely spoken where the data lists only the main ones: true answers too.
const ALSO_SPOKEN = { us: ['es'], ad: ['es', 'fr', 'pt'], mc: ['it'], aw: ['en', 'es'], cw: ['es'] };

// Language names that countries-list gives in two forms ("Panjabi / Punjabi"): the one we use.
// Also the English names players know for a few that it names oddly ("Cambodian", "Rwandi").
const LANGUAGE_NAME = { pa: 'Punjabi', tl: 'Filipino', km: 'Khmer', lo: 'Lao', rw: 'Kinyarwanda',
  ff: 'Fula' };
// Languages that countries-list lists under another language's code: Aruba and Curacao speak
// Papiamento (which has no two-letter code), not Punjabi ("pa").
const MISCODED_LANGUAGE = { aw: { pa: 'Papiamento' }, cw: { pa: 'Papiamento' } };

// Currency names in the style of the others: capitalised, "and" as in the country's name.
const CURRENCY_NAME = { XCG: 'Caribbean Guilder', STN: 'São Tomé and Príncipe Dobra',
  TTD: 'Trinidad and Tobago Dollar' };

// Currency codes that are units of account or funds rather than money people pay with.
const FUND_CURRENCIES = new Set(['BOV', 'CHE', 'CHW', 'CLF', 'COU', 'MXV', 'USN', 'USS', 'UYI',
  'UYW', 'XSU', 'XUA']);

// Names read with "the" inside a question ("What is the capital of the Netherlands?").
const WITH_ARTICLE = new Set(['gb', 'us', 'ae', 'nl', 'bs', 'gm', 'ph', 'mv', 'km', 'sc', 'im',
  'cd', 'cg', 'cf', 'do', 'ky', 'fo', 'fk', 'ck', 'mh', 'sb', 'mp', 'vg', 'vi', 'tc', 'cc', 'pn',
  'um', 'io', 'tf', 'ic']);

/** Comparison key: case, accents, punctuation, "Saint"/"St." and "City"/"of"/"District" ignored. */
export function sameKey(text) {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase()
    .replace(/\bsaint\b/g, 'st').replace(/\b(city|of|district)\b/g, '')
    .replace(/[^a-z0-9]+/g, '');
}

export function byteLength(text) {
  return Buffer.byteLength(text, 'utf8');
}

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch (err) {
    throw new Error(`cannot read ${path}: ${err.message}`);
  }
}

function readPackage(modulesDir, name) {
  const dir = join(modulesDir, name);
  const meta = readJson(join(dir, 'package.json'));
  if (meta.license !== EXPECTED_LICENCE[name]) {
    throw new Error(`${name} ${meta.version} is licensed "${meta.license}", expected ` +
      `"${EXPECTED_LICENCE[name]}"; check its terms before using it`);
  }
  return { dir, version: meta.version, licence: meta.license };
}

/** Reads both packages from modulesDir (a node_modules directory) and builds the places. */
export function loadFacts(modulesDir) {
  const cl = readPackage(modulesDir, 'countries-list');
  const fi = readPackage(modulesDir, 'flag-icons');
  const countries = readJson(join(cl.dir, 'countries.min.json'));
  const continents = readJson(join(cl.dir, 'continents.min.json'));
  const currencies = readJson(join(cl.dir, 'currencies.min.json'));
  const languages = readJson(join(cl.dir, 'languages.min.json'));
  const flagCountries = new Map(readJson(join(fi.dir, 'country.json')).map((f) => [f.code, f]));
  const flagsDir = join(fi.dir, 'flags', '4x3');

  const clSource = `countries-list ${cl.version} (${cl.licence})`;
  const fiSource = `flag-icons ${fi.version} (${fi.licence})`;
  const licenceFacts = `Facts: ${clSource}`;
  const licenceFlag = `Facts: ${clSource}; flag: ${fiSource}`;
  const licenceFlagOnly = `Facts and flag: ${fiSource}`;

  const places = new Map();
  const placeNames = new Set();
  for (const c of Object.values(countries)) placeNames.add(sameKey(c.name));

  for (const [upper, c] of Object.entries(countries)) {
    const code = upper.toLowerCase();
    const fic = flagCountries.get(code);
    const continent = continents[c.continent] ?? '';
    const place = newPlace(code, c.name, continent);
    place.truth.flag = [c.name];
    place.licence = { flag: licenceFlag, capital: licenceFacts, continent: licenceFacts,
      currency: licenceFacts, language: licenceFacts };

    // Flag: a file of its own that no other country shares.
    const svg = join(flagsDir, `${FLAG_FILE[code] ?? code}.svg`);
    if (existsSync(svg)) place.flagSvg = svg;
    place.ask.flag = Boolean(place.flagSvg) && !SAME_FLAG_AS[code] && !NO_FLAG_QUESTION.has(code);

    // Capital: both packages must name the same city.
    place.answer.capital = c.capital ?? '';
    place.truth.capital = [c.capital, ...(SAME_CITY[code] ?? []), ...(ALSO_CAPITAL[code] ?? [])]
      .filter(Boolean);
    const otherCapital = fic?.capital;
    const agree = otherCapital === undefined ||
      [c.capital, ...(SAME_CITY[code] ?? [])].some((v) => sameKey(v) === sameKey(otherCapital));
    if (otherCapital) place.truth.capital.push(...otherCapital.split(',').map((s) => s.trim()));
    place.ask.capital = Boolean(c.capital) && agree && !UNINHABITED.has(code) &&
      !sameKey(c.capital).includes(sameKey(c.name));

    // Continent: one continent only, and flag-icons must not place it elsewhere.
    place.answer.continent = continent;
    const all = (c.continents ?? [c.continent]).map((k) => continents[k]);
    place.truth.continent = all;
    const fiContinent = fic?.continent;
    place.ask.continent = Boolean(continent) && all.length === 1 && !UNINHABITED.has(code) &&
      (fiContinent === undefined || fiContinent === continent) &&
      sameKey(c.name) !== sameKey(continent);

    // Currency: the first one people pay with; every one the country uses is true.
    const used = (c.currency ?? []).filter((k) => currencies[k]);
    const main = used.find((k) => !FUND_CURRENCIES.has(k));
    const currencyName = (k) => CURRENCY_NAME[k] ?? currencies[k].name;
    place.answer.currency = main ? currencyName(main) : '';
    place.truth.currency = used.map(currencyName);
    place.ask.currency = Boolean(main) && !UNINHABITED.has(code);

    // Language: the first one listed; every one listed (and a few widely spoken) is true.
    const languageName = (k) => MISCODED_LANGUAGE[code]?.[k] ?? LANGUAGE_NAME[k] ?? languages[k].name;
    const spoken = [...(c.languages ?? []), ...(ALSO_SPOKEN[code] ?? [])]
      .filter((k) => languages[k]).map(languageName);
    place.answer.language = c.languages?.length && languages[c.languages[0]]
      ? languageName(c.languages[0]) : '';
    place.truth.language = spoken;
    // A language named like a country ("Somalia") is a slip in the data, not a language.
    place.ask.language = Boolean(place.answer.language) && !UNINHABITED.has(code) &&
      !placeNames.has(sameKey(place.answer.language));

    places.set(code, place);
  }

  for (const [code, continent] of Object.entries(FLAG_ONLY_PLACES)) {
    const fic = flagCountries.get(code);
    const svg = join(flagsDir, `${code}.svg`);
    if (!fic || !existsSync(svg)) continue;
    const place = newPlace(code, fic.name, fic.continent ?? continent);
    place.truth.flag = [fic.name];
    place.flagSvg = svg;
    place.ask.flag = true;
    place.licence = { flag: licenceFlagOnly };
    places.set(code, place);
  }

  for (const place of places.values()) {
    place.display = (WITH_ARTICLE.has(place.code) ? 'the ' : '') + place.name;
    place.answer.flag = place.name;
    for (const kind of KINDS) {
      if (place.ask[kind] && byteLength(place.answer[kind]) > MAX_ANSWER_BYTES) place.ask[kind] = false;
    }
  }

  const lookalikes = new Map();
  for (const group of LOOKALIKE_GROUPS) {
    for (const a of group) {
      if (!lookalikes.has(a)) lookalikes.set(a, new Set());
      for (const b of group) if (a !== b) lookalikes.get(a).add(b);
    }
  }

  return {
    places,
    sources: { countriesList: cl, flagIcons: fi },
    clSource,
    /** Codes whose flags look like the flag of `code`, including flags drawn the same. */
    lookalikesOf(code) {
      const out = new Set(lookalikes.get(code) ?? []);
      for (const [copy, owner] of Object.entries(SAME_FLAG_AS)) {
        if (owner === code) out.add(copy);
        if (copy === code) out.add(owner);
      }
      return out;
    },
    placeByDisplay: new Map([...places.values()].map((p) => [p.display, p])),
    placeByName: new Map([...places.values()].map((p) => [p.name, p])),
    /** True when text names a place of countries-list (so it is no language or currency). */
    isPlaceName: (text) => placeNames.has(sameKey(text)),
  };
}

// Places that one side counts as part of the other: never each other's distractors on an outline.
const CLAIMED_BY = [['xk', 'rs'], ['eh', 'ma'], ['ps', 'il'], ['tw', 'cn']];

/**
 * loadFacts() plus the outlines, the maps and the US states. Each place with a boundary of its own
 * gets `outline` ({area, geometry, keep, reason, ...}, see world-outlines.mjs), and an outline
 * question where the outline is recognisable; each with a boundary at 1:50m gets `map` (its frame,
 * neighbours and places in view, see world-maps.mjs) and a map question where the map reads well.
 * Adds `modulesDir`, `outlineSource`, `mapSource`, `mapWorld` (what every map draws), `d3` and
 * `d3Module` (its file URL, for worker threads) to draw them,
 * `claimsOf(code)`, and `states` (Map postal code -> state, see us-states.mjs) with `stateByName`.
 * The maps are framed `jobs` at once (default: the number of cores).
 */
export async function loadWorld(modulesDir, { jobs } = {}) {
  const facts = loadFacts(modulesDir);
  const libraries = await loadOutlines(modulesDir, facts.places);
  const { outlines, source, d3, d3Module } = libraries;
  const natural = `Natural Earth (public domain) via world-atlas ${source.version} (${source.licence})`;
  // An outline or a map is a picture of the place whose answer is its name.
  const attach = (kind, judged) => {
    for (const [code, picture] of judged) {
      const place = facts.places.get(code);
      place[kind] = picture;
      place.answer[kind] = place.name;
      place.truth[kind] = [place.name];
      place.licence[kind] = `Facts: ${facts.clSource}; ${kind}: ${natural}`;
      place.ask[kind] = picture.keep && byteLength(place.name) <= MAX_ANSWER_BYTES;
    }
  };
  attach('outline', outlines);
  const { maps, source: mapSource, world } = await loadMaps(modulesDir, facts.places, libraries, { jobs });
  attach('map', maps);
  const claims = new Map();
  for (const [a, b] of CLAIMED_BY) {
    claims.set(a, new Set([...(claims.get(a) ?? []), b]));
    claims.set(b, new Set([...(claims.get(b) ?? []), a]));
  }

  const { states, source: stateSource } = loadStates(modulesDir, libraries);
  const census = `U.S. Census Bureau cartographic boundaries (public domain) via us-atlas ${stateSource.version} ` +
    `(${stateSource.licence})`;
  for (const state of states.values()) {
    Object.assign(state, {
      ask: { [STATE_KIND]: state.outline.keep && byteLength(state.name) <= MAX_ANSWER_BYTES },
      answer: { [STATE_KIND]: state.name },
      truth: { [STATE_KIND]: [state.name] },
      licence: { [STATE_KIND]: `Facts and outline: ${census}` },
    });
  }
  return {
    ...facts, modulesDir: resolve(modulesDir), outlineSource: source, mapSource, mapWorld: world, d3, d3Module,
    claimsOf: (code) => claims.get(code) ?? new Set(),
    states, stateSource, stateByName: new Map([...states.values()].map((s) => [s.name, s])),
  };
}

function newPlace(code, name, continent) {
  return {
    code, name, continent, display: name, flagSvg: null, outline: null, map: null,
    ask: Object.fromEntries(KINDS.map((k) => [k, false])),
    answer: Object.fromEntries(KINDS.map((k) => [k, ''])),
    truth: Object.fromEntries(KINDS.map((k) => [k, []])),
    licence: {},
  };
}

// Questions of the world pack: made from the facts, checked against them, and in pack order.
//
// makeQuestions(facts) is deterministic: the same facts give the same questions in the same
// order with the same distractors, byte for byte. checkRow() is the one judge of a row,
// used before the pack is written and again when a built pack is checked.

import { KINDS, MAX_ANSWER_BYTES, MAX_QUESTION_BYTES, STATE_KIND, byteLength, sameKey } from './world-facts.mjs';

export const HEADER = ['position', 'question', 'correct', 'wrong1', 'wrong2', 'wrong3', 'picture',
  'licence'];

// Texts that the trivia link uses to frame a reply; a field holding one would break the reply.
export const RESERVED_TEXTS = ['^^^%%%&&&', 'COUPONRESULT###:'];

const FLAG_QUESTION = "Which country's flag is this?";
const OUTLINE_QUESTION = 'Which country has this shape?';
const MAP_QUESTION = 'Which country is highlighted?';
const STATE_QUESTION = 'Which US state has this shape?';
// Questions with a picture: the text, and the prefix of the picture's file name.
const PICTURE_QUESTIONS = {
  flag: [FLAG_QUESTION, 'flag'], outline: [OUTLINE_QUESTION, 'outline'], map: [MAP_QUESTION, 'map'],
  [STATE_KIND]: [STATE_QUESTION, 'state'],
};
// Outline distractors are of a similar size: land areas within these factors, nearest first. The
// states reach further: the District of Columbia is 16 times smaller than the smallest state.
const SIZE_FACTORS = [3, 10];
const STATE_SIZE_FACTORS = [3, 10, 40];
// Map distractors: of the places in view, and then of all, the ones nearest to the place asked about
// come first.
const NEAREST_IN_VIEW = 4;
// States a player could take for one another by their shape: never each other's distractors.
const STATE_LOOKALIKES = [['co', 'wy'], ['nd', 'sd']];
const TEMPLATES = {
  capital: (place) => `What is the capital of ${place}?`,
  continent: (place) => `Which continent is ${place} in?`,
  currency: (place) => `Which currency is used in ${place}?`,
  language: (place) => `Which language is spoken in ${place}?`,
};
const TEMPLATE_PATTERNS = Object.fromEntries(Object.entries(TEMPLATES).map(([kind, make]) => {
  const [before, after] = make('\u0000').split('\u0000');
  return [kind, { before, after }];
}));

// Where a continent has too few distinct values, distractors also come from these.
const NEIGHBOURS = {
  Africa: ['Europe', 'Asia'], Asia: ['Europe', 'Oceania', 'Africa'], Europe: ['Asia', 'Africa'],
  'North America': ['South America', 'Europe'], 'South America': ['North America', 'Africa'],
  Oceania: ['Asia', 'North America'], Antarctica: ['Oceania', 'South America', 'Africa'],
};
const SEED = 'ridori-world-pack-1';

/** 32-bit FNV-1a hash of a string. */
function hash32(text) {
  let h = 0x811c9dc5;
  for (const byte of Buffer.from(text, 'utf8')) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

/** Small seeded generator (mulberry32): returns floats in [0, 1). */
export function makeRandom(seedText) {
  let state = hash32(seedText);
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function shuffle(items, random) {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/** Values other places offer for a kind, by continent: Map continent -> Map value -> owner codes. */
function valuesByContinent(facts, kind) {
  const map = new Map();
  for (const place of facts.places.values()) {
    if (!place.ask[kind]) continue;
    // Any language a place speaks makes a plausible distractor elsewhere, not only its first.
    const values = kind === 'language'
      ? place.truth.language.filter((v) => !facts.isPlaceName(v)) : [place.answer[kind]];
    for (const value of values) {
      if (!value || byteLength(value) > MAX_ANSWER_BYTES) continue;
      if (!map.has(place.continent)) map.set(place.continent, new Map());
      const owners = map.get(place.continent);
      if (!owners.has(value)) owners.set(value, new Set());
      owners.get(value).add(place.code);
    }
  }
  return map;
}

/** The picture file a question of this kind (flag, outline, map, state) about `code` names. */
export function pictureOf(kind, code) {
  return `${PICTURE_QUESTIONS[kind][1]}-${code}.png`;
}

/** Places whose outline is no fair distractor for `place`'s: itself, and the places it claims or that claim it. */
function outlineAvoid(facts, place) {
  return new Set([place.code, ...facts.claimsOf(place.code)]);
}

/**
 * Outline distractors in tiers: places of the same continent of a similar size (within each of
 * SIZE_FACTORS), then of the neighbouring continents of a similar size, then the same continent,
 * then the neighbours, then the world. A value appears in its first tier only.
 */
function outlineTiers(facts, place) {
  const avoid = outlineAvoid(facts, place);
  const others = [...facts.places.values()].filter((p) => p.outline && !avoid.has(p.code) &&
    sameKey(p.name) !== sameKey(place.name) && byteLength(p.name) <= MAX_ANSWER_BYTES);
  const near = new Set(NEIGHBOURS[place.continent] ?? []);
  const within = (factor) => (p) => Math.abs(Math.log(p.outline.area / place.outline.area)) <= Math.log(factor);
  const here = (p) => p.continent === place.continent;
  const nearby = (p) => near.has(p.continent);
  const tests = [
    ...SIZE_FACTORS.map((f) => (p) => here(p) && within(f)(p)),
    ...SIZE_FACTORS.map((f) => (p) => nearby(p) && within(f)(p)),
    here, nearby, () => true,
  ];
  const seen = new Set();
  return tests.map((test) => {
    const tier = others.filter((p) => test(p) && !seen.has(p.code));
    for (const p of tier) seen.add(p.code);
    return tier.map((p) => p.name).sort(byText);
  });
}

/**
 * Map distractors in tiers: the places in view on its map that it shares a border with, then the
 * NEAREST_IN_VIEW places in view nearest to it, the rest in view, then the NEAREST_IN_VIEW places
 * nearest to it anywhere (by their middles), then the world. Never a place that claims it or that it
 * claims.
 */
function mapTiers(facts, place) {
  const avoid = outlineAvoid(facts, place);
  const fair = (p) => p && p.map && !avoid.has(p.code) && sameKey(p.name) !== sameKey(place.name) &&
    byteLength(p.name) <= MAX_ANSWER_BYTES;
  const distance = (p) => facts.d3.geoDistance(p.map.centroid, place.map.centroid);
  const others = [...facts.places.values()].filter(fair).sort((a, b) => distance(a) - distance(b) || byText(a.code, b.code));
  const inView = place.map.inView.map((c) => facts.places.get(c)).filter(fair);
  const lists = [
    inView.filter((p) => place.map.neighbours.includes(p.code)),
    inView.slice(0, NEAREST_IN_VIEW), inView, others.slice(0, NEAREST_IN_VIEW), others,
  ];
  const seen = new Set();
  return lists.map((list) => {
    const tier = list.filter((p) => !seen.has(p.code));
    for (const p of tier) seen.add(p.code);
    return tier.map((p) => p.name).sort(byText);
  });
}

/** States whose outline is no fair distractor for `state`'s: itself and its lookalikes. */
function stateAvoid(state) {
  return new Set([state.code, ...STATE_LOOKALIKES.filter((g) => g.includes(state.code)).flat()]);
}

/**
 * State distractors in tiers: states of the same census region of a similar land area (within each
 * of STATE_SIZE_FACTORS), then of any region of a similar area, then the same region, then every
 * state; never a lookalike.
 */
function stateTiers(facts, state) {
  const avoid = stateAvoid(state);
  const others = [...facts.states.values()].filter((s) => !avoid.has(s.code) && s.ask[STATE_KIND]);
  const within = (factor) => (s) => Math.abs(Math.log(s.outline.area / state.outline.area)) <= Math.log(factor);
  const here = (s) => s.region === state.region;
  const tests = [
    ...STATE_SIZE_FACTORS.map((f) => (s) => here(s) && within(f)(s)),
    ...STATE_SIZE_FACTORS.map((f) => within(f)),
    here, () => true,
  ];
  const seen = new Set();
  return tests.map((test) => {
    const tier = others.filter((s) => test(s) && !seen.has(s.code));
    for (const s of tier) seen.add(s.code);
    return tier.map((s) => s.name).sort(byText);
  });
}

function truthKeys(place, kind) {
  return new Set(place.truth[kind].map(sameKey));
}

/**
 * Candidate distractors for a place in tiers: its own continent, then the neighbouring
 * continents, then the rest of the world. Each value appears once, in a stable order.
 */
function candidateTiers(facts, pools, place, kind) {
  const truth = truthKeys(place, kind);
  const avoid = kind === 'flag' ? facts.lookalikesOf(place.code) : new Set();
  const seen = new Set(truth);
  const tier = (continents) => {
    const out = [];
    for (const continent of continents) {
      for (const [value, owners] of pools.get(continent) ?? []) {
        const key = sameKey(value);
        if (seen.has(key) || owners.has(place.code) || [...owners].some((o) => avoid.has(o))) continue;
        seen.add(key);
        out.push(value);
      }
    }
    return out.sort(byText);
  };
  const near = NEIGHBOURS[place.continent] ?? [];
  const rest = [...pools.keys()].filter((c) => c !== place.continent && !near.includes(c)).sort(byText);
  return [tier([place.continent]), tier(near), tier(rest)];
}

/** Three distractors: from the nearest tier that still has values, shuffled within each tier. */
function pickDistractors(tiers, random) {
  const out = [];
  for (const values of tiers) {
    for (const value of shuffle(values, random)) {
      if (out.length === 3) return out;
      out.push(value);
    }
  }
  return out;
}

/**
 * All questions of the pack, in pack order, each {kind, code, question, correct, wrong, picture,
 * licence}; a state question also has `state`, the state's postal code.
 */
export function makeQuestions(facts) {
  const pools = Object.fromEntries(KINDS.filter((k) => !['continent', 'outline', 'map'].includes(k))
    .map((k) => [k, valuesByContinent(facts, k)]));
  const allContinents = [...new Set([...facts.places.values()].map((p) => p.continent))]
    .filter(Boolean).sort(byText);

  const questions = [];
  const codes = [...facts.places.keys()].sort(byText);
  for (const code of codes) {
    const place = facts.places.get(code);
    for (const kind of KINDS) {
      if (!place.ask[kind]) continue;
      const random = makeRandom(`${SEED}:${kind}:${code}`);
      let tiers;
      if (kind === 'outline') {
        tiers = outlineTiers(facts, place);
      } else if (kind === 'map') {
        tiers = mapTiers(facts, place);
      } else if (kind === 'continent') {
        const truth = truthKeys(place, kind);
        // Nobody takes Antarctica for the home of a country: it would be a wasted card.
        tiers = [allContinents.filter((c) => !truth.has(sameKey(c)) && c !== 'Antarctica')];
      } else {
        tiers = candidateTiers(facts, pools[kind], place, kind);
      }
      const wrong = pickDistractors(tiers, random);
      if (wrong.length < 3) continue;
      const question = PICTURE_QUESTIONS[kind]?.[0] ?? TEMPLATES[kind](place.display);
      if (byteLength(question) > MAX_QUESTION_BYTES) continue;
      questions.push({
        kind, code, question, correct: place.answer[kind], wrong,
        picture: PICTURE_QUESTIONS[kind] ? pictureOf(kind, code) : '', licence: place.licence[kind],
      });
    }
  }
  for (const state of [...facts.states.values()].sort((a, b) => byText(a.code, b.code))) {
    if (!state.ask[STATE_KIND]) continue;
    const wrong = pickDistractors(stateTiers(facts, state), makeRandom(`${SEED}:${STATE_KIND}:${state.code}`));
    if (wrong.length < 3) continue;
    // The code keeps a state apart from the country of the same letters in the pack's order.
    questions.push({
      kind: STATE_KIND, code: `us-${state.code}`, state: state.code, question: STATE_QUESTION,
      correct: state.answer[STATE_KIND], wrong, picture: pictureOf(STATE_KIND, state.code),
      licence: state.licence[STATE_KIND],
    });
  }
  return spreadOut(shuffle(questions, makeRandom(`${SEED}:order`)));
}

/** Reorders so that neighbours differ in kind and a place does not come back within 4 questions. */
function spreadOut(questions) {
  const left = [...questions];
  const out = [];
  while (left.length) {
    const recent = out.slice(-4).map((q) => q.code);
    const last = out.at(-1)?.kind;
    let i = left.findIndex((q) => !recent.includes(q.code) && q.kind !== last);
    if (i < 0) i = left.findIndex((q) => !recent.includes(q.code));
    if (i < 0) i = 0;
    out.push(left.splice(i, 1)[0]);
  }
  return out;
}

/** Rows of the CSV (without the header) for questions in pack order. */
export function toRows(questions) {
  return questions.map((q, i) => [String(i + 1), q.question, q.correct, ...q.wrong, q.picture,
    q.licence]);
}

/** Which kind of question a text is and which place (or state) it asks about, or null. */
export function identifyQuestion(facts, question, picture) {
  for (const [kind, [text, prefix]] of Object.entries(PICTURE_QUESTIONS)) {
    if (question !== text) continue;
    const m = new RegExp(`^${prefix}-([a-z-]+)\\.png$`).exec(picture);
    const place = m && (kind === STATE_KIND ? facts.states : facts.places).get(m[1]);
    return place ? { kind, place } : null;
  }
  for (const [kind, { before, after }] of Object.entries(TEMPLATE_PATTERNS)) {
    if (question.startsWith(before) && question.endsWith(after) &&
        question.length > before.length + after.length) {
      const place = facts.placeByDisplay.get(question.slice(before.length, question.length - after.length));
      if (place) return { kind, place };
    }
  }
  return null;
}

/**
 * Judges one row (an array of the eight fields). Returns null when the row is sound, else a
 * short reason. `position` is the row's expected position. Pictures are checked elsewhere.
 */
export function checkRow(facts, row, position) {
  if (row.length !== HEADER.length) return `has ${row.length} fields, expected ${HEADER.length}`;
  const [pos, question, correct, w1, w2, w3, picture, licence] = row;
  const answers = [correct, w1, w2, w3];
  if (pos !== String(position)) return `position is "${pos}", expected ${position}`;
  for (const [i, field] of row.entries()) {
    const reserved = RESERVED_TEXTS.find((t) => field.includes(t));
    if (reserved) return `${HEADER[i]} contains the reserved text "${reserved}"`;
    if (/\p{Cc}/u.test(field)) return `${HEADER[i]} contains a control character`;
    if (field !== field.trim()) return `${HEADER[i]} has leading or trailing white space`;
  }
  if (!question) return 'question is empty';
  if (byteLength(question) > MAX_QUESTION_BYTES) return `question is over ${MAX_QUESTION_BYTES} bytes`;
  for (const [i, a] of answers.entries()) {
    if (!a) return `${HEADER[2 + i]} is empty`;
    if (byteLength(a) > MAX_ANSWER_BYTES) return `${HEADER[2 + i]} "${a}" is over ${MAX_ANSWER_BYTES} bytes`;
  }
  if (new Set(answers.map(sameKey)).size !== 4) return 'the four answers are not distinct';
  const twoNames = answers.find((a) => /\p{L}\s*\/\s*\p{L}/u.test(a));
  if (twoNames) return `answer "${twoNames}" gives two names for one thing`;
  if (!licence) return 'licence is empty';

  const found = identifyQuestion(facts, question, picture);
  if (!found) return 'is not a question this pack asks';
  const { kind, place } = found;
  if (!place.ask[kind]) return `asks about ${place.name}, whose ${kind} is missing or ambiguous`;
  if (!PICTURE_QUESTIONS[kind] && picture) return 'names a picture but asks no picture question';
  if (correct !== place.answer[kind]) {
    return `correct answer "${correct}" is not the data's ${kind} of ${place.name} ("${place.answer[kind]}")`;
  }
  if (licence !== place.licence[kind]) return `licence is "${licence}", expected "${place.licence[kind]}"`;
  const truth = truthKeys(place, kind);
  const avoid = kind === 'flag' ? facts.lookalikesOf(place.code) : new Set();
  for (const wrong of [w1, w2, w3]) {
    if (truth.has(sameKey(wrong))) return `distractor "${wrong}" is also true for ${place.name}`;
    if (kind === 'flag') {
      const other = facts.placeByName.get(wrong);
      if (!other || !other.ask.flag) return `distractor "${wrong}" is not a place with a flag of its own`;
      if (avoid.has(other.code)) return `distractor "${wrong}" has a flag like ${place.name}'s`;
    }
    if (kind === 'outline' || kind === 'map') {
      const other = facts.placeByName.get(wrong);
      if (!other || !other[kind]) {
        return `distractor "${wrong}" is not a place with an ${kind === 'map' ? 'area on the map' : 'outline'} of its own`;
      }
      if (outlineAvoid(facts, place).has(other.code)) return `distractor "${wrong}" claims ${place.name} or is claimed by it`;
    }
    if (kind === STATE_KIND) {
      const other = facts.stateByName.get(wrong);
      if (!other?.ask[STATE_KIND]) return `distractor "${wrong}" is not a US state`;
      if (stateAvoid(place).has(other.code)) return `distractor "${wrong}" has a shape like ${place.name}'s`;
    }
  }
  return null;
}

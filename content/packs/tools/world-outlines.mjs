// Country outlines for the world pack, from Natural Earth's boundaries as the npm package
// world-atlas ships them (TopoJSON), projected and drawn with topojson-client and d3-geo.
//
// loadOutlines(modulesDir, places) gives every place of countries-list that has a boundary of its
// own: its land area, the parts that are drawn, and whether its outline is recognisable at the
// picture's size (and if not, why). outlineSvg() draws one outline as an SVG of the picture's size.

import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { readFileSync } from 'node:fs';

// The question-picture box of content/art/STYLE.md; outlines fill it, drawn on the card's white.
export const OUTLINE_WIDTH = 460;
export const OUTLINE_HEIGHT = 260;
// Room left around the drawn shape, in pixels.
export const OUTLINE_MARGIN = 14;
const FILL = '#9ED9C6';
const EDGE = '#0E4F57';
const EDGE_WIDTH = 2;

export const EARTH_RADIUS_KM = 6371.0088;
const ATLAS_FILE = 'countries-10m.json';
const EXPECTED_LICENCE = { 'world-atlas': 'ISC', 'topojson-client': 'ISC', 'd3-geo': 'ISC',
  'i18n-iso-countries': 'MIT', 'us-atlas': 'ISC' };

// Boundaries that Natural Earth draws apart from the country they belong to, by the name it gives
// them; each is merged into that country's outline (the island of Cyprus, the whole of Somalia).
const PART_OF = {
  'N. Cyprus': 'cy', 'Cyprus U.N. Buffer Zone': 'cy', Akrotiri: 'cy', Dhekelia: 'cy',
  Somaliland: 'so', Baikonur: 'kz', 'USNB Guantanamo Bay': 'cu',
};
// Boundaries without an ISO number that are a place of countries-list of their own.
const NAMED_PLACES = { Kosovo: 'xk' };
// Not a country: no outline question.
const NO_OUTLINE_QUESTION = new Set(['aq']);

// Which parts are drawn. The core is the largest part and every part holding at least CORE_SHARE
// of the land; then every part within reach of a drawn part is drawn too, chained from part to
// part, reach being REACH_OF_CORE times the square root of the core's area but at least
// REACH_KM_MIN. The rest lies overseas (Alaska, French Guiana, the Canaries) and is left out.
export const CORE_SHARE = 0.25;
export const REACH_OF_CORE = 0.2;
export const REACH_KM_MIN = 200;
// When an outline is recognisable at the picture's size. A dot: the drawn boundary has fewer than
// MIN_VERTICES points at the data's scale (1:10 million), too few to be a shape of its own. A
// scatter of islands: the drawn land covers less than MIN_FILL of its bounding box.
// A part for the whole: the drawn parts hold less than MIN_DRAWN_SHARE of the land, the rest lying
// overseas (one atoll of Kiribati's thirty-three).
export const MIN_VERTICES = 40;
export const MIN_FILL = 0.06;
export const MIN_DRAWN_SHARE = 0.5;

/** The version and licence of a package of modulesDir, refused unless its licence is the one we checked. */
export function readPackage(modulesDir, name) {
  const meta = JSON.parse(readFileSync(join(modulesDir, name, 'package.json'), 'utf8'));
  if (meta.license !== EXPECTED_LICENCE[name]) {
    throw new Error(`${name} ${meta.version} is licensed "${meta.license}", expected ` +
      `"${EXPECTED_LICENCE[name]}"; check its terms before using it`);
  }
  return { version: meta.version, licence: meta.license };
}

/**
 * d3-geo (an ES module, and its file URL for worker threads) and topojson-client from the given
 * node_modules directory.
 */
export async function loadLibraries(modulesDir) {
  const require = createRequire(join(modulesDir, 'index.js'));
  for (const name of ['topojson-client', 'd3-geo']) readPackage(modulesDir, name);
  const d3Module = pathToFileURL(require.resolve('d3-geo')).href;
  return { d3: await import(d3Module), d3Module, topojson: require('topojson-client') };
}

/** Polygons of a GeoJSON geometry, each wound as d3-geo expects (a ring around less than half the globe). */
export function polygonsOf(d3, geometry) {
  const list = geometry.type === 'Polygon' ? [geometry.coordinates]
    : geometry.type === 'MultiPolygon' ? geometry.coordinates : [];
  return list.map((coordinates) => {
    const polygon = { type: 'Polygon', coordinates };
    if (d3.geoArea(polygon) <= 2 * Math.PI) return polygon;
    return { type: 'Polygon', coordinates: coordinates.map((ring) => [...ring].reverse()) };
  });
}

const vertexCount = (polygon) => polygon.coordinates.reduce((n, ring) => n + ring.length - 1, 0);

function boxGap(a, b) {
  const dx = Math.max(0, a[0][0] - b[1][0], b[0][0] - a[1][0]);
  const dy = Math.max(0, a[0][1] - b[1][1], b[0][1] - a[1][1]);
  return Math.hypot(dx, dy);
}

function unionBox(boxes) {
  return boxes.reduce((u, b) => [[Math.min(u[0][0], b[0][0]), Math.min(u[0][1], b[0][1])],
    [Math.max(u[1][0], b[1][0]), Math.max(u[1][1], b[1][1])]], [[Infinity, Infinity], [-Infinity, -Infinity]]);
}

/** An azimuthal equal-area projection centred on the geometry, in kilometres. */
export function centredProjection(d3, geometry) {
  const [lon, lat] = d3.geoCentroid(geometry);
  return d3.geoAzimuthalEqualArea().rotate([-lon, -lat]).scale(EARTH_RADIUS_KM).translate([0, 0]);
}

/**
 * Chooses the parts to draw (see CORE_SHARE) and judges the outline (see MIN_VERTICES; `minVertices`
 * replaces it for shapes known at any detail). Returns {geometry (the drawn parts), area (km², all
 * parts), overseas, vertices, fill, keep, reason}.
 */
export function judgeOutline(d3, polygons, { minVertices = MIN_VERTICES } = {}) {
  const parts = polygons.map((polygon) => ({ polygon, area: d3.geoArea(polygon) * EARTH_RADIUS_KM ** 2 }))
    .sort((a, b) => b.area - a.area);
  const area = parts.reduce((sum, p) => sum + p.area, 0);
  const path = d3.geoPath(centredProjection(d3, parts[0].polygon));
  for (const p of parts) p.box = path.bounds(p.polygon);

  const drawn = parts.filter((p, i) => i === 0 || p.area >= CORE_SHARE * area);
  const reach = Math.max(REACH_OF_CORE * Math.sqrt(drawn.reduce((sum, p) => sum + p.area, 0)), REACH_KM_MIN);
  let left = parts.filter((p) => !drawn.includes(p));
  for (let grew = true; grew;) {
    grew = false;
    const still = [];
    for (const p of left) {
      if (drawn.some((d) => boxGap(p.box, d.box) <= reach)) {
        drawn.push(p);
        grew = true;
      } else {
        still.push(p);
      }
    }
    left = still;
  }

  const geometry = { type: 'MultiPolygon', coordinates: drawn.map((p) => p.polygon.coordinates) };
  const box = unionBox(drawn.map((p) => p.box));
  const boxArea = (box[1][0] - box[0][0]) * (box[1][1] - box[0][1]);
  const land = drawn.reduce((sum, p) => sum + p.area, 0);
  const fill = boxArea > 0 ? land / boxArea : 0;
  const vertices = drawn.reduce((n, p) => n + vertexCount(p.polygon), 0);
  let reason = '';
  if (vertices < minVertices) reason = `a dot (${vertices} boundary points, fewer than ${minVertices})`;
  else if (fill < MIN_FILL) reason = `a scatter of islands (land fills ${(100 * fill).toFixed(1)} % of its box, under ${100 * MIN_FILL} %)`;
  else if (land < MIN_DRAWN_SHARE * area) {
    reason = `a part for the whole (the drawn parts hold ${(100 * land / area).toFixed(0)} % of the land, under ${100 * MIN_DRAWN_SHARE} %)`;
  }
  return { geometry, area, overseas: left.length, vertices, fill, keep: !reason, reason };
}

/** The table from ISO 3166 numeric codes (as Natural Earth's boundaries carry them) to two-letter codes. */
export function readAlpha2(modulesDir) {
  readPackage(modulesDir, 'i18n-iso-countries');
  const codes = JSON.parse(readFileSync(join(modulesDir, 'i18n-iso-countries', 'codes.json'), 'utf8'));
  return new Map(codes.map(([a2, , numeric]) => [numeric, a2.toLowerCase()]));
}

/**
 * The place of `places` that a Natural Earth boundary belongs to, or '' (merged parts such as
 * Somaliland go to the country they belong to).
 */
export function placeOfBoundary(geometry, alpha2, places) {
  const name = geometry.properties?.name ?? '';
  const code = PART_OF[name] ?? NAMED_PLACES[name] ?? alpha2.get(geometry.id);
  return code && places.has(code) ? code : '';
}

/** The boundaries of a topology by place, in code order: [[code, [geometries]]], and the unmatched names. */
export function boundariesByPlace(topology, alpha2, places) {
  const byCode = new Map();
  const unmatched = [];
  for (const geometry of topology.objects.countries.geometries) {
    const code = placeOfBoundary(geometry, alpha2, places);
    if (!code) {
      unmatched.push(geometry.properties?.name ?? '');
      continue;
    }
    if (!byCode.has(code)) byCode.set(code, []);
    byCode.get(code).push(geometry);
  }
  return { byCode: [...byCode].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)), unmatched };
}

/** One GeoJSON geometry of several TopoJSON geometries (merged where there are more than one). */
export function mergedGeometry(topojson, topology, geometries) {
  return geometries.length === 1 ? topojson.feature(topology, geometries[0]).geometry
    : topojson.merge(topology, geometries);
}

/**
 * Reads the boundaries and matches them to `places` (the Map of world-facts.mjs). Returns
 * {outlines: Map code -> {code, geometry, area, keep, reason, ...}, unmatched: [Natural Earth names],
 * source: {version, licence}, d3, d3Module, topojson, alpha2}.
 */
export async function loadOutlines(modulesDir, places) {
  const dir = resolve(modulesDir);
  const { d3, d3Module, topojson } = await loadLibraries(dir);
  const atlas = readPackage(dir, 'world-atlas');
  const topology = JSON.parse(readFileSync(join(dir, 'world-atlas', ATLAS_FILE), 'utf8'));
  const alpha2 = readAlpha2(dir);
  const { byCode, unmatched } = boundariesByPlace(topology, alpha2, places);

  const outlines = new Map();
  for (const [code, geometries] of byCode) {
    const polygons = polygonsOf(d3, mergedGeometry(topojson, topology, geometries));
    if (!polygons.length) {
      unmatched.push(code);
      continue;
    }
    const judged = judgeOutline(d3, polygons);
    if (NO_OUTLINE_QUESTION.has(code)) Object.assign(judged, { keep: false, reason: 'not a country' });
    const [lon, lat] = d3.geoCentroid(judged.geometry);
    outlines.set(code, { code, ...judged, centre: [lon, lat] });
  }
  return { outlines, unmatched: unmatched.sort(), source: atlas, d3, d3Module, topojson, alpha2 };
}

/** The outline as an SVG document of OUTLINE_WIDTH x OUTLINE_HEIGHT: one flat fill, a darker edge, white ground. */
export function outlineSvg(d3, outline) {
  const projection = centredProjection(d3, outline.geometry).fitExtent(
    [[OUTLINE_MARGIN, OUTLINE_MARGIN], [OUTLINE_WIDTH - OUTLINE_MARGIN, OUTLINE_HEIGHT - OUTLINE_MARGIN]],
    outline.geometry);
  const d = d3.geoPath(projection).digits(1)(outline.geometry);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${OUTLINE_WIDTH}" height="${OUTLINE_HEIGHT}" ` +
    `viewBox="0 0 ${OUTLINE_WIDTH} ${OUTLINE_HEIGHT}">` +
    `<rect width="${OUTLINE_WIDTH}" height="${OUTLINE_HEIGHT}" fill="#FFFFFF"/>` +
    `<path d="${d}" fill="${FILL}" stroke="${EDGE}" stroke-width="${EDGE_WIDTH}" ` +
    'stroke-linejoin="round"/></svg>\n';
}

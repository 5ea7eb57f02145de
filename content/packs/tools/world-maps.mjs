// Locator maps for the world pack: a country in its region, filled in the highlight colour among its
// neighbours, from Natural Earth's boundaries at 1:50 million as the npm package world-atlas ships
// them (TopoJSON), projected and drawn with topojson-client and d3-geo.
//
// loadMaps() frames a map for every place of countries-list that has a boundary at that scale and
// says whether the map is asked (and if not, why); mapSvg() draws one map as an SVG of the picture's
// size.

import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';

import { runInWorkers } from './pool.mjs';
import {
  EARTH_RADIUS_KM, boundariesByPlace, judgeOutline, mergedGeometry, placeOfBoundary, polygonsOf, readPackage,
} from './world-outlines.mjs';

// The question-picture box of content/art/STYLE.md; a map fills it.
export const MAP_WIDTH = 460;
export const MAP_HEIGHT = 260;
const ATLAS_FILE = 'countries-50m.json';

// Sea, other land, the place asked about; coasts and borders as thin lines over them.
export const MAP_COLOURS = {
  sea: '#C9E9F0', land: '#E8E3D4', highlight: '#FF931A', border: '#FFFFFF', coast: '#5E8F96',
};
const LINE_WIDTH = 0.7;
// The place is drawn over the lines, its edge widened a little so that small islands show.
const HIGHLIGHT_EDGE = 1;
const RING_WIDTH = 3;

// Framing. The frame is centred on the place's own land (its drawn parts, as for the outlines) and
// at least MIN_FRAME_KM wide; that land spans at most MAX_SHARE of the frame's width and of its
// height. The frame then grows by GROWTH until at least MIN_IN_VIEW other places show at least
// IN_VIEW_PX each and other land covers at least MIN_OTHER_LAND of it, so that there is enough
// around the place to find it by (or the place itself covers SELF_EVIDENT of it: a large country is
// placed by its own shape). No frame is wider than MAX_FRAME_KM: a place whose land spans more than
// LARGE_SHARE of that is too large for a map, and one that needs a wider frame to have enough
// around it is too far from other land to be placed.
export const MIN_FRAME_KM = 1600;
export const MAX_SHARE = 0.5;
export const LARGE_SHARE = 0.85;
export const GROWTH = 1.4;
export const MAX_FRAME_KM = 12000;
export const MIN_IN_VIEW = 1;
export const IN_VIEW_PX = 150;
export const MIN_OTHER_LAND = 0.1;
export const SELF_EVIDENT = 0.05;
// A place that covers less than RING_BELOW_PX of its map is too small to see there: it gets a ring
// RING_GAP_PX clear of it, at least RING_MIN_RADIUS_PX in radius. A ring that also holds another
// place whole does not say which of the two is meant, and one wider than RING_WIDE_PX around less
// than RING_WIDE_LAND_PX of land that shows rings a stretch of sea (islands too scattered or too
// small): no map question then.
export const RING_BELOW_PX = 200;
export const RING_GAP_PX = 5;
export const RING_MIN_RADIUS_PX = 10;
export const RING_WIDE_PX = 24;
export const RING_WIDE_LAND_PX = 20;
// Drawn on the maps but no place of its own there (no map, no map question, no distractor): not a country.
const NO_MAP_QUESTION = new Set(['aq']);
// Points farther than this from the frame's centre (degrees of arc) are cut away before drawing.
const CLIP_ANGLE = 100;

/** The azimuthal equal-area projection of a frame onto the picture, cut to the picture's edges. */
export function frameProjection(d3, frame) {
  const pxPerKm = MAP_WIDTH / frame.width;
  // No resampling: at 1:50m the boundary points lie a few kilometres apart, too close for the line
  // between two of them to bend visibly on a frame 1600 km wide or more.
  return d3.geoAzimuthalEqualArea().rotate([-frame.centre[0], -frame.centre[1]]).clipAngle(CLIP_ANGLE).precision(0)
    .scale(EARTH_RADIUS_KM * pxPerKm)
    .translate([MAP_WIDTH / 2 - frame.offset[0] * pxPerKm, MAP_HEIGHT / 2 - frame.offset[1] * pxPerKm])
    .clipExtent([[0, 0], [MAP_WIDTH, MAP_HEIGHT]]);
}

/** Great-circle radius (radians) of a frame: from its centre to a corner. */
function frameRadius(frame) {
  const km = Math.hypot(frame.width / 2 + Math.abs(frame.offset[0]), frame.width / MAP_WIDTH * MAP_HEIGHT / 2 +
    Math.abs(frame.offset[1]));
  return 2 * Math.asin(Math.min(1, km / (2 * EARTH_RADIUS_KM)));
}

const RADIANS = Math.PI / 180;

/** The unit vector of a [longitude, latitude] point in degrees. */
function vector([lon, lat]) {
  const c = Math.cos(lat * RADIANS);
  return [c * Math.cos(lon * RADIANS), c * Math.sin(lon * RADIANS), Math.sin(lat * RADIANS)];
}

/** Great-circle angle (radians) between two unit vectors. */
function angle(a, b) {
  return Math.acos(Math.max(-1, Math.min(1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2])));
}

/**
 * A geometry with the centre (and its unit vector) and the great-circle radius (radians) of a circle
 * holding it.
 */
function located(d3, geometry) {
  const centroid = d3.geoCentroid(geometry);
  const at = vector(centroid);
  let nearest = 1;
  const visit = (c) => {
    if (typeof c[0] === 'number') {
      const v = vector(c);
      nearest = Math.min(nearest, at[0] * v[0] + at[1] * v[1] + at[2] * v[2]);
    } else {
      for (const x of c) visit(x);
    }
  };
  visit(geometry.coordinates);
  return { geometry, centroid, at, radius: Math.acos(Math.max(-1, nearest)) };
}

/** True when a located piece may show in the frame. */
function reaches(frame, piece) {
  return angle(piece.at, vector(frame.centre)) - piece.radius <= frameRadius(frame);
}

// Lines are cut into runs of this many points, so that a map projects only the runs near it.
const LINE_RUN = 64;

/**
 * The parts of a geometry each located, so that a map projects only those near it: the polygons of a
 * (multi)polygon, runs of at most LINE_RUN points of the lines of a (multi)line.
 */
function pieces(d3, geometry) {
  const single = geometry.type.replace(/^Multi/, '');
  const parts = geometry.type.startsWith('Multi') ? geometry.coordinates : [geometry.coordinates];
  if (single === 'Polygon') return parts.map((coordinates) => located(d3, { type: single, coordinates }));
  const runs = [];
  for (const line of parts) {
    for (let at = 0; at < line.length - 1; at += LINE_RUN - 1) {
      runs.push(located(d3, { type: single, coordinates: line.slice(at, at + LINE_RUN) }));
    }
  }
  return runs;
}

/** The pieces that may show in a frame, as one geometry. */
function near(frame, list) {
  const reach = frameRadius(frame);
  const centre = vector(frame.centre);
  const chosen = list.filter((p) => angle(p.at, centre) - p.radius <= reach);
  const type = list[0]?.geometry.type ?? 'Polygon';
  return { type: `Multi${type}`, coordinates: chosen.map((p) => p.geometry.coordinates) };
}

/** Area (px²) that each place near the frame covers in it, for the places covering any. */
function coverage(d3, frame, lands) {
  const path = d3.geoPath(frameProjection(d3, frame));
  const out = new Map();
  for (const land of lands) {
    if (!reaches(frame, land)) continue;
    const area = path.area(near(frame, land.pieces));
    if (area > 0) out.set(land.code, area);
  }
  return out;
}

/**
 * A place's land as frameMap() takes it: its geometry located, its polygons located one by one, and
 * its core (the parts an outline draws).
 */
export function landOf(d3, code, geometry) {
  const polygons = polygonsOf(d3, geometry);
  return {
    code, ...located(d3, geometry), pieces: polygons.map((polygon) => located(d3, polygon)),
    core: judgeOutline(d3, polygons).geometry,
  };
}

/**
 * Frames the map of `land` (see MIN_FRAME_KM) among `lands` (each made by landOf). Returns {frame:
 * {centre, offset, width}, covered: px² of the place, inView: [codes, nearest first], otherLand
 * (share of the frame), ring: {x, y, r} or null, keep, reason}.
 */
export function frameMap(d3, land, lands) {
  const centre = d3.geoCentroid(land.core);
  const base = d3.geoAzimuthalEqualArea().rotate([-centre[0], -centre[1]]).scale(EARTH_RADIUS_KM).translate([0, 0]);
  const [[x0, y0], [x1, y1]] = d3.geoPath(base).bounds(land.core);
  const offset = [(x0 + x1) / 2, (y0 + y1) / 2];
  const span = Math.max(x1 - x0, (y1 - y0) * (MAP_WIDTH / MAP_HEIGHT));
  let width = Math.min(MAX_FRAME_KM, Math.max(MIN_FRAME_KM, span / MAX_SHARE));
  let judged;
  for (;;) {
    const frame = { centre, offset, width };
    const areas = coverage(d3, frame, lands);
    const others = [...areas].filter(([code]) => code !== land.code);
    const inView = others.filter(([, a]) => a >= IN_VIEW_PX).sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1))
      .map(([code]) => code);
    const otherLand = others.reduce((sum, [, a]) => sum + a, 0) / (MAP_WIDTH * MAP_HEIGHT);
    const covered = areas.get(land.code) ?? 0;
    const placed = inView.length >= MIN_IN_VIEW &&
      (otherLand >= MIN_OTHER_LAND || covered >= SELF_EVIDENT * MAP_WIDTH * MAP_HEIGHT);
    judged = { frame, covered, inView, otherLand, placed };
    if (placed || width * GROWTH > MAX_FRAME_KM) break;
    width *= GROWTH;
  }
  // The places in view, nearest first: by the distance from the middle of the map (where the place
  // is) to the box of what shows of them.
  const path = d3.geoPath(frameProjection(d3, judged.frame));
  const byCode = new Map(lands.map((l) => [l.code, l]));
  const gap = new Map(judged.inView.map((code) => {
    const [[a, b], [c, d]] = path.bounds(near(judged.frame, byCode.get(code).pieces));
    const [x, y] = [MAP_WIDTH / 2, MAP_HEIGHT / 2];
    return [code, Math.hypot(Math.max(0, a - x, x - c), Math.max(0, b - y, y - d))];
  }));
  judged.inView.sort((x, y) => gap.get(x) - gap.get(y));
  let reason = '';
  let ring = null;
  if (span > LARGE_SHARE * MAX_FRAME_KM) {
    reason = `too large for a map (its land spans ${Math.round(span)} km, over ${100 * LARGE_SHARE} % of ${MAX_FRAME_KM} km)`;
  } else if (!judged.placed) {
    reason = `too far from other land to be placed (${judged.inView.length} places and ` +
      `${(100 * judged.otherLand).toFixed(0)} % other land in a frame ${Math.round(judged.frame.width)} km wide)`;
  } else if (judged.covered < RING_BELOW_PX) {
    const [[a, b], [c, d]] = path.bounds(land.geometry);
    ring = { x: (a + c) / 2, y: (b + d) / 2, r: Math.max(RING_MIN_RADIUS_PX, Math.hypot(c - a, d - b) / 2 + RING_GAP_PX) };
    // Held: what shows of the other place lies wholly inside the ring.
    const held = lands.filter((other) => other.code !== land.code && reaches(judged.frame, other)).filter((other) => {
      const [[p, q], [r, t]] = path.bounds(near(judged.frame, other.pieces));
      const fromCentre = Math.hypot((p + r) / 2 - ring.x, (q + t) / 2 - ring.y);
      return Number.isFinite(p) && fromCentre + Math.hypot(r - p, t - q) / 2 <= ring.r;
    }).map((other) => other.code);
    if (ring.r > RING_WIDE_PX && judged.covered < RING_WIDE_LAND_PX) {
      reason = `a ring of sea (a ring of ${Math.round(ring.r)} px around ${judged.covered.toFixed(0)} px² of land, ` +
        `under ${RING_WIDE_LAND_PX} px²)`;
    } else if (held.length) {
      reason = `its ring would also hold ${held.join(', ')}`;
    }
  }
  return { ...judged, ring, keep: !reason, reason };
}

/**
 * Reads the boundaries at 1:50m, matches them to `places` (the Map of world-facts.mjs) and frames a
 * map for each, `jobs` at once in worker threads. Returns {maps: Map code -> {code, geometry, centroid, neighbours: [codes sharing a
 * border], frame, ring, inView, keep, reason, ...}, source: {version, licence}, world} where `world`
 * holds what every map draws (mapSvg).
 */
export async function loadMaps(modulesDir, places, { d3, d3Module, topojson, alpha2 }, { jobs = availableParallelism() } = {}) {
  const atlas = readPackage(modulesDir, 'world-atlas');
  const topology = JSON.parse(readFileSync(join(modulesDir, 'world-atlas', ATLAS_FILE), 'utf8'));
  const geometries = topology.objects.countries.geometries;
  const { byCode } = boundariesByPlace(topology, alpha2, places);

  // Boundaries of one place are one land; a boundary of no place is a land of its own name.
  const keyOf = geometries.map((g) => placeOfBoundary(g, alpha2, places) || `(${g.properties?.name ?? ''})`);
  const lands = byCode.map(([code, parts]) => landOf(d3, code, mergedGeometry(topojson, topology, parts)));
  const neighbours = new Map(lands.map((l) => [l.code, new Set()]));
  for (const [i, list] of topojson.neighbors(geometries).entries()) {
    for (const j of list) {
      if (keyOf[i] !== keyOf[j] && neighbours.has(keyOf[i]) && neighbours.has(keyOf[j])) neighbours.get(keyOf[i]).add(keyOf[j]);
    }
  }

  const framed = lands.filter((land) => !NO_MAP_QUESTION.has(land.code));
  const frames = await runInWorkers({ module: new URL('./map-tasks.mjs', import.meta.url), setup: 'setupFraming' },
    { d3Module, lands }, framed.map((land) => land.code), { jobs });
  const maps = new Map();
  for (const [i, land] of framed.entries()) {
    maps.set(land.code, {
      code: land.code, geometry: land.geometry, centroid: land.centroid, neighbours: [...neighbours.get(land.code)].sort(),
      ...frames[i],
    });
  }
  const key = new Map(geometries.map((g, i) => [g, keyOf[i]]));
  const world = {
    // Land as the boundaries each apart: one path of them all fills without seams.
    land: geometries.flatMap((g) => pieces(d3, topojson.feature(topology, g).geometry)),
    borders: pieces(d3, topojson.mesh(topology, topology.objects.countries, (a, b) => a !== b && key.get(a) !== key.get(b))),
    coast: pieces(d3, topojson.mesh(topology, topology.objects.countries, (a, b) => a === b)),
  };
  return { maps, source: atlas, world };
}

/**
 * The map of one place as an SVG document of MAP_WIDTH x MAP_HEIGHT: sea, land, borders and coasts
 * as thin lines, and over them the place in the highlight colour (ringed when small).
 */
export function mapSvg(d3, world, map) {
  const path = d3.geoPath(frameProjection(d3, map.frame)).digits(1);
  const c = MAP_COLOURS;
  const ring = map.ring ? `<circle cx="${map.ring.x.toFixed(1)}" cy="${map.ring.y.toFixed(1)}" ` +
    `r="${map.ring.r.toFixed(1)}" fill="none" stroke="${c.highlight}" stroke-width="${RING_WIDTH}"/>` : '';
  const line = (d, colour) => (d ? `<path d="${d}" fill="none" stroke="${colour}" stroke-width="${LINE_WIDTH}" ` +
    'stroke-linejoin="round" stroke-linecap="round"/>' : '');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${MAP_WIDTH}" height="${MAP_HEIGHT}" ` +
    `viewBox="0 0 ${MAP_WIDTH} ${MAP_HEIGHT}">` +
    `<rect width="${MAP_WIDTH}" height="${MAP_HEIGHT}" fill="${c.sea}"/>` +
    `<path d="${path(near(map.frame, world.land)) ?? ''}" fill="${c.land}"/>` +
    line(path(near(map.frame, world.borders)), c.border) + line(path(near(map.frame, world.coast)), c.coast) +
    `<path d="${path(map.geometry) ?? ''}" fill="${c.highlight}" stroke="${c.highlight}" ` +
    `stroke-width="${HIGHLIGHT_EDGE}" stroke-linejoin="round"/>` + ring + '</svg>\n';
}

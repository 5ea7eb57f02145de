// US state outlines for the world pack, from the U.S. Census Bureau's cartographic boundaries as the
// npm package us-atlas ships them (TopoJSON, 1:10 million), drawn like the country outlines.
//
// loadStates() gives the 50 states and the District of Columbia, each with its census region, its
// land area, the parts that are drawn and whether its outline is asked (and if not, why).

import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { judgeOutline, polygonsOf, readPackage } from './world-outlines.mjs';

const ATLAS_FILE = 'states-10m.json';

// The 50 states and the District of Columbia by FIPS code: postal code and census region. The
// other boundaries of the file (Puerto Rico, Guam, ...) are territories, not states.
export const STATES = {
  '09': ['ct', 'Northeast'], '23': ['me', 'Northeast'], '25': ['ma', 'Northeast'], '33': ['nh', 'Northeast'],
  '44': ['ri', 'Northeast'], '50': ['vt', 'Northeast'], '34': ['nj', 'Northeast'], '36': ['ny', 'Northeast'],
  '42': ['pa', 'Northeast'],
  '17': ['il', 'Midwest'], '18': ['in', 'Midwest'], '26': ['mi', 'Midwest'], '39': ['oh', 'Midwest'], '55': ['wi', 'Midwest'],
  '19': ['ia', 'Midwest'], '20': ['ks', 'Midwest'], '27': ['mn', 'Midwest'], '29': ['mo', 'Midwest'], '31': ['ne', 'Midwest'],
  '38': ['nd', 'Midwest'], '46': ['sd', 'Midwest'],
  '10': ['de', 'South'], '11': ['dc', 'South'], '12': ['fl', 'South'], '13': ['ga', 'South'], '24': ['md', 'South'],
  '37': ['nc', 'South'], '45': ['sc', 'South'], '51': ['va', 'South'], '54': ['wv', 'South'], '01': ['al', 'South'],
  '21': ['ky', 'South'], '28': ['ms', 'South'], '47': ['tn', 'South'], '05': ['ar', 'South'], '22': ['la', 'South'],
  '40': ['ok', 'South'], '48': ['tx', 'South'],
  '04': ['az', 'West'], '08': ['co', 'West'], '16': ['id', 'West'], '30': ['mt', 'West'], '32': ['nv', 'West'],
  '35': ['nm', 'West'], '49': ['ut', 'West'], '56': ['wy', 'West'], '02': ['ak', 'West'], '06': ['ca', 'West'],
  '15': ['hi', 'West'], '41': ['or', 'West'], '53': ['wa', 'West'],
};

// A state's shape is known from the map of the country however few its corners (Colorado is a
// rectangle), so the outlines' rule against dots does not apply; the others do (a state drawn
// without half its land is not its shape).
const STATE_MIN_VERTICES = 4;

/**
 * Reads the state boundaries. Returns {states: Map postal code -> {code, fips, name, region, outline:
 * {geometry, area, keep, reason, ...}}, source: {version, licence}}; throws when a state of STATES is
 * missing from the data or has no area.
 */
export function loadStates(modulesDir, { d3, topojson }) {
  const atlas = readPackage(modulesDir, 'us-atlas');
  const topology = JSON.parse(readFileSync(join(modulesDir, 'us-atlas', ATLAS_FILE), 'utf8'));
  const byFips = new Map(topology.objects.states.geometries.map((g) => [g.id, g]));
  const states = new Map();
  for (const [fips, [code, region]] of Object.entries(STATES).sort(([, a], [, b]) => (a[0] < b[0] ? -1 : 1))) {
    const geometry = byFips.get(fips);
    const name = geometry?.properties?.name;
    if (!name) throw new Error(`us-atlas ${atlas.version} has no state of FIPS code ${fips} (${code})`);
    const polygons = polygonsOf(d3, topojson.feature(topology, geometry).geometry);
    if (!polygons.length) throw new Error(`us-atlas ${atlas.version}: ${name} has no area`);
    const outline = judgeOutline(d3, polygons, { minVertices: STATE_MIN_VERTICES });
    states.set(code, { code, fips, name, region, outline });
  }
  return { states, source: atlas };
}

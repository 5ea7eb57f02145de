// Tasks of runInWorkers (pool.mjs) for the maps: framing one (frameMap) and drawing one
// (drawPicture). Each `setup` takes what every item needs, once per worker thread.

import { drawPicture } from './pictures.mjs';
import { frameMap } from './world-maps.mjs';

/** {d3Module, lands} -> (code -> the frame of that land, see frameMap). */
export async function setupFraming({ d3Module, lands }) {
  const d3 = await import(d3Module);
  const byCode = new Map(lands.map((land) => [land.code, land]));
  return (code) => frameMap(d3, byCode.get(code), lands);
}

/** {d3Module, world} -> (picture source -> the SVG to render, see drawPicture). */
export async function setupDrawing({ d3Module, world }) {
  const d3 = await import(d3Module);
  return (source) => drawPicture(d3, world, source);
}

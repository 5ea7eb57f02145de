// Rendering the pack's pictures: each drawn as SVG (or taken from an SVG file) and rendered to PNG by
// rsvg-convert. Worker threads draw the pictures (map-tasks.mjs); each is handed, as soon as it is
// drawn, to a renderer process of its own (picture-renderer.mjs) that runs several rsvg-convert at
// once: starting a program from this process, which holds the boundaries of the whole world, would
// cost several milliseconds each.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { runInWorkers } from './pool.mjs';
import { mapSvg } from './world-maps.mjs';
import { outlineSvg } from './world-outlines.mjs';

export { renderSvg } from './render-svg.mjs';

const RENDERER = fileURLToPath(new URL('./picture-renderer.mjs', import.meta.url));
const DRAWING = { module: new URL('./map-tasks.mjs', import.meta.url), setup: 'setupDrawing' };

/**
 * What a picture question's picture is drawn from: {file} (an SVG file), {outline} (a GeoJSON
 * geometry) or {map: {frame, ring, geometry}} (see world-maps.mjs).
 */
export function pictureSource(facts, question) {
  if (question.kind === 'state') return { outline: facts.states.get(question.state).outline.geometry };
  const place = facts.places.get(question.code);
  if (question.kind === 'flag') return { file: place.flagSvg };
  if (question.kind === 'map') {
    const { frame, ring, geometry } = place.map;
    return { map: { frame, ring, geometry } };
  }
  return { outline: place.outline.geometry };
}

/** The SVG to render for a picture source: {file} or {text}. `world` is what every map draws. */
export function drawPicture(d3, world, source) {
  if (source.file) return { file: source.file };
  if (source.map) return { text: mapSvg(d3, world, source.map) };
  return { text: outlineSvg(d3, { geometry: source.outline }) };
}

/**
 * Renders `pictures` ([{source, size, png}]), drawing and rendering at most `jobs` at once; `d3Module`
 * is the file URL of d3-geo and `world` what every map draws. Resolves when every PNG is written;
 * rejects with the first failure once the renderer has stopped.
 */
export async function renderPictures(pictures, { rsvgConvert, jobs, d3Module, world }) {
  if (!pictures.length) return;
  const renderer = spawn(process.execPath, [RENDERER, rsvgConvert, String(jobs)], { stdio: ['pipe', 'pipe', 'inherit'] });
  let failure = null;
  let done = 0;
  const stopped = new Promise((resolvePromise) => {
    renderer.on('error', (err) => { failure ??= new Error(`cannot start the picture renderer: ${err.message}`); });
    renderer.on('close', (code) => {
      if (!failure && (code !== 0 || done !== pictures.length)) {
        failure = new Error(`the picture renderer stopped (exit ${code}) after ${done} of ${pictures.length} pictures`);
      }
      resolvePromise();
    });
  });
  createInterface({ input: renderer.stdout, crlfDelay: Infinity }).on('line', (line) => {
    const { error } = JSON.parse(line);
    done += 1;
    if (error && !failure) failure = new Error(error);
  });
  renderer.stdin.on('error', () => {}); // a renderer that stops early is reported by its status

  try {
    await runInWorkers(DRAWING, { d3Module, world }, pictures.map((p) => p.source), {
      jobs,
      onResult: (svg, i) => {
        if (failure) throw failure;
        const { size, png } = pictures[i];
        renderer.stdin.write(`${JSON.stringify({ ...svg, width: size.width, height: size.height, png })}\n`);
      },
    });
  } catch (err) {
    failure ??= new Error(`cannot draw the pictures: ${err.message}`);
  }
  renderer.stdin.end();
  await stopped;
  if (failure) throw failure;
}

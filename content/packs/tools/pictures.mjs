// Rendering the pack's pictures: each drawn as SVG (or taken from an SVG file) and rendered to PNG by
// rsvg-convert. The pictures are drawn here, one after the other, and handed to a renderer process
// of their own (picture-renderer.mjs) as they are drawn, which runs several rsvg-convert at once.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { mapSvg } from './world-maps.mjs';
import { outlineSvg } from './world-outlines.mjs';

export { renderSvg } from './render-svg.mjs';

const RENDERER = fileURLToPath(new URL('./picture-renderer.mjs', import.meta.url));

/**
 * What a picture question's picture is drawn from: {file} (an SVG file), {outline} (a GeoJSON
 * geometry) or {map: {frame, ring, geometry}} (see world-maps.mjs).
 */
export function pictureSource(facts, question) {
  if (question.kind === 'state') return { outline: facts.states.get(question.state).outline.geometry };
  const place = facts.places.get(question.code);
  if (question.kind === 'flag') return { file: place.flagSvg };
  if (question.kind === 'map') return { map: place.map };
  return { outline: place.outline.geometry };
}

/** The SVG to render for a picture source: {file} or {text}. `world` is what every map draws. */
export function drawPicture(d3, world, source) {
  if (source.file) return { file: source.file };
  if (source.map) return { text: mapSvg(d3, world, source.map) };
  return { text: outlineSvg(d3, { geometry: source.outline }) };
}

/**
 * Renders `pictures` ([{source, size, png}]), at most `jobs` at once. Resolves when every PNG is
 * written; rejects with the first failure once the renderer has stopped.
 */
export function renderPictures(pictures, { rsvgConvert, jobs, d3, world }) {
  return new Promise((resolvePromise, reject) => {
    const renderer = spawn(process.execPath, [RENDERER, rsvgConvert, String(jobs)], { stdio: ['pipe', 'pipe', 'inherit'] });
    let failure = null;
    let done = 0;
    renderer.on('error', (err) => { failure ??= new Error(`cannot start the picture renderer: ${err.message}`); });
    createInterface({ input: renderer.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const { error } = JSON.parse(line);
      done += 1;
      if (error && !failure) {
        failure = new Error(error);
        renderer.stdin.end();
      }
    });
    renderer.on('close', (code) => {
      if (!failure && (code !== 0 || done !== pictures.length)) {
        failure = new Error(`the picture renderer stopped (exit ${code}) after ${done} of ${pictures.length} pictures`);
      }
      if (failure) reject(failure);
      else resolvePromise();
    });
    renderer.stdin.on('error', () => {}); // a renderer that stops early is reported by its status

    // Drawing a map takes a while: hand each picture over as soon as it is drawn, yielding between
    // pictures so that the renderer's answers are read meanwhile.
    let next = 0;
    const feed = () => {
      if (failure || renderer.stdin.destroyed) return;
      if (next >= pictures.length) {
        renderer.stdin.end();
        return;
      }
      const { source, size, png } = pictures[next++];
      try {
        const svg = drawPicture(d3, world, source);
        renderer.stdin.write(`${JSON.stringify({ ...svg, width: size.width, height: size.height, png })}\n`);
      } catch (err) {
        failure ??= new Error(`cannot draw ${png}: ${err.message}`);
        renderer.stdin.end();
        return;
      }
      setImmediate(feed);
    };
    feed();
  });
}

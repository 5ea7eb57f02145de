// A cache of rendered pictures, so that a build draws and renders only the pictures that changed.
//
// A picture's key is a SHA-256 of the recipe (the text of the modules that draw and render pictures,
// the version of every npm package installed, which holds the data each map draws around its place,
// and rsvg-convert's version), the picture's size and what it is drawn from (the bytes of its SVG
// file, or its outline or map data). The cache directory holds KEY.png files and nothing
// else of ours; each build removes the entries it did not use, and files of other names are left
// alone.

import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';

const DRAWING_MODULES = ['pictures.mjs', 'render-svg.mjs', 'picture-renderer.mjs', 'pool.mjs', 'pool-worker.mjs',
  'map-tasks.mjs', 'world-maps.mjs', 'world-outlines.mjs'];
const ENTRY = /^[0-9a-f]{64}\.png(\.partial-\d+)?$/;

/** The recipe every key starts from, with the packages of `modulesDir` (a node_modules directory). */
export function recipeOf(rsvgConvert, modulesDir) {
  const hash = createHash('sha256');
  for (const name of DRAWING_MODULES) hash.update(`${name}\n`).update(readFileSync(new URL(`./${name}`, import.meta.url)));
  for (const name of readdirSync(modulesDir).filter((n) => !n.startsWith('.')).sort()) {
    let version = '';
    try {
      version = JSON.parse(readFileSync(join(modulesDir, name, 'package.json'), 'utf8')).version;
    } catch {
      // not a package (npm's own files): no version
    }
    hash.update(`${name}@${version}\n`);
  }
  const renderer = spawnSync(rsvgConvert, ['--version'], { encoding: 'utf8' });
  hash.update(renderer.stdout ?? '');
  return hash.digest('hex');
}

/** The key of a picture ({source, size}) under a recipe. */
export function pictureKey(recipe, { source, size }) {
  const hash = createHash('sha256').update(`${recipe}\n${size.width}x${size.height}\n`);
  if (source.file) hash.update('file\n').update(readFileSync(source.file));
  else hash.update(JSON.stringify(source));
  return hash.digest('hex');
}

/**
 * Copies the cached pictures of `pictures` ([{source, size, png}]) to their `png` paths. Returns
 * {missing: the pictures to render, each with its `key`; taken: the keys of those copied}.
 */
export function takeFromCache(dir, recipe, pictures) {
  mkdirSync(dir, { recursive: true });
  const held = new Set(readdirSync(dir));
  const missing = [];
  const taken = [];
  for (const picture of pictures) {
    const key = pictureKey(recipe, picture);
    if (held.has(`${key}.png`)) {
      copyFileSync(join(dir, `${key}.png`), picture.png);
      taken.push(key);
    } else {
      missing.push({ ...picture, key });
    }
  }
  return { missing, taken };
}

/**
 * Stores the rendered pictures `rendered` (each with its `key`) in the cache, each whole or not at
 * all, and removes every entry that neither they nor `kept` (keys) name.
 */
export function storeInCache(dir, rendered, kept) {
  for (const { png, key } of rendered) {
    const partial = join(dir, `${key}.png.partial-${process.pid}`);
    copyFileSync(png, partial);
    renameSync(partial, join(dir, `${key}.png`));
  }
  const used = new Set([...rendered.map((p) => p.key), ...kept].map((key) => `${key}.png`));
  for (const name of readdirSync(dir)) {
    if (ENTRY.test(name) && !used.has(name)) rmSync(join(dir, name), { force: true });
  }
}

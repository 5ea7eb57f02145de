// What the game's screen shows in a state dump, as the ITEM arguments of the bare references
// (bare_start, bare_window), each followed by a NUL byte:
//   - every picture a sprite holds (once each, sorted),
//   - the pages of every bitmap font a label uses (read from the .fnt file under CONTENT_DIR),
//   - `--text FAMILY PIXEL_SIZE R,G,B,OPACITY LINE` for each line of every system label the
//     renderer draws (it and its ancestors visible, its opacity above 0).
//   node bench/engine/shown.mjs DUMP CONTENT_DIR
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const [dumpPath, content] = process.argv.slice(2);
if (!dumpPath || !content) {
  process.stderr.write('usage: node shown.mjs DUMP CONTENT_DIR\n');
  process.exit(2);
}
let dump;
try {
  dump = JSON.parse(readFileSync(dumpPath, 'utf8'));
} catch (e) {
  process.stderr.write(`shown.mjs: ${dumpPath}: ${e.message}\n`);
  process.exit(1);
}

const pictures = new Set(), fonts = new Set(), texts = [];
const walk = (node, shown) => {
  shown = shown && node.visible !== false;
  if (node.kind === 'sprite' && node.picture) pictures.add(node.picture);
  if (node.kind === 'bitmap_label' && node.font) fonts.add(node.font);
  if (node.kind === 'system_label' && shown && node.opacity > 0) {
    const [r, g, b] = node.color;
    for (const line of node.lines ?? [])
      if (line !== '') texts.push(['--text', node.font, String(node.pixel_size), `${r},${g},${b},${node.opacity}`, line]);
  }
  for (const child of node.children ?? []) walk(child, shown);
};
walk(dump.scene, true);

const items = [...pictures].sort();
for (const fnt of [...fonts].sort()) {
  const pages = [...readFileSync(join(content, fnt), 'utf8').matchAll(/^page .*file="([^"]*)"/gm)];
  for (const [, page] of pages) items.push(join(dirname(fnt), page));
}
for (const t of texts) items.push(...t);
process.stdout.write(items.map((s) => `${s}\0`).join(''));

// Rendering one SVG to PNG with rsvg-convert.

import { spawn } from 'node:child_process';
import { basename } from 'node:path';

/**
 * Renders an SVG, the file `svg.file` or the text `svg.text`, to a PNG of `size` on white with
 * rsvg-convert.
 */
export function renderSvg(rsvgConvert, svg, size, png) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(rsvgConvert, ['--width', String(size.width), '--height', String(size.height),
      '--background-color', 'white', '--format', 'png', '--output', png, ...(svg.file ? [svg.file] : [])],
    { stdio: [svg.file ? 'ignore' : 'pipe', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', (err) => reject(new Error(`cannot run ${rsvgConvert}: ${err.message}`)));
    child.on('close', (code) => {
      if (code === 0) resolvePromise();
      else reject(new Error(`rsvg-convert failed on ${svg.file ? basename(svg.file) : basename(png)}: ` +
        `${stderr.trim().split('\n')[0] || `exit ${code}`}`));
    });
    if (!svg.file) {
      child.stdin.on('error', () => {}); // a renderer that exits early is reported by its status
      child.stdin.end(svg.text);
    }
  });
}

// Work shared out among worker threads: drawing maps and framing them take tens of milliseconds each,
// hundreds of times, and the machine has cores to spare.
//
// runInWorkers({module, setup}, shared, items, options) loads `module` (a file URL) in each of `jobs`
// workers, calls its export named `setup` with `shared` once there to get a function, and applies
// that function to every item, in no particular order. Results come back in the order of `items`.
// `shared` goes to the workers as one JSON text, which copies far faster than the object itself
// (a world of boundary points); with one job everything runs here, without workers.

import { Worker } from 'node:worker_threads';

const ENTRY = new URL('./pool-worker.mjs', import.meta.url);

/**
 * Applies the task to every item in `jobs` worker threads; `onResult(result, index)` is called as each
 * result arrives. Resolves to the results in item order; rejects with the first failure once every
 * worker has stopped.
 */
export async function runInWorkers({ module, setup }, shared, items, { jobs, onResult = () => {} }) {
  const results = new Array(items.length);
  if (!items.length) return results;
  const count = Math.max(1, Math.min(jobs, items.length));
  if (count === 1) {
    const work = await (await import(String(module)))[setup](shared);
    for (const [index, item] of items.entries()) {
      results[index] = await work(item);
      onResult(results[index], index);
    }
    return results;
  }
  const data = { module: String(module), setup, shared: JSON.stringify(shared) };
  const workers = Array.from({ length: count }, () => new Worker(ENTRY, { workerData: data }));
  let next = 0;
  let answered = 0;
  let failure = null;
  const drive = (worker) => new Promise((done) => {
    const give = () => {
      if (failure || next >= items.length) {
        done();
        return;
      }
      const index = next++;
      worker.postMessage({ index, item: items[index] });
    };
    worker.on('message', ({ index, result, error }) => {
      if (error !== undefined) {
        failure ??= new Error(error);
      } else {
        answered += 1;
        results[index] = result;
        try {
          onResult(result, index);
        } catch (err) {
          failure ??= err;
        }
      }
      give();
    });
    worker.on('error', (err) => {
      failure ??= err;
      done();
    });
    worker.on('exit', () => done());
    give();
  });
  try {
    await Promise.all(workers.map(drive));
  } finally {
    await Promise.all(workers.map((w) => w.terminate()));
  }
  if (!failure && answered < items.length) failure = new Error(`a worker stopped with ${items.length - answered} items undone`);
  if (failure) throw failure;
  return results;
}

// A worker thread of runInWorkers (pool.mjs): sets up its task once, then answers each item it is
// sent with {index, result} or {index, error}.

import { parentPort, workerData } from 'node:worker_threads';

const task = await import(workerData.module);
const work = await task[workerData.setup](JSON.parse(workerData.shared));

parentPort.on('message', async ({ index, item }) => {
  try {
    parentPort.postMessage({ index, result: await work(item) });
  } catch (err) {
    parentPort.postMessage({ index, error: err.message });
  }
});

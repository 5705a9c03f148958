// Start-up benchmark: the application against a floor program (a bare Qt
// WebEngine window), started alternately under Xvfb. For each it prints the
// median time from exec to the page's load event and the proportional set size
// summed over the whole process tree after 10 s idle, then the ratios, and the
// size of the interface as shipped.
//   node --experimental-websocket bench/startup/run.mjs [runs]
import { floorPath, loadEventMs, median, prepare, printSizes, refuseInvalid, shippedSizes, treePssKb, build } from './measure.mjs';
import { join } from 'node:path';

const { App, makeUser, startXvfb, sleep, waitFor } = await prepare(['corvane', 'corvane_floor']);

const runs = Number(process.argv[2] ?? 5);
const targets = {
  app: { path: join(build, 'Corvane'), prefix: 'app://' },
  floor: { path: floorPath, prefix: 'floor://' },
};

const xvfb = await startXvfb();
const results = { app: { ms: [], pss: [] }, floor: { ms: [], pss: [] } };
try {
  for (let i = 0; i < runs; i++) {
    for (const [name, t] of Object.entries(targets)) {
      const user = makeUser();
      const app = await App.launch(user, xvfb.display, [], { path: t.path, pageUrlPrefix: t.prefix });
      try {
        results[name].ms.push(await loadEventMs(app, waitFor));
        await sleep(10000);
        results[name].pss.push(treePssKb(app.proc.pid));
      } finally {
        await app.stop();
        user.cleanup();
      }
    }
  }
} finally {
  xvfb.stop();
}

const line = (name) =>
  `${name.padEnd(6)} load ${median(results[name].ms).toFixed(0).padStart(5)} ms   PSS ${(median(results[name].pss) / 1024).toFixed(1).padStart(6)} MB`;
console.log(`runs: ${runs} each, medians`);
console.log(line('app'));
console.log(line('floor'));
refuseInvalid({ app: results.app.ms, floor: results.floor.ms });
console.log(
  `ratio  load ${(median(results.app.ms) / median(results.floor.ms)).toFixed(2)}      PSS ${(median(results.app.pss) / median(results.floor.pss)).toFixed(2)}   (targets: at most 1.30 each)`,
);
printSizes(shippedSizes());

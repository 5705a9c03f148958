// Frame benchmark: cold start of the whole application to the first painted
// frame that shows the sidebar (an element with the class sidebar-surface,
// then two animation frames), against the floor of bench/startup (a bare Qt
// WebEngine window) to the first painted frame that shows its page, started
// alternately under Xvfb in one run. The application's user is onboarded
// beforehand, so the page opens on the frame rather than the first-run wizard.
//   node --experimental-websocket bench/frame/run.mjs [runs]
import { join } from 'node:path';
import { build, floorPath, median, paintedMs, prepare, printSizes, refuseInvalid, shippedSizes } from '../startup/measure.mjs';

const harness = await prepare(['corvane', 'corvane_floor']);
const { App, makeUser, startXvfb, waitFor } = harness;

const runs = Number(process.argv[2] ?? 5);
const targets = {
  app: { path: join(build, 'Corvane'), prefix: 'app://', marker: '.sidebar-surface', prepareUser: harness.onboardUser },
  floor: { path: floorPath, prefix: 'floor://', marker: 'p' },
};

const xvfb = await startXvfb();
const ms = { app: [], floor: [] };
try {
  for (let i = 0; i < runs; i++) {
    for (const [name, t] of Object.entries(targets)) {
      const user = makeUser();
      try {
        await t.prepareUser?.(user, xvfb.display);
        const app = await App.launch(user, xvfb.display, [], { path: t.path, pageUrlPrefix: t.prefix, early: true });
        try {
          ms[name].push(await paintedMs(app, t.marker, waitFor));
        } finally {
          await app.stop();
        }
      } finally {
        user.cleanup();
      }
    }
  }
} finally {
  xvfb.stop();
}

console.log(`runs: ${runs} each, medians; from exec to the first painted frame with the marker`);
console.log(`app    ${median(ms.app).toFixed(0).padStart(5)} ms   (.sidebar-surface)`);
console.log(`floor  ${median(ms.floor).toFixed(0).padStart(5)} ms   (its page)`);
refuseInvalid(ms);
console.log(`ratio  ${(median(ms.app) / median(ms.floor)).toFixed(2)}   (target: at most 1.30)`);
printSizes(shippedSizes());

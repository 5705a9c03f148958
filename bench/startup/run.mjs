// Start-up, idle and memory benchmark of the whole application against a floor
// program (a bare Qt WebEngine window), under Xvfb, with the fake daemon
// serving on 127.0.0.1:7777 and its event stream flowing for the whole run.
// Every figure is read from /proc for the whole process tree, with the
// DevTools connection closed while it is measured.
//   1. Cold start, the application (an onboarded user) and the floor started
//      alternately: the median time from exec to the first painted frame of
//      Home showing the node serving (the floor: its page), and the
//      proportional set size 10 s later; the ratios application/floor.
//   2. Idle: CPU time over 60 s as a share of one core, with the window hidden
//      (--minimized), shown on Home, and on Chat while an answer streams; the
//      floor's shown window beside.
//   3. The size of the interface as shipped.
//   4. With --soak[=minutes] (10 by default): the window on Activity for that
//      long, garbage collected over DevTools at both ends; the growth of the
//      tree's proportional set size and of its private memory.
// Needs 127.0.0.1:7777 free (e.g. a network namespace of its own).
//   node --experimental-websocket bench/startup/run.mjs [runs] [--soak[=minutes]] [--only=start,idle,size,soak]
import { join } from 'node:path';
import { chatEvents, startEventTraffic, startFakeDaemon } from '../../ui/tests/e2e/fake-daemon.mjs';
import { benchAnswer, deltas } from '../chat/answer.mjs';
import {
  build,
  cpuShare,
  floorPath,
  loadAverage,
  median,
  paintedMs,
  prepare,
  printSizes,
  refuseInvalid,
  shippedSizes,
  treeMemoryKb,
} from './measure.mjs';

const harness = await prepare(['corvane', 'corvane_floor']);
const { App, configureDaemon, makeUser, sleep, startXvfb, waitFor } = harness;

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'));
const runs = Number(process.argv.slice(2).find((a) => !a.startsWith('--')) ?? 5);
const soakFlag = flags.find((f) => f === '--soak' || f.startsWith('--soak='));
const soakMinutes = soakFlag ? Number(soakFlag.split('=')[1] ?? 10) : 0;
const only = flags.find((f) => f.startsWith('--only='))?.slice('--only='.length).split(',');
const phase = (name) => (only ? only.includes(name) : name !== 'soak' || soakMinutes > 0);

const idleSeconds = 60;
// Launch work (the first polls, the engine's own start-up tasks) dies down before CPU is counted.
const settleMs = 10_000;
const serving = { test: "document.querySelector('main h1')?.textContent === 'Serving'", what: 'Home showing the node serving' };
const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;
const pct = (share) => `${(share * 100).toFixed(2)} %`;
const load = () => `load average ${loadAverage().join(' ')}`;

const daemon = await startFakeDaemon({ port: 7777 });
daemon.data.models = { models: [{ id: 'm1', state: 'ready', loaded: true, default: true, pinned: false, origin: 'user' }] };
const traffic = startEventTraffic(daemon);
const xvfb = await startXvfb();

// A user whose daemon is the fake one, past the first-run wizard.
async function servedUser() {
  const user = makeUser();
  configureDaemon(user, daemon.token);
  await harness.onboardUser(user, xvfb.display);
  return user;
}

// Closes the measuring connection: DevTools stays detached while /proc is read.
const detach = (app) => app.ws.close();

const navigate = (app, screen) =>
  app.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: ${JSON.stringify(screen)} }))`);

async function withApp(user, args, options, body) {
  const app = await App.launch(user, xvfb.display, args, options);
  try {
    return await body(app);
  } finally {
    await app.stop();
  }
}

async function idleShare(app) {
  detach(app);
  await sleep(settleMs);
  return cpuShare(app.proc.pid, idleSeconds, sleep);
}

async function startPhase() {
  const targets = {
    app: { path: join(build, 'Corvane'), prefix: 'app://', marker: serving, user: servedUser },
    floor: { path: floorPath, prefix: 'floor://', marker: 'p', user: async () => makeUser() },
  };
  const results = { app: { ms: [], pss: [], private: [] }, floor: { ms: [], pss: [], private: [] } };
  for (let i = 0; i < runs; i++) {
    for (const [name, t] of Object.entries(targets)) {
      const user = await t.user();
      try {
        await withApp(user, [], { path: t.path, pageUrlPrefix: t.prefix, early: true }, async (app) => {
          results[name].ms.push(await paintedMs(app, t.marker, waitFor));
          detach(app);
          await sleep(10000);
          const memory = treeMemoryKb(app.proc.pid);
          results[name].pss.push(memory.pss);
          results[name].private.push(memory.private);
        });
      } finally {
        user.cleanup();
      }
    }
  }
  const line = (name, what) =>
    `${name.padEnd(6)} ${median(results[name].ms).toFixed(0).padStart(5)} ms   PSS ${mb(median(results[name].pss)).padStart(8)}   private ${mb(median(results[name].private)).padStart(8)}   (${what})`;
  console.log(`cold start: ${runs} runs each, medians; exec to the first painted frame, memory of the tree 10 s later; ${load()}`);
  console.log(line('app', serving.what));
  console.log(line('floor', 'its page'));
  refuseInvalid({ app: results.app.ms, floor: results.floor.ms });
  const ratio = (k) => (median(results.app[k]) / median(results.floor[k])).toFixed(2);
  console.log(`ratio  ${ratio('ms').padStart(5)}      PSS ${ratio('pss').padStart(8)}   private ${ratio('private').padStart(8)}   (targets: start at most 1.30, PSS at most 1.20)`);
  // Other programs mapping the engine's libraries lower both PSS figures alike; the private pages are the program's own.
  const extra = (k) => mb(median(results.app[k]) - median(results.floor[k]));
  console.log(`app above floor: PSS ${extra('pss')}, private ${extra('private')}`);
}

async function idlePhase() {
  console.log(`CPU time over ${idleSeconds} s as a share of one core, the whole tree, event stream flowing:`);
  const row = (what, share, note = '') => console.log(`  ${what.padEnd(34)} ${pct(share).padStart(8)}   ${note}${load()}`);
  const user = await servedUser();
  try {
    await withApp(user, ['--minimized'], {}, async (app) => {
      await waitFor(() => daemon.openStreams >= 1, { what: 'the event stream' });
      const visibility = await app.visibility();
      row('app, window hidden (--minimized)', await idleShare(app), `(target under 1 %; page ${visibility}) `);
    });
    await withApp(user, [], {}, async (app) => {
      await waitFor(() => app.eval(serving.test), { what: serving.what, timeout: 60000 });
      row('app, window shown on Home', await idleShare(app));
      await app.connect();
      await navigate(app, 'chat');
      await waitFor(() => app.eval(`!!document.querySelector('select[aria-label="Model"] option[value="local:m1"]')`), {
        what: 'the Chat screen with its model',
        timeout: 60000,
      });
      // About 30 pieces a second for 80 s; the last two wait (hold), so it still streams when counting ends.
      const text = benchAnswer(12_000);
      daemon.queueChat({ lines: chatEvents({ reasoning: deltas('Thinking about the question. '.repeat(8), 60), content: deltas(text, 2340) }), gapMs: 33, hold: true });
      const asked = daemon.chat.requests.length;
      await app.eval(`document.querySelector('textarea[aria-label="Message"]').focus()`);
      await app.send('Input.insertText', { text: 'Describe the node.' });
      for (const type of ['keyDown', 'keyUp']) {
        await app.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: type === 'keyDown' ? '\r' : undefined });
      }
      await waitFor(() => daemon.chat.requests.length > asked, { what: 'the question at the daemon' });
      detach(app);
      const share = await cpuShare(app.proc.pid, idleSeconds, sleep);
      const still = daemon.chat.held.length === 0 && !daemon.chat.requests[asked].closedEarly;
      row('app, on Chat while an answer streams', share, still ? '' : '(the answer ended early: not a streaming figure) ');
      daemon.releaseChat();
    });
  } finally {
    user.cleanup();
  }
  const floorUser = makeUser();
  try {
    await withApp(floorUser, [], { path: floorPath, pageUrlPrefix: 'floor://' }, async (app) => {
      row('floor, window shown', await idleShare(app));
    });
  } finally {
    floorUser.cleanup();
  }
}

async function soakPhase() {
  const minutes = soakMinutes || 10;
  const user = await servedUser();
  try {
    await withApp(user, [], {}, async (app) => {
      await waitFor(() => app.eval(serving.test), { what: serving.what, timeout: 60000 });
      await navigate(app, 'logs');
      await waitFor(() => app.eval(`document.querySelectorAll('main tbody tr').length >= 200`), {
        what: 'the request history on Activity',
        timeout: 60000,
      });
      // The tree's memory jumps by tens of MB and back as the compositor
      // allocates and frees: each end is the median of five readings 5 s apart.
      const collected = async () => {
        await app.send('HeapProfiler.collectGarbage');
        const heap = (await app.send('Runtime.getHeapUsage')).usedSize / 1024;
        detach(app);
        const readings = [];
        for (let i = 0; i < 5; i++) {
          await sleep(5000);
          readings.push(treeMemoryKb(app.proc.pid));
        }
        return { heap, pss: median(readings.map((m) => m.pss)), private: median(readings.map((m) => m.private)) };
      };
      const first = await collected();
      const before = { ...traffic.counts };
      const start = Date.now();
      const samples = [];
      while (Date.now() - start < minutes * 60_000) {
        await sleep(Math.min(30_000, start + minutes * 60_000 - Date.now()));
        samples.push([(Date.now() - start) / 60_000, treeMemoryKb(app.proc.pid)]);
      }
      await app.connect();
      const last = await collected();
      const pushed = Object.entries(traffic.counts).map(([k, v]) => `${v - before[k]} ${k}`).join(', ');
      console.log(`soak: ${minutes} min on Activity, ${pushed} events pushed, stream open: ${daemon.openStreams >= 1}; ${load()}`);
      const line = (m) => `PSS ${mb(m.pss)}, private ${mb(m.private)}, page's JS heap ${mb(m.heap)}`;
      console.log(`  after GC at the start  ${line(first)}`);
      console.log(`  after GC at the end    ${line(last)}`);
      console.log(`  growth                 ${line({ pss: last.pss - first.pss, private: last.private - first.private, heap: last.heap - first.heap })}   (target under 10 MB)`);
      console.log(`  without GC, every 30 s (private): ${samples.map(([, m]) => (m.private / 1024).toFixed(0)).join(' ')} MB`);
    });
  } finally {
    user.cleanup();
  }
}

try {
  if (phase('start')) await startPhase();
  if (phase('idle')) await idlePhase();
  if (phase('size')) printSizes(shippedSizes());
  if (phase('soak')) await soakPhase();
} finally {
  traffic.stop();
  xvfb.stop();
  await daemon.close();
}

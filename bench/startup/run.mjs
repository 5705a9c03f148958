// Start-up, idle and memory benchmark of the whole application against a floor
// program (a bare Qt WebEngine window), under Xvfb, with the fake daemon
// serving on 127.0.0.1:7777 and its event stream flowing for the whole run.
// Every figure is read from /proc for the whole process tree, with the
// DevTools connection closed while it is measured.
//   1. Cold start, the application (an onboarded user) and the floor started
//      alternately: the median time from exec to the first painted frame of
//      Home showing the node serving (the floor: its page), and the
//      proportional set size and private memory 10 s later, per process too,
//      and the page's JS heap; the ratios application/floor; the scene graph
//      backend the application reported.
//   2. Idle: CPU time over 60 s as a share of one core, per process and thread
//      group, with the window hidden (--minimized), shown on Home with no
//      request running and with one running, and on Chat while an answer
//      streams; the floor's shown window beside.
//   3. The size of the interface as shipped.
//   4. With --soak[=minutes] (10 by default): the window on Activity for that
//      long, garbage collected over DevTools at both ends; the growth of the
//      tree's proportional set size, private and dirty memory.
// Needs 127.0.0.1:7777 free (e.g. a network namespace of its own).
//   node --experimental-websocket bench/startup/run.mjs [runs] [--soak[=minutes]] [--only=start,idle,size,soak]
import { join } from 'node:path';
import { chatEvents, startEventTraffic, startFakeDaemon } from '../../ui/tests/e2e/fake-daemon.mjs';
import { benchAnswer, deltas } from '../chat/answer.mjs';
import {
  build,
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
import { cpuOver, kindOrder, memoryByKind, threadGroups } from './processes.mjs';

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

// The scene graph backend the application reported on its standard error.
const backendOf = (app) => /^scene graph backend: (.*)$/m.exec(app.stderr)?.[1] ?? 'not reported';
const appBackends = new Set();
// What starts the floor on the backend the application reported; null when
// that is Qt's default already (OpenGL) or not known.
const sameBackendEnv = (backends) => ([...backends].some((b) => b.startsWith('software')) ? { QT_QUICK_BACKEND: 'software' } : null);

async function idleCpu(app) {
  detach(app);
  await sleep(settleMs);
  return cpuOver(app.proc.pid, idleSeconds, sleep);
}

// One phase's CPU: a row per process and thread group, then the tree's total.
function printCpu(title, { rows, total }, note = '') {
  console.log(`${title}; ${load()}`);
  let last = null;
  for (const r of rows) {
    const name = r.kind === last ? '' : r.processes > 1 ? `${r.kind} (${r.processes})` : r.kind;
    last = r.kind;
    console.log(`  ${name.padEnd(20)} ${r.group.padEnd(14)} ${pct(r.share).padStart(8)}`);
  }
  console.log(`  ${'tree total'.padEnd(35)} ${pct(total).padStart(8)}${note ? `   ${note}` : ''}`);
}

async function startPhase() {
  // The floor as Qt sets it up, and (when the application chose another scene
  // graph backend) the floor on the application's backend: like for like.
  const targets = {
    app: { path: join(build, 'Corvane'), prefix: 'app://', marker: serving, user: servedUser },
    floor: { path: floorPath, prefix: 'floor://', marker: 'p', user: async () => makeUser() },
    same: { path: floorPath, prefix: 'floor://', marker: 'p', user: async () => makeUser(), env: sameBackendEnv },
  };
  const results = {};
  for (const name of Object.keys(targets)) results[name] = { ms: [], pss: [], private: [], dirty: [], byKind: [], heap: [], backends: new Set() };
  for (let i = 0; i < runs; i++) {
    for (const [name, t] of Object.entries(targets)) {
      const env = t.env ? t.env(results.app.backends) : {};
      if (!env) continue;
      const user = await t.user();
      const r = results[name];
      try {
        await withApp(user, [], { path: t.path, pageUrlPrefix: t.prefix, early: true, env }, async (app) => {
          r.ms.push(await paintedMs(app, t.marker, waitFor));
          detach(app);
          await sleep(10000);
          // One reading of the tree: its total is the sum of the processes' rows.
          const byKind = memoryByKind(app.proc.pid);
          r.byKind.push(byKind);
          for (const k of ['pss', 'private', 'dirty']) r[k].push(Object.values(byKind).reduce((sum, m) => sum + m[k], 0));
          // The page's heap as it is, read after /proc (no collection forced).
          await app.connect();
          r.heap.push(await app.send('Runtime.getHeapUsage'));
          r.backends.add(backendOf(app));
        });
      } finally {
        user.cleanup();
      }
    }
  }
  const floors = results.same.ms.length > 0 ? ['floor', 'same'] : ['floor'];
  const named = { app: 'app', floor: 'floor', same: 'floor, same backend' };
  const m = (name, k) => median(results[name][k]);
  const line = (name, what) =>
    `${named[name].padEnd(20)} ${m(name, 'ms').toFixed(0).padStart(5)} ms   PSS ${mb(m(name, 'pss')).padStart(8)}   private ${mb(m(name, 'private')).padStart(8)}   dirty ${mb(m(name, 'dirty')).padStart(8)}   (${what})`;
  console.log(`cold start: ${runs} runs each, medians; exec to the first painted frame, memory of the tree 10 s later; ${load()}`);
  console.log(line('app', serving.what));
  console.log(line('floor', "its page, Qt's default backend"));
  if (floors.includes('same')) console.log(line('same', `its page, ${Object.entries(sameBackendEnv(results.app.backends)).map(([k, v]) => `${k}=${v}`).join(' ')}`));
  for (const f of floors) {
    refuseInvalid({ app: results.app.ms, [named[f]]: results[f].ms });
    const ratio = (k) => (m('app', k) / m(f, k)).toFixed(2);
    console.log(`${`ratio to ${named[f]}`.padEnd(26)} ${ratio('ms').padStart(5)}      PSS ${ratio('pss').padStart(8)}   private ${ratio('private').padStart(8)}   dirty ${ratio('dirty').padStart(8)}   (targets: start at most 1.30, PSS at most 1.20)`);
  }
  // Other programs mapping the engine's libraries lower both PSS figures, and
  // the clean private pages of libraries only this tree maps; the dirty pages
  // (heaps, stacks, written data) are the program's own.
  for (const f of floors) {
    const extra = (k) => mb(m('app', k) - m(f, k));
    console.log(`app above ${named[f]}: PSS ${extra('pss')}, private ${extra('private')}, dirty ${extra('dirty')}`);
  }
  console.log(`scene graph backend: ${[...results.app.backends].join(' / ')}`);
  // Per process kind: the median over the runs, a run without that kind counting 0.
  const shown = ['app', ...floors];
  const kinds = [...new Set(shown.flatMap((n) => results[n].byKind.flatMap((b) => Object.keys(b))))].sort(kindOrder);
  const byKind = (name, kind, k) => median(results[name].byKind.map((b) => b[kind]?.[k] ?? 0));
  const cells = (kind) => ['pss', 'dirty'].flatMap((k) => shown.map((n) => mb(byKind(n, kind, k)).padStart(11))).join('');
  const heads = ['PSS app', ...floors.map((f) => (f === 'same' ? 'same' : 'floor')), 'dirty app', ...floors.map((f) => (f === 'same' ? 'same' : 'floor'))];
  console.log(`memory by process 10 s later, medians${floors.includes('same') ? ' (same: the floor on the application\'s backend)' : ''}:`);
  console.log(`  ${''.padEnd(22)}${heads.map((h) => h.padStart(11)).join('')}`);
  for (const kind of kinds) console.log(`  ${kind.padEnd(22)}${cells(kind)}`);
  const heap = (name) => {
    const used = median(results[name].heap.map((h) => h.usedSize)) / 1024;
    return `${mb(used)} used of ${mb(median(results[name].heap.map((h) => h.totalSize)) / 1024)}`;
  };
  console.log(`  page's JS heap: ${shown.map((n) => `${named[n]} ${heap(n)}`).join(', ')}`);
}

async function idlePhase() {
  console.log(`CPU time over ${idleSeconds} s as a share of one core, per process and thread group, event stream flowing.`);
  console.log(`Thread groups by name: ${threadGroups.map(([g, re]) => `${g} ${re.source}`).join(', ')}; the main thread by its id.`);
  const user = await servedUser();
  try {
    await withApp(user, ['--minimized'], {}, async (app) => {
      await waitFor(() => daemon.openStreams >= 1, { what: 'the event stream' });
      const visibility = await app.visibility();
      appBackends.add(backendOf(app));
      console.log(`scene graph backend: ${backendOf(app)}`);
      printCpu(`app, window hidden (--minimized), page ${visibility}`, await idleCpu(app), '(target under 1 %)');
    });
    await withApp(user, [], {}, async (app) => {
      console.log(`scene graph backend: ${backendOf(app)}`);
      await waitFor(() => app.eval(serving.test), { what: serving.what, timeout: 60000 });
      const live = (what, test) => waitFor(() => app.eval(test), { what: `Home with ${what}`, timeout: 30000 });
      traffic.requests('none');
      await live('no request running', `document.querySelector('main')?.textContent.includes('Nothing is running')`);
      printCpu('app, window shown on Home, no request running', await idleCpu(app));
      await app.connect();
      traffic.requests('held');
      await live('a request running', `[...document.querySelectorAll('main th')].some((th) => th.textContent.startsWith('Running now'))`);
      printCpu('app, window shown on Home, a request running', await idleCpu(app));
      traffic.requests('cycle');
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
      await app.sendMessage('Describe the node.');
      await waitFor(() => daemon.chat.requests.length > asked, { what: 'the question at the daemon' });
      detach(app);
      const cpu = await cpuOver(app.proc.pid, idleSeconds, sleep);
      const still = daemon.chat.held.length === 0 && !daemon.chat.requests[asked].closedEarly;
      printCpu('app, on Chat while an answer streams', cpu, still ? '' : '(the answer ended early: not a streaming figure)');
      daemon.releaseChat();
    });
  } finally {
    traffic.requests('cycle');
    user.cleanup();
  }
  for (const [title, env] of [
    ["floor, window shown, Qt's default backend", {}],
    ['floor, window shown, QT_QUICK_BACKEND=software like the application', sameBackendEnv(appBackends)],
  ]) {
    if (!env) continue;
    const floorUser = makeUser();
    try {
      await withApp(floorUser, [], { path: floorPath, pageUrlPrefix: 'floor://', env }, async (app) => {
        printCpu(title, await idleCpu(app));
      });
    } finally {
      floorUser.cleanup();
    }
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
      // The tree's resident memory jumps by tens of MB and back as the kernel
      // drops the engine's clean pages and reads them back, and the compositor
      // allocates and frees: each end is the median of five readings 5 s apart.
      // Its dirty pages are what the application holds.
      const collected = async () => {
        await app.send('HeapProfiler.collectGarbage');
        const heap = (await app.send('Runtime.getHeapUsage')).usedSize / 1024;
        detach(app);
        const readings = [];
        for (let i = 0; i < 5; i++) {
          await sleep(5000);
          readings.push(treeMemoryKb(app.proc.pid));
        }
        const of = (k) => median(readings.map((m) => m[k]));
        return { heap, pss: of('pss'), private: of('private'), dirty: of('dirty') };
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
      const line = (m) => `PSS ${mb(m.pss)}, private ${mb(m.private)}, dirty ${mb(m.dirty)}, page's JS heap ${mb(m.heap)}`;
      console.log(`  after GC at the start  ${line(first)}`);
      console.log(`  after GC at the end    ${line(last)}`);
      const growth = Object.fromEntries(Object.keys(last).map((k) => [k, last[k] - first[k]]));
      console.log(`  growth                 ${line(growth)}   (target under 10 MB)`);
      const every = (k) => samples.map(([, m]) => (m[k] / 1024).toFixed(0)).join(' ');
      console.log(`  without GC, every 30 s: private ${every('private')} MB; dirty ${every('dirty')} MB`);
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

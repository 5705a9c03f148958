// The cost of the Activity screen's daemon log and live requests table in Debian's
// Chromium: 100 refreshes of a 1,000-line log, 50 new lines each (time per refresh
// from the request to the drawn frame, main-thread work per refresh, the longest
// task, growth), then the live requests table with 200 finished requests and 3,
// then 200, running whose clock ticks every second on the beat of the dots' steps
// (work per beat). Run from the repository root after `npm ci` in ui/:
//   node bench/monitor/run.mjs [refreshes]
// ONLY=log or ONLY=ticks runs one part; RUNNING=3,200 sets the running counts;
// BREAKDOWN=1 adds main-thread time by trace event; SERVE_ONLY=1 builds the page
// unminified, prints its address and waits (for a profiler).
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { serveStatic } from '../../ui/tests/e2e/static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../ui');
const require = createRequire(path.join(uiDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { chromium } = require('playwright-core');

const refreshes = Number(process.argv[2] ?? 100);
const tickSeconds = 20;
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

async function buildPage(outDir) {
  // Tailwind reads its content globs from the interface's folder.
  const cwd = process.cwd();
  process.chdir(uiDir);
  try {
    await build({
      configFile: false,
      root: path.join(here, 'page'),
      logLevel: 'error',
      // The page lies outside ui/: its packages come from there.
      resolve: {
        alias: [{ find: /^(react-dom|react|@tanstack\/react-query)(\/.*)?$/, replacement: `${uiDir}/node_modules/$1$2` }],
      },
      css: { postcss: uiDir },
      build: { outDir, emptyOutDir: true, target: 'chrome102', minify: !process.env.SERVE_ONLY },
    });
  } finally {
    process.chdir(cwd);
  }
}


const categories = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];

// Top-level tasks of the page's main thread, and the page's marks, from a trace.
function readTrace(buffer) {
  const { traceEvents } = JSON.parse(buffer.toString('utf8'));
  const main = traceEvents.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const onMain = traceEvents.filter((e) => e.pid === main.pid && e.tid === main.tid);
  // dur is wall time; tdur the thread's own CPU time, which a busy machine does not inflate.
  const tasks = onMain
    .filter((e) => e.ph === 'X' && e.name === 'RunTask')
    .map((e) => ({ start: e.ts, dur: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 }));
  if (process.env.BREAKDOWN) {
    const by = new Map();
    for (const e of onMain) if (e.ph === 'X' && e.name !== 'RunTask') by.set(e.name, (by.get(e.name) ?? 0) + e.dur / 1000);
    console.log([...by].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([n, d]) => `${n} ${d.toFixed(0)}`).join(' | '));
  }
  const marks = traceEvents.filter((e) => e.cat?.includes('blink.user_timing') && e.name.startsWith('refresh-')).map((e) => ({ name: e.name, ts: e.ts }));
  return { tasks, marks, onMain };
}

const busyBetween = (tasks, from, to, key = 'dur') =>
  tasks.filter((t) => t.start >= from && t.start < to).reduce((sum, t) => sum + t[key], 0);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
const ms = (v) => `${v.toFixed(1)} ms`;

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

async function benchLog(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${url}?view=log`);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="daemon-log"] > div > div').length === 1000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const refresh = async () => {
    await page.evaluate(() => window.__bench.prepare());
    return page.evaluate(() => window.__bench.refresh());
  };
  for (let i = 0; i < 5; i++) await refresh(); // warm-up
  await cdp.send('HeapProfiler.collectGarbage');
  const before = await metrics(cdp);

  await browser.startTracing(page, { categories });
  const walls = [];
  for (let i = 0; i < refreshes; i++) walls.push(await refresh());
  const { tasks, marks, onMain } = readTrace(await browser.stopTracing());

  const busy = [];
  const cpu = [];
  const inWindows = [];
  const starts = marks.filter((m) => m.name === 'refresh-start');
  const ends = marks.filter((m) => m.name === 'refresh-end');
  for (let i = 0; i < Math.min(starts.length, ends.length); i++) {
    busy.push(busyBetween(tasks, starts[i].ts, ends[i].ts));
    cpu.push(busyBetween(tasks, starts[i].ts, ends[i].ts, 'cpu'));
    inWindows.push(...tasks.filter((t) => t.start >= starts[i].ts && t.start < ends[i].ts));
  }
  // The page's tasks between the start and the drawn frame of each refresh (the stand-in daemon works outside them).
  const longest = Math.max(...inWindows.map((t) => t.dur));
  const longestCpu = Math.max(...inWindows.map((t) => t.cpu));
  if (process.env.BREAKDOWN) {
    for (const t of [...inWindows].sort((a, b) => b.cpu - a.cpu).slice(0, 4)) {
      const inner = onMain.filter((e) => e.ph === 'X' && e.name !== 'RunTask' && e.ts >= t.start && e.ts < t.start + t.dur * 1000 && (e.tdur ?? e.dur) > 1500);
      console.log(`task ${ms(t.cpu)} cpu:`, inner.map((e) => `${e.name} ${((e.tdur ?? e.dur) / 1000).toFixed(0)}`).join(', '));
    }
  }
  await cdp.send('HeapProfiler.collectGarbage');
  const after = await metrics(cdp);
  const rows = await page.evaluate(() => document.querySelectorAll('[data-testid="daemon-log"] > div > div').length);
  await page.close();

  const tenth = Math.max(1, Math.floor(walls.length / 10));
  console.log(`daemon log: ${refreshes} refreshes of 1,000 lines, 50 new each (${rows} lines on screen at the end)`);
  console.log(`  refresh to drawn frame: median ${ms(median(walls))}, max ${ms(Math.max(...walls))}`);
  console.log(
    `  main-thread work per refresh: median ${ms(median(busy))}, max ${ms(Math.max(...busy))}; ` +
      `its CPU time: median ${ms(median(cpu))}, max ${ms(Math.max(...cpu))}`,
  );
  console.log(`  longest main-thread task: ${ms(longest)}, ${ms(longestCpu)} of CPU (target: none over 50 ms)`);
  console.log(
    `  growth: first ${tenth} refreshes ${ms(mean(walls.slice(0, tenth)))} (${ms(mean(cpu.slice(0, tenth)))} of CPU), ` +
      `last ${tenth} ${ms(mean(walls.slice(-tenth)))} (${ms(mean(cpu.slice(-tenth)))} of CPU); ` +
      `DOM nodes ${before.Nodes} → ${after.Nodes}; JS heap ${(before.JSHeapUsedSize / 2 ** 20).toFixed(1)} → ${(after.JSHeapUsedSize / 2 ** 20).toFixed(1)} MB`,
  );
}

async function benchTicks(browser, url, running, still) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${url}?view=requests&running=${running}${still ? '&still' : ''}`);
  await page.waitForFunction((n) => document.querySelectorAll('tbody tr').length >= 200 + n, running);
  await new Promise((r) => setTimeout(r, 2000));
  await browser.startTracing(page, { categories });
  await new Promise((r) => setTimeout(r, tickSeconds * 1000));
  const { tasks, onMain } = readTrace(await browser.stopTracing());
  await page.close();

  // The clock and the dots' steps share one timer, the one that fires most
  // often (twice a second: the clock ticks on every other beat); a tick is its
  // task and what follows within 50 ms (the render it schedules and the frame
  // that draws it).
  const fires = new Map();
  for (const e of onMain) {
    const id = e.name === 'TimerFire' ? e.args?.data?.timerId : undefined;
    if (id !== undefined) fires.set(id, [...(fires.get(id) ?? []), e.ts]);
  }
  const [, ticks] = [...fires].sort((a, b) => b[1].length - a[1].length)[0] ?? [0, []];
  const perTick = ticks.map((ts) => busyBetween(tasks, ts - 1000, ts + 50_000, 'cpu'));
  if (process.env.BREAKDOWN) {
    const by = new Map();
    for (const ts of ticks) {
      for (const e of onMain) {
        if (e.ph !== 'X' || e.name === 'RunTask' || e.ts < ts - 1000 || e.ts >= ts + 50_000) continue;
        by.set(e.name, (by.get(e.name) ?? 0) + (e.tdur ?? e.dur) / 1000 / ticks.length);
      }
    }
    console.log('per tick:', [...by].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([n, d]) => `${n} ${d.toFixed(1)}`).join(' | '));
  }
  const first = Math.min(...tasks.map((t) => t.start));
  const perSecond = [];
  for (let s = 0; s < tickSeconds; s++) perSecond.push(busyBetween(tasks, first + s * 1e6, first + (s + 1) * 1e6, 'cpu'));
  console.log(
    `live requests: ${running} running and 200 finished rows, ${ticks.length} beats` +
      (still ? ', the running dots not pulsing' : ', the running dots pulsing'),
  );
  console.log(`  CPU time per beat (its render and frame): median ${ms(median(perTick))}, max ${ms(Math.max(...perTick))} (target: under 5 ms)`);
  console.log(`  all main-thread CPU time per second, polls and animation included: median ${ms(median(perSecond))}`);
  console.log(`  longest main-thread task: ${ms(Math.max(...tasks.map((t) => t.dur)))}, ${ms(Math.max(...tasks.map((t) => t.cpu)))} of CPU`);
}

const work = await mkdtemp(path.join(tmpdir(), 'corvane-bench-monitor-'));
const server = await serveStatic(path.join(work, 'page'));
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
});
try {
  await buildPage(path.join(work, 'page'));
  const url = `http://127.0.0.1:${server.address().port}/`;
  if (process.env.SERVE_ONLY) {
    console.log(url);
    await new Promise(() => {});
  }
  const only = process.env.ONLY;
  if (only !== 'ticks') await benchLog(browser, url);
  if (only !== 'log') {
    for (const n of (process.env.RUNNING ?? '3,200').split(',')) {
      await benchTicks(browser, url, Number(n), true);
      await benchTicks(browser, url, Number(n), false);
    }
  }
} finally {
  await browser.close();
  server.close();
  await rm(work, { recursive: true, force: true });
}

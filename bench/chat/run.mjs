// Chat benchmark in Chromium, with the real Chat screen over the browser shim.
//
// 1. A streamed answer: 4,000 deltas of about 100 KB of Markdown (code blocks,
//    lists, tables, reference links and footnotes defined at the end), four
//    deltas per chunk, one chunk per task. Prints the main thread's time per
//    delta in the first and the last tenth of the stream and its longest task;
//    then the longest task once the stream ends (the stored message swapped in
//    and the blocks that the late definitions change drawn again), how long
//    that takes, and whether the answer then equals a parse of the whole text.
// 2. A conversation of 1,000 stored messages, read cold from the database:
//    the time from the click on it to its last messages painted at its bottom.
//
// The second part runs in Chromium and then in the application (built by this
// script; needs Xvfb and the daemon's port 127.0.0.1:7777 free; CHAT_BENCH_APP=0
// leaves it out). CHAT_BENCH_PROFILE=1 also prints where the time goes.
//
// Run from the repository root after `npm ci` in ui/:
//   node --experimental-websocket bench/chat/run.mjs [runs]
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { benchAnswer, deltas } from './answer.mjs';
import { openInApp, openTimed, seedMessages } from './app.mjs';
import { serveStatic } from '../../ui/tests/e2e/static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.join(here, '../../ui');
const runs = Number(process.argv[2] ?? 3);
const require = createRequire(path.join(uiDir, 'package.json'));
const load = async (name) => import(pathToFileURL(require.resolve(name)).href);

export const deltaCount = 4000;
export const perChunk = 4;
export const marks = [0, 400, 3600, 4000];
export const storedMessages = 1000;

async function buildPage() {
  const { build } = await load('vite');
  const out = await mkdtemp(path.join(tmpdir(), 'corvane-bench-chat-'));
  // Tailwind reads its configuration and the sources from the interface's folder.
  process.chdir(uiDir);
  const packages = ['react', 'react-dom', '@tanstack/react-query', 'react-markdown', 'remark-gfm', 'sql.js'];
  await build({
    configFile: false,
    root: path.join(here, 'page'),
    logLevel: 'error',
    css: { postcss: uiDir },
    resolve: {
      alias: packages.map((name) => ({
        find: new RegExp(`^${name.replace(/[.]/g, '\\.')}(/.*)?$`),
        replacement: `${path.join(uiDir, 'node_modules', name)}$1`,
      })),
    },
    build: { outDir: out, emptyOutDir: true, target: 'chrome102', assetsInlineLimit: 0, minify: !process.env.CHAT_BENCH_PROFILE },
  });
  return out;
}


async function waitFor(what, check, timeout = 60_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Reads a trace collected with Tracing.start/end over a CDP session. */
async function collectTrace(cdp) {
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
  return events;
}

/** Main-thread figures of the page's renderer between the user-timing marks. */
export function analyse(events, profile = null) {
  const markTs = new Map();
  for (const e of events) if (e.cat?.includes('blink.user_timing') && /^(delta-\d+|release|settled)$/.test(e.name)) markTs.set(e.name, { ts: e.ts, pid: e.pid });
  const pid = markTs.get('delta-0')?.pid;
  const main = events.find((e) => e.pid === pid && e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const tasks = events
    .filter((e) => e.pid === pid && e.tid === main?.tid && e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask')
    .map((e) => ({ start: e.ts, end: e.ts + (e.dur ?? 0) }));
  const busy = (from, to) =>
    tasks.reduce((sum, t) => sum + Math.max(0, Math.min(t.end, to) - Math.max(t.start, from)), 0) / 1000;
  const longest = (from, to) =>
    tasks.filter((t) => t.start >= from && t.start < to).reduce((max, t) => Math.max(max, (t.end - t.start) / 1000), 0);
  if (process.env.CHAT_BENCH_PROFILE) {
    const kinds = ['Layout', 'UpdateLayoutTree', 'Paint', 'PrePaint', 'Layerize', 'FunctionCall', 'TimerFire', 'FireAnimationFrame', 'MajorGC', 'MinorGC', 'V8.GC_SCAVENGER'];
    for (const [a, b] of [['delta-0', 'delta-400'], ['delta-3600', 'delta-4000']]) {
      const from = markTs.get(a).ts;
      const to = markTs.get(b).ts;
      const sums = kinds.map((k) => {
        const evs = events.filter((e) => e.pid === pid && e.tid === main?.tid && e.ph === 'X' && e.name === k && e.ts >= from && e.ts < to);
        return `${k} ${(evs.reduce((x, e) => x + (e.dur ?? 0), 0) / 1000).toFixed(0)}ms/${evs.length}`;
      });
      console.log(`  ${a}..${b}: ${sums.join(', ')}`);
    }
    const from = markTs.get('delta-0').ts;
    const top = tasks.filter((t) => t.start >= from).sort((a, b) => b.end - b.start - (a.end - a.start)).slice(0, 5);
    const inStream = tasks.filter((t) => t.start >= from && t.start < markTs.get('delta-4000').ts).sort((a, b) => b.end - b.start - (a.end - a.start))[0];
    if (inStream) {
      const inside = events.filter((e) => e.pid === pid && e.tid === main?.tid && e.ph === 'X' && e.ts >= inStream.start && e.ts < inStream.end && e.name !== 'ThreadControllerImpl::RunTask');
      const byName = new Map();
      for (const e of inside) byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
      console.log('  inside the longest task of the stream:', [...byName].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([n, t]) => `${n} ${t.toFixed(0)}`).join(', '));
      if (profile) {
        const byId = new Map(profile.nodes.map((node) => [node.id, node]));
        const self = new Map();
        let t = profile.startTime;
        profile.samples.forEach((id, i) => {
          t += profile.timeDeltas[i];
          if (t < inStream.start || t >= inStream.end) return;
          const f = byId.get(id).callFrame;
          const key = `${f.functionName || '(anonymous)'}:${f.lineNumber}`;
          self.set(key, (self.get(key) ?? 0) + profile.timeDeltas[i] / 1000);
        });
        console.log('  its functions:', [...self].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', '));
      }
    }
    console.log('  longest tasks (ms at ms after delta 0):', top.map((t) => `${((t.end - t.start) / 1000).toFixed(0)}@${((t.start - from) / 1000).toFixed(0)}`).join(' '));
  }
  const at = (name) => markTs.get(name).ts;
  const first = busy(at('delta-0'), at('delta-400')) / 400;
  const last = busy(at('delta-3600'), at('delta-4000')) / 400;
  const end = Math.max(...tasks.map((t) => t.end));
  return {
    firstTenthMsPerDelta: first,
    lastTenthMsPerDelta: last,
    ratio: last / first,
    longestStreamTaskMs: longest(at('delta-0'), at('delta-4000')),
    swapTaskMs: longest(at('release'), end),
    settleMs: (at('settled') - at('release')) / 1000,
    streamSeconds: (at('delta-4000') - at('delta-0')) / 1e6,
  };
}

/** The functions that took the most time of their own in a CPU profile. */
function topFunctions(profile, n = 15) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const dt = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, n);
}

/** A short answer first, so that the measured one finds the code warm. */
async function warmUp(page, text) {
  await page.evaluate(([d, n]) => window.__bench.deliver(d, n, []), [deltas(text.slice(0, 10_000), 400), perChunk]);
  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill('Warm up.');
  await box.press('Enter');
  await page.getByRole('button', { name: '■ Stop' }).waitFor();
  await page.evaluate(() => window.__bench.release());
  await page.getByRole('button', { name: 'Send' }).waitFor();
  await page.getByRole('button', { name: '+ New chat' }).click();
}

async function streamRun(page, text) {
  await warmUp(page, text);
  const cdp = await page.context().newCDPSession(page);
  const profiling = !!process.env.CHAT_BENCH_PROFILE;
  if (profiling) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  await page.evaluate(([d, n, m]) => window.__bench.deliver(d, n, m), [deltas(text, deltaCount), perChunk, marks]);
  await cdp.send('Tracing.start', {
    categories: 'toplevel,blink.user_timing,devtools.timeline,disabled-by-default-devtools.timeline',
    transferMode: 'ReportEvents',
  });
  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill('Write the long answer.');
  await box.press('Enter');
  await waitFor('the last delta', () => page.evaluate(() => performance.getEntriesByName('delta-4000').length > 0), 300_000);
  // The last delta drawn while the stream is still open.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const whole = await page.evaluate((t) => window.__bench.wholeParse(t), text);
  await page.evaluate(() => {
    performance.mark('release');
    window.__bench.release();
  });
  // The stream ends, the stored answer replaces the live one, and the blocks
  // that definitions at the end changed are drawn again.
  await page.getByRole('button', { name: 'Send' }).waitFor();
  await waitFor('the answer to settle', () => page.evaluate(() => !document.querySelector('.chat-md[aria-busy]')));
  await page.evaluate(() => performance.mark('settled'));
  const shown = await page.evaluate(() => window.__bench.shownAnswer());
  const equal = shown === whole;
  if (!equal && process.env.CHAT_BENCH_PROFILE) {
    const { writeFileSync } = await import('node:fs');
    writeFileSync('/tmp/chat-bench-shown.html', shown.replace(/></g, '>\n<'));
    writeFileSync('/tmp/chat-bench-whole.html', whole.replace(/></g, '>\n<'));
  }
  let profile = null;
  if (profiling) {
    profile = (await cdp.send('Profiler.stop')).profile;
    for (const [name, t] of topFunctions(profile)) console.log(`  ${t.toFixed(0).padStart(6)} ms  ${name}`);
  }
  const figures = analyse(await collectTrace(cdp), profile);
  await cdp.detach();
  return { ...figures, equal };
}

async function openLongConversation(page) {
  // A fresh page: the conversation is written, and its messages were never read.
  await page.reload();
  await page.waitForFunction(() => window.__bench !== undefined);
  const id = await page.evaluate((m) => window.__bench.seed('A thousand messages', m), seedMessages(storedMessages));
  if (process.env.CHAT_BENCH_PROFILE) {
    const reads = [];
    for (let i = 0; i < 3; i++) reads.push(await page.evaluate((c) => window.__bench.timeRead(c), id));
    console.log(`  reading ${storedMessages} messages: ${reads.map((r) => r.toFixed(0)).join(', ')} ms`);
  }
  await page.evaluate(() => window.__bench.refreshList());
  const row = page.getByRole('button', { name: /^A thousand messages/ });
  await row.waitFor();
  const cdp = process.env.CHAT_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
    await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  }
  const took = await page.evaluate(openTimed('A thousand messages', `Answer ${storedMessages - 1}`));
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    console.log('  opening the long conversation:');
    const events = await collectTrace(cdp);
    const sums = new Map();
    for (const e of events) if (e.ph === 'X' && e.dur) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
    console.log('  ' + [...sums].sort((a, b) => b[1] - a[1]).slice(0, 14).map(([n, t]) => `${n} ${t.toFixed(0)}`).join(', '));
    for (const [name, t] of topFunctions(profile, 10)) console.log(`  ${t.toFixed(0).padStart(6)} ms  ${name}`);
    await cdp.detach();
  }
  return took;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(x < 1 ? 3 : 1)} ms`;

async function main() {
  const playwright = await load('playwright-core');
  const chromium = playwright.chromium ?? playwright.default.chromium;
  const out = await buildPage();
  const server = await serveStatic(out);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--no-first-run'],
  });
  const text = benchAnswer();
  console.log(`answer: ${text.length} characters in ${deltaCount} deltas, ${perChunk} per chunk, one chunk per task`);
  const streams = [];
  const opens = [];
  try {
    for (let i = 0; i < runs; i++) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
      await page.goto(url);
      await page.waitForFunction(() => window.__bench !== undefined);
      await page.getByText('Chat with your own hardware').waitFor();
      streams.push(await streamRun(page, text));
      opens.push(await openLongConversation(page));
      await page.close();
    }
  } finally {
    await browser.close();
    server.close();
    if (process.env.CHAT_BENCH_PROFILE) console.log(`page kept in ${out}`);
    else await rm(out, { recursive: true, force: true });
  }
  for (const [i, s] of streams.entries()) {
    console.log(
      `run ${i + 1}: first tenth ${ms(s.firstTenthMsPerDelta)}/delta, last tenth ${ms(s.lastTenthMsPerDelta)}/delta ` +
        `(${s.ratio.toFixed(2)}x), longest task ${ms(s.longestStreamTaskMs)}, stream ${s.streamSeconds.toFixed(1)} s; ` +
        `at the end: swap task ${ms(s.swapTaskMs)}, settled after ${ms(s.settleMs)}, ${s.equal ? 'equal' : 'NOT equal'} to a parse of the whole text; ` +
        `${storedMessages} messages opened in ${ms(opens[i])}`,
    );
  }
  const r = median(streams.map((s) => s.ratio));
  const longest = Math.max(...streams.map((s) => s.longestStreamTaskMs));
  const open = median(opens);
  console.log(
    `median: last/first tenth ${r.toFixed(2)}x (target <= 1.5); longest task of all runs ${ms(longest)} (target <= 50 ms); ` +
      `swap task ${ms(median(streams.map((s) => s.swapTaskMs)))}, open ${ms(open)} (target < 300 ms)`,
  );
  let appOpen = null;
  if (process.env.CHAT_BENCH_APP !== '0') {
    const root = path.join(here, '../..');
    execFileSync('cmake', ['--build', path.join(root, 'build'), '--target', 'corvane'], { stdio: 'ignore' });
    process.env.CORVANE_APP = path.join(root, 'build', 'Corvane');
    const times = await openInApp(root, storedMessages, runs);
    appOpen = median(times);
    console.log(`in the application: ${storedMessages} messages opened in ${times.map(ms).join(', ')}; median ${ms(appOpen)} (target < 300 ms)`);
  }
  const ok =
    r <= 1.5 && longest <= 50 && open < 300 && (appOpen === null || appOpen < 300) && streams.every((s) => s.equal);
  console.log(ok ? 'targets met' : 'targets NOT met');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

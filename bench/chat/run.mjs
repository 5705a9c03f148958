// Chat benchmark: the real Chat screen in Chromium over the browser shim, and in the application.
//
// 1. A streamed answer: 4,000 deltas of about 100 KB of Markdown (code blocks,
//    lists, tables, reference links and footnotes defined at the end), four
//    deltas a chunk, a chunk every 10 ms. Prints the main thread's time per
//    delta in the first and the last tenth of the stream and its longest task;
//    then the longest task once the stream ends (the stored message swapped in
//    and the blocks that the late definitions change drawn again), how long
//    that takes, and whether the answer then equals a parse of the whole text.
// 2. A conversation of 1,000 stored messages, read cold from the database:
//    the time from the click on it to its last messages painted at its bottom.
//
// Both run in Chromium and then in the application (built by this script;
// needs Xvfb and the daemon's port 127.0.0.1:7777 free; CHAT_BENCH_APP=0 leaves
// it out), where the fake daemon sends the answer four deltas a write, a write
// every 10 ms, and the page's main thread is traced over DevTools.
// CHAT_BENCH_PROFILE=1 also prints where the time goes.
//
// Run from the repository root after `npm ci` in ui/:
//   node --experimental-websocket bench/chat/run.mjs [runs]
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { benchAnswer, deltaCount, deltas, gapMs, marks, perChunk } from './answer.mjs';
import { openInApp, openTimed, seedMessages, streamInApp } from './app.mjs';
import { analyse, collectTrace, topFunctions } from './trace.mjs';
import { serveStatic } from '../../ui/tests/e2e/static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.join(here, '../../ui');
const runs = Number(process.argv[2] ?? 3);
const require = createRequire(path.join(uiDir, 'package.json'));
const load = async (name) => import(pathToFileURL(require.resolve(name)).href);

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
  await page.evaluate(([d, n, m, g]) => window.__bench.deliver(d, n, m, g), [deltas(text, deltaCount), perChunk, marks, gapMs]);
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
  return { ...figures, equal, whole };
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
  console.log(`answer: ${text.length} characters in ${deltaCount} deltas, ${perChunk} per chunk, a chunk every ${gapMs} ms`);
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
  for (const [i, s] of streams.entries()) console.log(`run ${i + 1}: ${streamLine(s)}; ${storedMessages} messages opened in ${ms(opens[i])}`);
  const r = median(streams.map((s) => s.ratio));
  const longest = Math.max(...streams.map((s) => s.longestStreamTaskMs));
  const open = median(opens);
  console.log(
    `median: last/first tenth ${r.toFixed(2)}x (target <= 1.2); longest task of all runs ${ms(longest)} (target <= 50 ms); ` +
      `swap task ${ms(median(streams.map((s) => s.swapTaskMs)))}, open ${ms(open)} (target < 300 ms)`,
  );
  let ok = r <= 1.2 && longest <= 50 && open < 300 && streams.every((s) => s.equal);
  if (process.env.CHAT_BENCH_APP !== '0') {
    const root = path.join(here, '../..');
    execFileSync('cmake', ['--build', path.join(root, 'build'), '--target', 'corvane'], { stdio: 'ignore' });
    process.env.CORVANE_APP = path.join(root, 'build', 'Corvane');
    const appStreams = await streamInApp(root, text, runs, streams[0].whole);
    for (const [i, s] of appStreams.entries()) console.log(`in the application, run ${i + 1}: ${streamLine(s)}`);
    const appRatio = median(appStreams.map((s) => s.ratio));
    console.log(`in the application, median: last/first tenth ${appRatio.toFixed(2)}x (target <= 1.2)`);
    const times = await openInApp(root, storedMessages, runs);
    const appOpen = median(times);
    console.log(`in the application: ${storedMessages} messages opened in ${times.map(ms).join(', ')}; median ${ms(appOpen)} (target < 300 ms)`);
    ok &&= appRatio <= 1.2 && appStreams.every((s) => s.equal) && appOpen < 300;
  }
  console.log(ok ? 'targets met' : 'targets NOT met');
}

function streamLine(s) {
  return (
    `first tenth ${ms(s.firstTenthMsPerDelta)}/delta, last tenth ${ms(s.lastTenthMsPerDelta)}/delta ` +
    `(${s.ratio.toFixed(2)}x), longest task ${ms(s.longestStreamTaskMs)}, stream ${s.streamSeconds.toFixed(1)} s; ` +
    `at the end: swap task ${ms(s.swapTaskMs)}, settled after ${ms(s.settleMs)}, ${s.equal ? 'equal' : 'NOT equal'} to a parse of the whole text`
  );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

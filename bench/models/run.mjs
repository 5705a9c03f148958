// Main-thread work per keystroke on the Models and Decide screens, measured
// with DevTools tracing in Debian's Chromium: from the key's input event to the
// end of the task that commits the change (the frame after it is not counted),
// and every main-thread task while typing, against 50 ms.
// Run from the repository root after `npm ci` in ui/: node bench/models/run.mjs
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { serveStatic } from '../../ui/tests/e2e/static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.join(here, '../../ui');
const require = createRequire(path.join(uiDir, 'package.json'));
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const pause = Number(process.env.KEY_PAUSE_MS ?? 120);

async function buildPage(outDir) {
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  // Tailwind reads its content globs relative to the working folder.
  const cwd = process.cwd();
  process.chdir(uiDir);
  try {
    await build({
      configFile: false,
      root: path.join(here, 'page'),
      logLevel: 'error',
      css: { postcss: uiDir },
      resolve: {
        alias: [{ find: /^(react|react-dom|@tanstack\/react-query)(\/.*)?$/, replacement: `${uiDir}/node_modules/$1$2` }],
      },
      build: { outDir, emptyOutDir: true, target: 'chrome102' },
    });
  } finally {
    process.chdir(cwd);
  }
}


const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Per keystroke, from the trace of the renderer's main thread: the time from the
 * keydown's dispatch to the end of the task that ran its input event (React
 * commits a typed change inside that task), as elapsed time and as the thread's
 * own CPU time over those tasks; and the longest main-thread task while typing.
 * On a machine shared with other work the CPU time is the steadier figure.
 */
function analyse(trace) {
  const events = JSON.parse(trace).traceEvents;
  // The page's main thread: of the renderers' main threads, the one that got the keys.
  const keysOn = (t) => events.filter((e) => e.pid === t.pid && e.tid === t.tid && e.args?.data?.type === 'keydown').length;
  const mains = events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const main = mains.reduce((best, t) => (keysOn(t) > keysOn(best) ? t : best), mains[0]);
  const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  const tasks = onMain.filter((e) => e.name === 'RunTask' && e.ph === 'X').sort((a, b) => a.ts - b.ts);
  const dispatches = onMain.filter((e) => e.name === 'EventDispatch' && e.ph === 'X');
  const taskOf = (ev) => tasks.find((t) => t.ts <= ev.ts && ev.ts < t.ts + t.dur);
  const ofType = (type) => dispatches.filter((e) => e.args?.data?.type === type).sort((a, b) => a.ts - b.ts);
  const keydowns = ofType('keydown');
  const inputs = ofType('input');
  const cpu = (t) => (t.tdur ?? t.dur) / 1000;

  const wall = [];
  const work = [];
  for (const [i, down] of keydowns.entries()) {
    const next = keydowns[i + 1]?.ts ?? Infinity;
    const input = inputs.find((e) => e.ts >= down.ts && e.ts < next);
    const first = taskOf(down);
    const last = input && taskOf(input);
    if (!first || !last) continue;
    wall.push((last.ts + last.dur - down.ts) / 1000);
    work.push(tasks.filter((t) => t.ts >= first.ts && t.ts <= last.ts).reduce((sum, t) => sum + cpu(t), 0));
  }
  // From the first key to the frame after the last one; the trace's own flush at the stop is left out.
  const from = keydowns[0]?.ts ?? 0;
  const to = (keydowns.at(-1)?.ts ?? 0) + (pause / 2) * 1000;
  const typing = tasks.filter((t) => t.ts >= from && t.ts <= to);
  return {
    wall,
    work,
    longestWall: Math.max(0, ...typing.map((t) => t.dur / 1000)),
    longestWork: Math.max(0, ...typing.map(cpu)),
  };
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

const categories = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'].join(',');

/** Records a DevTools trace of the page while `work` runs; resolves the trace's JSON text. */
async function traced(context, page, work) {
  const cdp = await context.newCDPSession(page);
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories, transferMode: 'ReturnAsStream' });
  await work();
  await cdp.send('Tracing.end');
  const { stream } = await complete;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString('utf8') : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  return text;
}

async function measure(context, url, { ready, focus, before, text }) {
  const page = await context.newPage();
  await page.goto(url);
  await page.locator(ready).first().waitFor({ timeout: 120_000 });
  if (before) await before(page);
  const field = page.locator(focus).first();
  // Rows far down are mounted once scrolled near: scroll the screen until the field exists.
  for (let i = 0; i < 400 && (await field.count()) === 0; i++) {
    await page.locator('main').evaluate((m) => m.scrollBy(0, 1500));
    await sleep(50);
  }
  await field.scrollIntoViewIfNeeded();
  await field.focus();
  await page.keyboard.press('End');
  const initial = await field.inputValue();
  await sleep(1000);
  const trace = await traced(context, page, async () => {
    for (const ch of text) {
      await page.keyboard.press(ch === ' ' ? 'Space' : ch);
      await sleep(pause);
    }
    for (let i = 0; i < text.length; i++) {
      await page.keyboard.press('Backspace');
      await sleep(pause);
    }
  });
  const value = await field.inputValue();
  await page.close();
  if (value !== initial) throw new Error(`the field holds "${value}", not its first text again`);
  return analyse(trace);
}

function report(label, r) {
  const f = (x) => x.toFixed(1);
  const ok = median(r.work) < 16 && r.longestWork <= 50;
  console.log(`${label}: ${r.work.length} keystrokes`);
  console.log(`  main-thread CPU per key: median ${f(median(r.work))} ms, max ${f(Math.max(...r.work))} ms; longest task ${f(r.longestWork)} ms${ok ? '' : '  (over target)'}`);
  console.log(`  elapsed per key:         median ${f(median(r.wall))} ms, max ${f(Math.max(...r.wall))} ms; longest task ${f(r.longestWall)} ms`);
  return ok;
}

async function main() {
  const { chromium } = require('playwright-core');
  const work = await mkdtemp(path.join(tmpdir(), 'corvane-bench-models-'));
  const out = path.join(work, 'page');
  await buildPage(out);
  const server = await serveStatic(out);
  const base = `http://127.0.0.1:${server.address().port}/`;
  // The application's engine does not check spelling; neither does this profile.
  const profile = path.join(work, 'profile');
  await mkdir(path.join(profile, 'Default'), { recursive: true });
  await writeFile(path.join(profile, 'Default', 'Preferences'), JSON.stringify({ browser: { enable_spellchecking: false } }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1400, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  let ok = true;
  try {
    const catalog = await measure(context, `${base}?screen=models`, {
      ready: 'table[aria-label="Catalog models"] tbody tr',
      focus: 'input[aria-label="Search models"]',
      text: 'llama 70b variant',
    });
    ok = report('Catalogue of 2,000 entries, typing a filter and deleting it', catalog) && ok;

    const option = 'input[aria-label="question q31 option 128 description"]';
    const closed = await measure(context, `${base}?screen=decide`, { ready: 'textarea', focus: option, text: ' edited here' });
    ok = report('Decide editor, 64 questions of 255 options, JSON panel closed', closed) && ok;

    const open = await measure(context, `${base}?screen=decide`, {
      ready: 'textarea',
      focus: option,
      before: (page) => page.getByRole('button', { name: '▸ Request JSON' }).click(),
      text: ' edited here',
    });
    report('Decide editor, 64 questions of 255 options, JSON panel open (no target)', open);
  } finally {
    await context.close();
    server.close();
    await rm(work, { recursive: true, force: true });
  }
  return ok ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);

// Cost of one streamed piece against the length of the answer before it: after
// 100, 200 and 400 KB of finished Markdown (the chat benchmark's answer), an
// open paragraph of 600 characters arrives 4 characters a piece, each appended
// to the text before. Prints the milliseconds per piece (the median over 5
// rounds of 150 pieces, and the mean of the round least disturbed by the rest
// of the machine) of the first reading of the grown text, of
// MarkdownDoc.update on the text once read, and of MarkdownAnswer drawn into
// the document (its own first reading included), with the ratios of the 400 KB
// figures to the 100 KB ones: in Debian's Chromium, and in the application's
// engine, where the same page code is evaluated in its page over DevTools
// (needs the application built in build/ and Xvfb; CHAT_BENCH_APP=0 leaves it out).
//
// Run from the repository root after `npm ci` in ui/:
//   node --experimental-websocket bench/chat/pieces.mjs
// Target: MarkdownDoc.update at 400 KB within 1.2x of its cost at 100 KB (best
// rounds: the page's clock counts in steps of 0.1 ms, which the medians show).
import { createRequire } from 'node:module';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '../..');
const uiDir = path.join(root, 'ui');
const require = createRequire(path.join(uiDir, 'package.json'));
const load = async (name) => import(pathToFileURL(require.resolve(name)).href);
const sizes = [100, 200, 400];

/** The page code as one script that sets `window.__pieces`. */
async function bundle() {
  const { build } = await load('vite');
  const out = await mkdtemp(path.join(tmpdir(), 'corvane-bench-pieces-'));
  try {
    await build({
      configFile: false,
      root: uiDir,
      logLevel: 'error',
      define: { 'process.env.NODE_ENV': '"production"' },
      // This folder has no packages of its own: React comes from the interface's.
      resolve: {
        alias: ['react', 'react-dom'].map((name) => ({
          find: new RegExp(`^${name}(/.*)?$`),
          replacement: `${path.join(uiDir, 'node_modules', name)}$1`,
        })),
      },
      build: {
        outDir: out,
        emptyOutDir: true,
        target: 'chrome102',
        lib: { entry: path.join(here, 'pieces.ts'), formats: ['iife'], name: '__pieces', fileName: () => 'pieces.js' },
      },
    });
    return await readFile(path.join(out, 'pieces.js'), 'utf8');
  } finally {
    await rm(out, { recursive: true, force: true });
  }
}

/** Runs every size in a page, given a function that evaluates an expression there. */
async function measure(evaluate) {
  // A smaller answer first, so that the measured ones find the code warm.
  await evaluate(`window.__pieces.run({ kilobytes: 50, rounds: 1 })`);
  const figures = [];
  for (const kilobytes of sizes) figures.push(await evaluate(`window.__pieces.run({ kilobytes: ${kilobytes} })`));
  return figures;
}

const ms = (x) => `${x.toFixed(3)} ms`;

function report(where, figures) {
  console.log(`${where}:`);
  for (const f of figures) {
    console.log(
      `  ${String(Math.round(f.finishedChars / 1000)).padStart(4)} KB before: ` +
        ['read', 'update', 'render'].map((k) => `${k} ${ms(f[k].median)} median, ${ms(f[k].best)} best round`).join('; ') +
        ` (${f.pieces} pieces a round)`,
    );
  }
  const [first, last] = [figures[0], figures[figures.length - 1]];
  const ratio = (k) => (first[k].best > 0 ? `${(last[k].best / first[k].best).toFixed(2)}x` : 'n/a');
  console.log(`  400 KB / 100 KB, best rounds: read ${ratio('read')}, update ${ratio('update')} (target <= 1.2), render ${ratio('render')}`);
  return last.update.best / first.update.best <= 1.2;
}

async function inChromium(code) {
  const playwright = await load('playwright-core');
  const chromium = playwright.chromium ?? playwright.default.chromium;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>pieces</title><body></body>');
    await page.addScriptTag({ content: code });
    return await measure((expression) => page.evaluate(expression));
  } finally {
    await browser.close();
  }
}

async function inApplication(code) {
  process.env.CORVANE_APP ??= path.join(root, 'build', 'Corvane');
  const harness = await import(pathToFileURL(path.join(root, 'host/tests/whole_app/harness.mjs')).href);
  const xvfb = await harness.startXvfb();
  const user = harness.makeUser();
  let app;
  try {
    app = await harness.App.launch(user, xvfb.display, []);
    await app.eval(code);
    return await measure((expression) => app.eval(expression));
  } finally {
    await app?.stop();
    user.cleanup();
    xvfb.stop();
  }
}

async function main() {
  const code = await bundle();
  let ok = report('Chromium', await inChromium(code));
  if (process.env.CHAT_BENCH_APP !== '0') ok = report('in the application', await inApplication(code)) && ok;
  console.log(ok ? 'target met' : 'target NOT met');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

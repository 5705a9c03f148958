// What the start-up benchmarks share: launching a program under Xvfb, the
// page-side times they read, memory of a process tree, the shipped interface's
// size, and the rule that no ratio comes from an invalid sample.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { treeMemoryKb } from '../../host/tests/whole_app/proc_tree.mjs';

export { treeMemoryKb };

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const build = join(root, 'build');

// Builds the targets and loads the whole-app harness for the built executable.
export async function prepare(targets) {
  execFileSync('cmake', ['--build', build, '--target', ...targets], { stdio: 'inherit' });
  process.env.CORVANE_APP = join(build, 'Corvane');
  return import(join(root, 'host/tests/whole_app/harness.mjs'));
}

export const floorPath = join(build, 'bench', 'corvane_floor');

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// A start-up time is valid when the page really reported it: a positive
// number of milliseconds after the launch, under two minutes.
export const validMs = (ms) => Number.isFinite(ms) && ms > 0 && ms < 120000;

// Exits without a ratio when any sample is invalid, naming them.
export function refuseInvalid(samples) {
  const bad = Object.entries(samples).flatMap(([name, xs]) =>
    xs.map((ms, i) => [name, i + 1, ms]).filter(([, , ms]) => !validMs(ms)),
  );
  if (!bad.length) return;
  for (const [name, run, ms] of bad) console.error(`invalid sample: ${name} run ${run} gave ${ms} ms`);
  console.error('no ratio printed: a ratio from an invalid sample would be meaningless');
  process.exit(1);
}

// Milliseconds from exec to the page's load event, once the engine has set it.
export async function loadEventMs(app, waitFor) {
  const end = await waitFor(() => app.eval('performance.timing.loadEventEnd'), { what: 'loadEventEnd', interval: 20 });
  return end - app.startedAt;
}

// The page-side condition for a marker: a selector, or { test } with a
// script expression that is true once the marker shows.
const markerTest = (marker) =>
  typeof marker === 'string' ? `document.querySelector(${JSON.stringify(marker)}) !== null` : `(${marker.test})`;
const markerName = (marker) => (typeof marker === 'string' ? marker : marker.what);

// Resolves the page-side time of the second animation frame after the marker
// is seen (so a frame showing it has been painted), or null after `timeout` ms.
function paintWatcher(marker, timeout) {
  return `(() => {
    if (!window.__benchPainted) {
      window.__benchPainted = new Promise((resolve) => {
        const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now())));
        const seen = () => ${markerTest(marker)};
        setTimeout(() => resolve(null), ${timeout});
        if (seen()) return painted();
        const observer = new MutationObserver(() => {
          if (!seen()) return;
          observer.disconnect();
          painted();
        });
        observer.observe(document, { childList: true, subtree: true, characterData: true });
      });
    }
    return window.__benchPainted;
  })()`;
}

// Milliseconds from exec to the first painted frame showing `marker` (see
// markerTest), as the page tells it when asked over DevTools as early as the
// engine answers (App.launch with `early`). The engine answers only once its
// start-up work lets it, often after the page has painted, so both programs of
// a comparison are measured this same way and the time includes that wait.
export async function paintedMs(app, marker, waitFor, { timeout = 30000 } = {}) {
  const source = paintWatcher(marker, timeout);
  const at = await waitFor(
    async () => {
      // The view's first document is a blank one; the program's page replaces it.
      if (!(await app.eval('location.href')).startsWith(app.pageUrlPrefix)) return null;
      return { time: await app.eval(source) };
    },
    { interval: 5, timeout: timeout + 10000, what: `a painted frame with ${markerName(marker)}` },
  );
  if (at.time === null) throw new Error(`no frame showed ${markerName(marker)} within ${timeout} ms`);
  return at.time - app.startedAt;
}

// The system's load averages over 1, 5 and 15 minutes.
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);

const kinds = { '.js': 'JS', '.mjs': 'JS', '.css': 'CSS', '.png': 'images', '.svg': 'images', '.jpg': 'images',
  '.jpeg': 'images', '.webp': 'images', '.gif': 'images', '.ico': 'images', '.avif': 'images' };

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? filesUnder(join(dir, e.name)) : [join(dir, e.name)],
  );
}

// The interface as shipped (build/ui-dist): bytes per kind, raw and Brotli
// at the embedding's settings (quality 11, window 22).
export function shippedSizes(dir = join(build, 'ui-dist')) {
  const sizes = {};
  for (const kind of ['JS', 'CSS', 'images', 'other', 'total']) sizes[kind] = { raw: 0, brotli: 0 };
  for (const file of filesUnder(dir)) {
    const raw = statSync(file).size;
    const brotli = execFileSync('brotli', ['-c', '-q', '11', '-w', '22', file], { maxBuffer: 1 << 28 }).length;
    for (const kind of [kinds[extname(file).toLowerCase()] ?? 'other', 'total']) {
      sizes[kind].raw += raw;
      sizes[kind].brotli += brotli;
    }
  }
  return sizes;
}

export function printSizes(sizes) {
  const kb = (n) => `${(n / 1024).toFixed(1).padStart(7)} KB`;
  console.log('shipped interface (raw / Brotli):');
  for (const [kind, s] of Object.entries(sizes)) console.log(`  ${kind.padEnd(7)} ${kb(s.raw)} / ${kb(s.brotli)}`);
  console.log('  targets for the finished interface: JS under 600 KB raw, everything under 185 KB Brotli');
}

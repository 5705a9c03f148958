// Start-up benchmark: the application against a floor program (a bare Qt
// WebEngine window), started alternately under Xvfb. For each it prints the
// median time from exec to the page's load event and the proportional set size
// summed over the whole process tree after 10 s idle, then the ratios.
//   node --experimental-websocket bench/startup/run.mjs [runs]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = join(root, 'build');
execFileSync('cmake', ['--build', build, '--target', 'corvane', 'corvane_floor'], { stdio: 'inherit' });
process.env.CORVANE_APP = join(build, 'Corvane');
const { App, makeUser, startXvfb, sleep } = await import(join(root, 'host/tests/whole_app/harness.mjs'));

const runs = Number(process.argv[2] ?? 5);
const targets = {
  app: { path: join(build, 'Corvane'), args: [] },
  floor: { path: join(build, 'bench', 'corvane_floor'), args: [] },
};

function children() {
  const byParent = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(pid));
    } catch {}
  }
  return byParent;
}

function treePssKb(pid) {
  const byParent = children();
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {}
    stack.push(...(byParent.get(p) ?? []));
  }
  return total;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const xvfb = await startXvfb();
const results = { app: { ms: [], pss: [] }, floor: { ms: [], pss: [] } };
for (let i = 0; i < runs; i++) {
  for (const [name, t] of Object.entries(targets)) {
    const user = makeUser();
    const started = Date.now();
    const app = await App.launch(user, xvfb.display, t.args, { path: t.path, pageUrlPrefix: name === 'app' ? 'app://' : 'floor://' });
    const loadEnd = await app.eval('performance.timing.loadEventEnd');
    results[name].ms.push(loadEnd - started);
    await sleep(10000);
    results[name].pss.push(treePssKb(app.proc.pid));
    await app.stop();
    user.cleanup();
  }
}
xvfb.stop();

const line = (name) =>
  `${name.padEnd(6)} load ${median(results[name].ms).toFixed(0).padStart(5)} ms   PSS ${(median(results[name].pss) / 1024).toFixed(1).padStart(6)} MB`;
console.log(`runs: ${runs} each, medians`);
console.log(line('app'));
console.log(line('floor'));
console.log(
  `ratio  load ${(median(results.app.ms) / median(results.floor.ms)).toFixed(2)}      PSS ${(median(results.app.pss) / median(results.floor.pss)).toFixed(2)}   (targets: at most 1.30 each)`,
);

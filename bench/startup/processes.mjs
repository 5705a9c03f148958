// The web engine's process tree told apart: each process by what it is (its
// command line), each thread by its name; CPU time per process and thread
// group between two snapshots, and memory per process. `proc` names the
// folder to read in place of /proc.
import { readFileSync, readdirSync } from 'node:fs';
import { clockTicks, processMemoryKb, readStat, treePids } from '../../host/tests/whole_app/proc_tree.mjs';

// Thread groups by name (stat's comm, cut to 15 characters), the first match
// winning; the thread whose id is the process's is its main thread.
export const threadGroups = [
  ['GL/raster', /^(llvmpipe-\d+|QSGRenderThread|CompositorTileW)$/],
  ['GPU/viz', /^(Chrome_InProcGp|CrGpuMain|VizCompositorTh|GpuWatchdog)$/],
  ['compositor', /^Compositor$/],
  ['IO/network', /^(Chrome_IOThread|Chrome_ChildIOT|NetworkService|QNetworkAccessM|Chrome_DevTools)$/],
  ['thread pool', /^ThreadPool/],
];
const groupOrder = ['main thread', ...threadGroups.map(([g]) => g), 'other threads', 'ended threads'];
const kinds = ['host', 'renderer', 'GPU process', 'utility', 'zygote', 'zygote child'];
const kindRank = (kind) => {
  const i = kinds.indexOf(kind.replace(/ \(.*/, ''));
  return i < 0 ? kinds.length : i;
};
// Sorts process kinds: the host, the engine's processes, then the rest by name.
export const kindOrder = (a, b) => kindRank(a) - kindRank(b) || a.localeCompare(b);

export function threadGroup(pid, tid, name) {
  if (pid === tid) return 'main thread';
  return threadGroups.find(([, re]) => re.test(name))?.[0] ?? 'other threads';
}

const typeOf = (cmdline) => cmdline.find((a) => a.startsWith('--type='))?.slice('--type='.length);

// What a process of the tree is. A zygote's forked children keep its command
// line: those of the sandboxed zygote are renderers.
export function processKind(p, processes, root) {
  if (p.pid === root) return 'host';
  const type = typeOf(p.cmdline);
  const parent = processes.get(p.ppid);
  if (type === 'zygote' && parent && typeOf(parent.cmdline) === 'zygote') {
    return parent.cmdline.includes('--no-zygote-sandbox') ? 'zygote child' : 'renderer';
  }
  if (type === 'gpu-process') return 'GPU process';
  if (type === 'utility') {
    const sub = p.cmdline.find((a) => a.startsWith('--utility-sub-type='))?.slice('--utility-sub-type='.length);
    return sub ? `utility (${sub})` : 'utility';
  }
  return type ?? p.name;
}

// Every process of the tree under `root`: its parent, name, command line and
// CPU ticks (its own, those of its reaped children); with `threads` its
// threads' names and ticks too.
function readProcesses(root, proc, { threads = false } = {}) {
  const processes = new Map();
  for (const pid of treePids(root, proc)) {
    try {
      const { name, fields } = readStat(`${proc}/${pid}/stat`);
      const p = {
        pid,
        ppid: Number(fields[1]),
        name,
        cmdline: readFileSync(`${proc}/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean),
        own: Number(fields[11]) + Number(fields[12]),
        reaped: Number(fields[13]) + Number(fields[14]),
        threads: new Map(),
      };
      for (const tid of threads ? readdirSync(`${proc}/${pid}/task`) : []) {
        try {
          const t = readStat(`${proc}/${pid}/task/${tid}/stat`);
          p.threads.set(Number(tid), { name: t.name, ticks: Number(t.fields[11]) + Number(t.fields[12]) });
        } catch {}
      }
      processes.set(pid, p);
    } catch {}
  }
  return processes;
}

export const cpuSnapshot = (root, proc = '/proc') => ({ root, processes: readProcesses(root, proc, { threads: true }), at: performance.now() });

// CPU time between two snapshots as shares of one core: rows of process kind,
// thread group, share and the number of processes of that kind, in a fixed
// order, then the tree's total. A process's threads that ended in between are
// its own time less its living threads'; processes that ended are the time
// their parents reaped less what they had spent by the first snapshot.
export function cpuBreakdown(before, after, seconds = (after.at - before.at) / 1000) {
  const ticks = new Map();
  const counts = new Map();
  const add = (kind, group, n) => {
    const key = `${kind}\n${group}`;
    ticks.set(key, (ticks.get(key) ?? 0) + n);
  };
  let ended = 0;
  for (const p of after.processes.values()) {
    const was = before.processes.get(p.pid);
    const kind = processKind(p, after.processes, after.root);
    counts.set(kind, (counts.get(kind) ?? 0) + 1);
    let living = 0;
    for (const [tid, t] of p.threads) {
      const n = t.ticks - (was?.threads.get(tid)?.ticks ?? 0);
      add(kind, threadGroup(p.pid, tid, t.name), n);
      living += n;
    }
    const gone = p.own - (was?.own ?? 0) - living;
    if (gone > 0) add(kind, 'ended threads', gone);
    ended += p.reaped - (was?.reaped ?? 0);
  }
  for (const p of before.processes.values()) if (!after.processes.has(p.pid)) ended -= p.own + p.reaped;
  if (ended > 0) add('ended processes', 'all threads', ended);
  const rows = [...ticks]
    .map(([key, n]) => {
      const [kind, group] = key.split('\n');
      return { kind, group, processes: counts.get(kind) ?? 0, share: n / clockTicks / seconds };
    })
    .sort((a, b) => kindOrder(a.kind, b.kind) || groupOrder.indexOf(a.group) - groupOrder.indexOf(b.group));
  return { rows, total: rows.reduce((s, r) => s + r.share, 0) };
}

// CPU time of the tree under `pid` over `seconds` of wall time (see cpuBreakdown).
export async function cpuOver(pid, seconds, sleep) {
  const before = cpuSnapshot(pid);
  await sleep(seconds * 1000);
  return cpuBreakdown(before, cpuSnapshot(pid));
}

// Memory per process kind of the tree under `root` (processMemoryKb summed).
export function memoryByKind(root, proc = '/proc') {
  const processes = readProcesses(root, proc);
  const byKind = {};
  for (const p of processes.values()) {
    const m = processMemoryKb(p.pid, proc);
    if (!m) continue;
    const kind = processKind(p, processes, root);
    byKind[kind] ??= { pss: 0, private: 0, dirty: 0 };
    for (const k of Object.keys(m)) byKind[kind][k] += m[k];
  }
  return byKind;
}

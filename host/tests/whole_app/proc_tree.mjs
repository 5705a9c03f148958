// What /proc tells of a process and all its descendants.
// `proc` names the folder to read in place of /proc.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

// The fields of a stat file (stat(5)) and the name in its parentheses: fields[0]
// is the state (field 3), so field n of stat(5) is fields[n - 3].
export function readStat(path) {
  const stat = readFileSync(path, 'utf8');
  const close = stat.lastIndexOf(')');
  return { name: stat.slice(stat.indexOf('(') + 1, close), fields: stat.slice(close + 2).split(' ') };
}

function children(proc) {
  const byParent = new Map();
  for (const pid of readdirSync(proc).filter((d) => /^\d+$/.test(d))) {
    try {
      const ppid = Number(readStat(`${proc}/${pid}/stat`).fields[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(pid));
    } catch {}
  }
  return byParent;
}

// The pids of a process and all its descendants, the process first.
export function treePids(pid, proc = '/proc') {
  const byParent = children(proc);
  const pids = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    pids.push(p);
    stack.push(...(byParent.get(p) ?? []));
  }
  return pids;
}

// Memory of one process in KiB, or null once it is gone: the proportional set
// size (shared pages divided among the processes that map them), the private
// pages, and the dirty ones the process holds. A library's clean pages count as
// private while no other process maps them, and the kernel drops them under
// memory pressure and reads them back when touched, so the private figure moves
// with what else runs on the machine. The dirty figure (heaps, stacks, written
// data, resident or swapped out) moves only with what the process keeps.
export function processMemoryKb(pid, proc = '/proc') {
  try {
    const rollup = readFileSync(`${proc}/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    const resident = field('Private_Dirty');
    return { pss: field('Pss'), private: field('Private_Clean') + resident, dirty: resident + field('Swap') };
  } catch {
    return null;
  }
}

// Memory of a process and all its descendants, in KiB (see processMemoryKb).
export function treeMemoryKb(pid, proc = '/proc') {
  const total = { pss: 0, private: 0, dirty: 0 };
  for (const p of treePids(pid, proc)) {
    const m = processMemoryKb(p, proc);
    if (m) for (const k of Object.keys(total)) total[k] += m[k];
  }
  return total;
}

export const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

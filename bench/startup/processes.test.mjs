// The process tree's accounting, read from a /proc laid out in a temporary folder.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { clockTicks } from '../../host/tests/whole_app/proc_tree.mjs';
import { cpuBreakdown, cpuSnapshot, memoryByKind, processKind } from './processes.mjs';

const dirs = [];
after(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

const stat = (pid, name, ppid, utime, stime = 0, cutime = 0, cstime = 0) =>
  `${pid} (${name}) S ${ppid} 1 1 0 -1 0 0 0 0 0 ${utime} ${stime} ${cutime} ${cstime} 20 0 1 0 0 0 0\n`;

// Writes a /proc of `processes`: { pid, ppid, name, cmdline, utime, stime,
// reaped, threads: [[tid, name, ticks]], rollup: [pss, clean, dirty, swap] }.
function fakeProc(processes) {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-proc-'));
  dirs.push(dir);
  for (const p of processes) {
    const base = join(dir, String(p.pid));
    mkdirSync(join(base, 'task'), { recursive: true });
    writeFileSync(join(base, 'stat'), stat(p.pid, p.name, p.ppid, p.utime, p.stime ?? 0, p.reaped ?? 0));
    writeFileSync(join(base, 'cmdline'), p.cmdline.map((a) => `${a}\0`).join(''));
    for (const [tid, name, ticks] of p.threads ?? [[p.pid, p.name, p.utime]]) {
      mkdirSync(join(base, 'task', String(tid)));
      // Half user, half system time, to see both counted.
      writeFileSync(join(base, 'task', String(tid), 'stat'), stat(tid, name, p.ppid, Math.floor(ticks / 2), Math.ceil(ticks / 2)));
    }
    if (p.rollup) {
      const [pss, clean, dirty, swap = 0] = p.rollup;
      writeFileSync(
        join(base, 'smaps_rollup'),
        `Rss: 1 kB\nPss: ${pss} kB\nPrivate_Clean: ${clean} kB\nPrivate_Dirty: ${dirty} kB\nSwap: ${swap} kB\nSwapPss: ${swap} kB\n`,
      );
    }
  }
  return dir;
}

const engine = '/usr/lib/qt6/libexec/QtWebEngineProcess';
const zygote = [engine, '--type=zygote', '--no-sandbox'];
const unsandboxedZygote = [engine, '--type=zygote', '--no-zygote-sandbox', '--no-sandbox'];

test('CPU time by process and thread group adds up to what the tree spent, with threads and processes that ended', () => {
  const before = fakeProc([
    { pid: 100, ppid: 1, name: 'Corvane', cmdline: ['/opt/Corvane'], utime: 1000, threads: [
      [100, 'Corvane', 300], [101, 'llvmpipe-0', 200], [102, 'llvmpipe-1', 100], [103, 'Chrome_InProcGp', 100],
      [104, 'QNetworkAccessM', 50], [105, 'Corvane', 50], [106, 'ThreadPoolForeg', 150]] },
    { pid: 200, ppid: 100, name: 'QtWebEngineProc', cmdline: zygote, utime: 5 },
    { pid: 201, ppid: 200, name: 'QtWebEngineProc', cmdline: zygote, utime: 550, threads: [
      [201, 'QtWebEngineProc', 400], [202, 'Compositor', 100], [203, 'CompositorTileW', 50]] },
    { pid: 210, ppid: 100, name: 'QtWebEngineProc', cmdline: unsandboxedZygote, utime: 1 },
    { pid: 300, ppid: 100, name: 'QtWebEngineProc', cmdline: [engine, '--type=utility', '--utility-sub-type=audio.mojom.AudioService'], utime: 20 },
  ]);
  const later = fakeProc([
    // Thread 106 ended after 20 more ticks; thread 107 started; the utility
    // process ended after 10 more ticks and was reaped with its 30.
    { pid: 100, ppid: 1, name: 'Corvane', cmdline: ['/opt/Corvane'], utime: 1270, reaped: 30, threads: [
      [100, 'Corvane', 400], [101, 'llvmpipe-0', 260], [102, 'llvmpipe-1', 140], [103, 'Chrome_InProcGp', 130],
      [104, 'QNetworkAccessM', 55], [105, 'Corvane', 55], [107, 'llvmpipe-2', 10]] },
    { pid: 200, ppid: 100, name: 'QtWebEngineProc', cmdline: zygote, utime: 5 },
    { pid: 201, ppid: 200, name: 'QtWebEngineProc', cmdline: zygote, utime: 830, threads: [
      [201, 'QtWebEngineProc', 600], [202, 'Compositor', 150], [203, 'CompositorTileW', 80]] },
    { pid: 220, ppid: 200, name: 'QtWebEngineProc', cmdline: zygote, utime: 40 },
    { pid: 210, ppid: 100, name: 'QtWebEngineProc', cmdline: unsandboxedZygote, utime: 1 },
  ]);
  const seconds = 10;
  const { rows, total } = cpuBreakdown(cpuSnapshot(100, before), cpuSnapshot(100, later), seconds);
  const ticks = rows.map((r) => [r.kind, r.group, r.processes, Math.round(r.share * clockTicks * seconds)]);
  assert.deepEqual(ticks, [
    ['host', 'main thread', 1, 100],
    ['host', 'GL/raster', 1, 110],
    ['host', 'GPU/viz', 1, 30],
    ['host', 'IO/network', 1, 5],
    ['host', 'other threads', 1, 5],
    ['host', 'ended threads', 1, 20],
    ['renderer', 'main thread', 2, 240],
    ['renderer', 'GL/raster', 2, 30],
    ['renderer', 'compositor', 2, 50],
    ['zygote', 'main thread', 2, 0],
    ['ended processes', 'all threads', 0, 10],
  ]);
  assert.equal(Math.round(total * clockTicks * seconds), 600);
});

test('processes are told apart by their command line and their parent', () => {
  const processes = new Map([
    [1, { pid: 1, ppid: 0, name: 'Corvane', cmdline: ['/opt/Corvane'] }],
    [2, { pid: 2, ppid: 1, name: 'QtWebEngineProc', cmdline: zygote }],
    [3, { pid: 3, ppid: 1, name: 'QtWebEngineProc', cmdline: unsandboxedZygote }],
  ]);
  const cases = [
    [{ pid: 1, ppid: 0, cmdline: ['/opt/Corvane'] }, 'host'],
    [{ pid: 2, ppid: 1, cmdline: zygote }, 'zygote'],
    [{ pid: 4, ppid: 2, cmdline: zygote }, 'renderer'],
    [{ pid: 5, ppid: 3, cmdline: unsandboxedZygote }, 'zygote child'],
    [{ pid: 6, ppid: 1, cmdline: [engine, '--type=renderer'] }, 'renderer'],
    [{ pid: 7, ppid: 1, cmdline: [engine, '--type=gpu-process', '--use-gl=swiftshader'] }, 'GPU process'],
    [{ pid: 8, ppid: 1, cmdline: [engine, '--type=utility', '--utility-sub-type=network.mojom.NetworkService'] }, 'utility (network.mojom.NetworkService)'],
    [{ pid: 9, ppid: 1, cmdline: [engine, '--type=utility'] }, 'utility'],
    [{ pid: 10, ppid: 1, name: 'xdg-open', cmdline: ['/usr/bin/xdg-open', 'https://example.test'] }, 'xdg-open'],
  ];
  for (const [p, kind] of cases) assert.equal(processKind(p, processes, 1), kind, p.cmdline.join(' '));
});

test('memory per process kind sums the processes of a kind, counts swapped-out pages as held and skips those without figures', () => {
  const proc = fakeProc([
    { pid: 100, ppid: 1, name: 'Corvane', cmdline: ['/opt/Corvane'], utime: 1, rollup: [90000, 3000, 80000] },
    { pid: 200, ppid: 100, name: 'QtWebEngineProc', cmdline: zygote, utime: 1, rollup: [5000, 0, 400] },
    { pid: 201, ppid: 200, name: 'QtWebEngineProc', cmdline: zygote, utime: 1, rollup: [40000, 8000, 20000] },
    { pid: 202, ppid: 200, name: 'QtWebEngineProc', cmdline: zygote, utime: 1, rollup: [10000, 1000, 5000, 7000] },
    { pid: 203, ppid: 200, name: 'QtWebEngineProc', cmdline: zygote, utime: 1 },
  ]);
  assert.deepEqual(memoryByKind(100, proc), {
    host: { pss: 90000, private: 83000, dirty: 80000 },
    zygote: { pss: 5000, private: 400, dirty: 400 },
    renderer: { pss: 50000, private: 34000, dirty: 32000 },
  });
});

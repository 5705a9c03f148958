// Reading the page's main thread from a DevTools trace, for the chat benchmark
// in Chromium and in the application.

/** Reads a trace collected with Tracing.start/end over a DevTools session (on, once, send). */
export async function collectTrace(cdp) {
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
    // The functions that took the most time of their own between two trace times.
    const byId = profile && new Map(profile.nodes.map((node) => [node.id, node]));
    const selfTime = (from, to) => {
      const self = new Map();
      let t = profile.startTime;
      profile.samples.forEach((id, i) => {
        t += profile.timeDeltas[i];
        if (t < from || t >= to) return;
        const f = byId.get(id).callFrame;
        const key = `${f.functionName || '(anonymous)'}:${f.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + profile.timeDeltas[i] / 1000);
      });
      return [...self].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', ');
    };
    const kinds = ['Layout', 'UpdateLayoutTree', 'Paint', 'PrePaint', 'Layerize', 'FunctionCall', 'TimerFire', 'FireAnimationFrame', 'MajorGC', 'MinorGC', 'V8.GC_SCAVENGER'];
    for (const [a, b] of [['delta-0', 'delta-400'], ['delta-3600', 'delta-4000']]) {
      const from = markTs.get(a).ts;
      const to = markTs.get(b).ts;
      const sums = kinds.map((k) => {
        const evs = events.filter((e) => e.pid === pid && e.tid === main?.tid && e.ph === 'X' && e.name === k && e.ts >= from && e.ts < to);
        return `${k} ${(evs.reduce((x, e) => x + (e.dur ?? 0), 0) / 1000).toFixed(0)}ms/${evs.length}`;
      });
      console.log(`  ${a}..${b}: ${sums.join(', ')}`);
      if (profile) console.log(`  its functions: ${selfTime(from, to)}`);
    }
    const from = markTs.get('delta-0').ts;
    const top = tasks.filter((t) => t.start >= from).sort((a, b) => b.end - b.start - (a.end - a.start)).slice(0, 5);
    const inStream = tasks.filter((t) => t.start >= from && t.start < markTs.get('delta-4000').ts).sort((a, b) => b.end - b.start - (a.end - a.start))[0];
    if (inStream) {
      const inside = events.filter((e) => e.pid === pid && e.tid === main?.tid && e.ph === 'X' && e.ts >= inStream.start && e.ts < inStream.end && e.name !== 'ThreadControllerImpl::RunTask');
      const byName = new Map();
      for (const e of inside) byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
      console.log('  inside the longest task of the stream:', [...byName].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([n, t]) => `${n} ${t.toFixed(0)}`).join(', '));
      if (profile) console.log(`  its functions: ${selfTime(inStream.start, inStream.end)}`);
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
export function topFunctions(profile, n = 15) {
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

// Feeds the event-stream reader and the request-history merges 10,000 events, cut
// into chunks of 1 byte and up, and prints the time per event for each chunk size.
// Run from the repository root after `npm ci` in ui/: node bench/stream/bench.mjs
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.join(here, '../../ui');
const events = Number(process.env.EVENTS ?? 10_000);

async function loadModules() {
  const require = createRequire(path.join(uiDir, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const out = await mkdtemp(path.join(tmpdir(), 'corvane-bench-'));
  await build({
    configFile: false,
    root: uiDir,
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: path.join(here, 'entry.ts'), formats: ['es'], fileName: 'entry' },
    },
  });
  const mod = await import(pathToFileURL(path.join(out, 'entry.js')).href);
  await rm(out, { recursive: true, force: true });
  return mod;
}

// The stream a busy node sends: each request starts and finishes, with a status
// line between, and text that is not ASCII so that characters get split.
function streamText(n) {
  const lines = [];
  const t0 = Date.parse('2026-03-01T00:00:00Z');
  for (let i = 0; lines.length / 2 < n; i++) {
    const id = `req-${i}`;
    const base = { id, model: 'vane/llama-3.1-8b-q4', started_at: new Date(t0 + i * 1000).toISOString(), kind: 'chat', origin: i % 3 ? 'mesh' : 'local' };
    lines.push('event: request_started', `data: ${JSON.stringify({ ...base, elapsed_ms: 0, tokens: 0 })}`);
    if (lines.length / 2 >= n) break;
    lines.push('event: request_finished', `data: ${JSON.stringify({ ...base, duration_ms: 812, prompt_tokens: 120, completion_tokens: 340, outcome: 'ok', note: 'über ✓' })}`);
  }
  return new TextEncoder().encode(lines.join('\n') + '\n');
}

function chunksOf(bytes, size) {
  const chunks = [];
  for (let i = 0; i < bytes.length; i += size) chunks.push(bytes.subarray(i, i + size));
  return chunks;
}

function makeHandler(m, perEvent) {
  let history = m.emptyHistory;
  let n = 0;
  return {
    onEvent(name, payload) {
      if (name === 'request_started' && m.isInflightRequest(payload)) history = m.addStartedRequest(history, payload);
      else if (name === 'request_finished' && m.isFinishedRequest(payload)) history = m.addFinishedRequest(history, payload);
      perEvent?.(n++);
    },
    get count() {
      return n;
    },
    get history() {
      return history;
    },
  };
}

function runParser(m, chunks) {
  // Time at every 1,000th event, to see whether later events cost more than early ones.
  const marks = [];
  const h = makeHandler(m, (i) => i % 1000 === 999 && marks.push(performance.now()));
  const parser = m.createEventParser(h.onEvent);
  const start = performance.now();
  for (const c of chunks) parser.push(c);
  const total = performance.now() - start;
  if (h.count !== events) throw new Error(`delivered ${h.count} of ${events} events`);
  const first = marks[0] - start;
  const last = marks.at(-1) - marks.at(-2);
  return { total, first, last };
}

async function runStream(m, chunks) {
  const h = makeHandler(m);
  let i = 0;
  const body = new ReadableStream({
    pull(c) {
      if (i < chunks.length) c.enqueue(chunks[i++]);
      else c.close();
    },
  });
  const start = performance.now();
  await m.readEventLines(body, h.onEvent);
  return performance.now() - start;
}

const us = (ms) => `${((ms * 1000) / events).toFixed(2)} µs`;

const m = await loadModules();
const bytes = streamText(events);
console.log(`${events} events, ${bytes.length} bytes (${Math.round(bytes.length / events)} bytes per event)`);
console.log('chunk bytes | parser+merge per event | first 1k vs last 1k | via ReadableStream per event');
const sizes = [1, 2, 3, 7, 16, 64, 256, 1024, 4096, 65536, bytes.length];
const results = new Map();
runParser(m, chunksOf(bytes, 4096)); // warm-up
for (const size of sizes) {
  const chunks = chunksOf(bytes, size);
  const best = [0, 1, 2, 3, 4].map(() => runParser(m, chunks)).sort((a, b) => a.total - b.total)[0];
  const streamMs = await runStream(m, chunks);
  results.set(size, best.total);
  const label = size === bytes.length ? 'whole' : String(size);
  console.log(
    `${label.padStart(11)} | ${us(best.total).padStart(22)} | ${best.first.toFixed(1)} ms vs ${best.last.toFixed(1)} ms`.padEnd(70) +
      ` | ${us(streamMs)}`,
  );
}
const ratio = results.get(1) / results.get(bytes.length);
console.log(`1-byte chunks vs whole: ${ratio.toFixed(2)}x (target: within 3x)`);

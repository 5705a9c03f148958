// Bridge benchmark: the round trip of a no-op application command from the
// page, the time of a small daemon answer as the page's http module gets it
// (one call, the response pushed), and the throughput of a streamed HTTP body
// read through the host (the way the page's http module reads it: pushed, its
// large pieces by segment URLs fetched by XMLHttpRequest; and, for comparison,
// base64 chunks read by calls) against the same body fetched by a plain
// browser page, in one run.
//   node --experimental-websocket bench/bridge/run.mjs
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
execFileSync('cmake', ['--build', join(root, 'build'), '--target', 'corvane'], { stdio: 'inherit' });
process.env.CORVANE_APP = join(root, 'build', 'Corvane');
const { App, makeUser, startXvfb } = await import(join(root, 'host/tests/whole_app/harness.mjs'));

const MB = 1024 * 1024;
const bodyBytes = 64 * MB;
const piece = Buffer.alloc(256 * 1024, 'x');

// The daemon's port on loopback: the only plain-http address the host lets the page reach.
const small = JSON.stringify({ state: 'serving', stats: { requests: 1234 }, note: 'x'.repeat(1500) });
const server = createServer((req, res) => {
  if (req.url === '/') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end('<!doctype html><title>bench</title>');
  }
  if (req.url === '/small') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(small);
  }
  // The page asks the daemon's port on its own (status, ...): no daemon here.
  if (req.url !== '/body' && req.url !== '/paced') return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'access-control-allow-origin': '*' });
  if (req.url.startsWith('/paced')) {
    // Two pieces 300 ms apart: a reader that buffers the body sees both at once.
    res.write('first');
    setTimeout(() => res.end('second'), 300);
    return;
  }
  let sent = 0;
  const pump = () => {
    while (sent < bodyBytes) {
      sent += piece.length;
      if (!res.write(piece)) return res.once('drain', pump);
    }
    res.end();
  };
  pump();
});
await new Promise((r) => server.listen(7777, '127.0.0.1', r));

const xvfb = await startXvfb();
const user = makeUser();
const app = await App.launch(user, xvfb.display, ['--minimized']);
await app.installHostCall();
await app.eval(`{
  // As ui/src/host/http.ts reads a body: one call, then what the host pushes.
  window.hostStream = async (url, onChunk) => (await hostGet(url, onChunk)).bytes;
  // Base64 chunks read by calls, for comparison.
  window.hostStreamBase64 = async (url) => {
    const rid = await hostCall('http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    await hostCall('http|fetch_send', { rid });
    let bytes = 0;
    for (;;) {
      const c = await hostCall('http|fetch_read_body', { rid });
      if (c.done) return bytes;
      bytes += atob(c.data).length;
    }
  };
}`);

const roundTrip = await app.eval(`(async () => {
  for (let i = 0; i < 50; i++) await hostCall('updater_enabled');
  const times = [];
  for (let i = 0; i < 500; i++) {
    const t = performance.now();
    await hostCall('updater_enabled');
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[250];
})()`);

// A small answer as the page gets it, and the calls it takes; beside it the
// same answer read by calls (fetch, fetch_send, fetch_read_body to the end).
const smallAnswer = (fn) => app.eval(`(async () => {
  // The bench's own calls only: the page makes its own requests meanwhile.
  const calls = (() => {
    const counted = { n: 0 };
    const call = window.hostCall;
    window.hostCall = (...args) => { counted.n++; return call(...args); };
    return { counted, restore: () => (window.hostCall = call) };
  })();
  for (let i = 0; i < 20; i++) await ${fn}('http://127.0.0.1:7777/small');
  calls.counted.n = 0;
  const times = [];
  for (let i = 0; i < 200; i++) {
    const t = performance.now();
    await ${fn}('http://127.0.0.1:7777/small');
    times.push(performance.now() - t);
  }
  calls.restore();
  times.sort((a, b) => a - b);
  return { ms: times[100], calls: calls.counted.n / 200 };
})()`);
const smallPushed = await smallAnswer('hostStream');
const smallByCalls = await smallAnswer('hostStreamBase64');

const timed = (fn) => app.eval(`(async () => {
  const t = performance.now();
  const bytes = await ${fn}('http://127.0.0.1:7777/body');
  return { bytes, ms: performance.now() - t };
})()`);
const viaHost = await timed('hostStream');
const viaBase64 = await timed('hostStreamBase64');
// The application's page may not reach the network itself, so the direct read
// is made by a plain browser page on the same machine.
const { chromium } = await import(join(root, 'ui/node_modules/playwright-core/index.mjs'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});
const page = await browser.newPage();
await page.goto('http://127.0.0.1:7777/');
const direct = await page.evaluate(async () => {
  const t = performance.now();
  const res = await fetch('http://127.0.0.1:7777/body');
  const reader = res.body.getReader();
  let bytes = 0;
  for (;;) { const { done, value } = await reader.read(); if (done) break; bytes += value.length; }
  return { bytes, ms: performance.now() - t };
});
await browser.close();
const paced = await app.eval(`(async () => {
  const t = performance.now();
  const at = [];
  await hostStream('http://127.0.0.1:7777/paced', () => at.push(performance.now() - t));
  return at;
})()`);

await app.stop();
user.cleanup();
xvfb.stop();
server.close();

const rate = (r) => r.bytes / MB / (r.ms / 1000);
console.log(`round trip of a no-op command: median ${roundTrip.toFixed(3)} ms (target under 1 ms)`);
console.log(`a small answer (${small.length} bytes) as the page gets it: median ${smallPushed.ms.toFixed(2)} ms, ${smallPushed.calls} channel calls (read by calls: ${smallByCalls.ms.toFixed(2)} ms, ${smallByCalls.calls} calls)`);
for (const r of [viaHost, viaBase64, direct]) if (r.bytes !== bodyBytes) throw new Error(`read ${r.bytes} of ${bodyBytes} bytes`);
console.log(`streamed body, ${bodyBytes / MB} MB: through the host ${rate(viaHost).toFixed(1)} MB/s, direct ${rate(direct).toFixed(1)} MB/s, ratio ${(rate(viaHost) / rate(direct)).toFixed(2)} (target at least 0.5)`);
console.log(`  base64 chunks read by calls: ${rate(viaBase64).toFixed(1)} MB/s, ratio ${(rate(viaBase64) / rate(direct)).toFixed(2)}`);
console.log(`paced body: chunks read at ${paced.map((t) => t.toFixed(0)).join(' ms, ')} ms (the first must come before the second is sent at 300 ms)`);

// Bridge benchmark: the round trip of a no-op application command from the
// page, and the throughput of a streamed HTTP body read through the host (the
// way the page's http module reads it: segment URLs fetched by XMLHttpRequest;
// and, for comparison, base64 chunks over the channel) against the same body
// fetched by a plain browser page, in one run.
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
const server = createServer((req, res) => {
  if (req.url === '/') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end('<!doctype html><title>bench</title>');
  }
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
  const start = async (url) => {
    const rid = await hostCall('http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    await hostCall('http|fetch_send', { rid });
    return rid;
  };
  const segment = (url) => new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => (xhr.status === 200 ? resolve(new Uint8Array(xhr.response)) : reject(new Error('status')));
    xhr.onerror = () => reject(new Error('the response body could not be read'));
    xhr.send();
  });
  // As ui/src/host/http.ts reads a body: each read asks for the next segment's URL.
  window.hostStream = async (url, onChunk) => {
    const rid = await start(url);
    let bytes = 0;
    for (;;) {
      const a = await hostCall('http|fetch_read_body', { rid, stream: true });
      if (!a.url) return bytes;
      const data = await segment(a.url);
      bytes += data.length;
      if (data.length) onChunk?.();
    }
  };
  // The earlier path: base64 chunks over the channel.
  window.hostStreamBase64 = async (url) => {
    const rid = await start(url);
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
for (const r of [viaHost, viaBase64, direct]) if (r.bytes !== bodyBytes) throw new Error(`read ${r.bytes} of ${bodyBytes} bytes`);
console.log(`streamed body, ${bodyBytes / MB} MB: through the host ${rate(viaHost).toFixed(1)} MB/s, direct ${rate(direct).toFixed(1)} MB/s, ratio ${(rate(viaHost) / rate(direct)).toFixed(2)} (target at least 0.5)`);
console.log(`  base64 chunks over the channel (the earlier path): ${rate(viaBase64).toFixed(1)} MB/s, ratio ${(rate(viaBase64) / rate(direct)).toFixed(2)}`);
console.log(`paced body: chunks read at ${paced.map((t) => t.toFixed(0)).join(' ms, ')} ms (the first must come before the second is sent at 300 ms)`);

// A response read the way the page's http module reads it: the request made
// with one call, its head, body and end pushed by the host as "http-response"
// events, a large piece of the body by a one-time URL on the page's own origin.
// The server listens on the daemon's port, the only plain-http address the
// permission set lets the page reach.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { App, makeUser, sleep, startXvfb, waitFor } from './harness.mjs';

// Each path's handler, set by the test that uses it; the last response is kept
// so the test decides when the next piece goes out.
const handlers = new Map();
let current = null;
const server = createServer((req, res) => {
  const handler = handlers.get(req.url);
  // The page asks the daemon's port on its own (status, limits, ...): not this test's requests.
  if (!handler) return void res.writeHead(404).end();
  current = { req, res, closed: false };
  const entry = current;
  res.on('close', () => (entry.closed = true));
  handler(res);
});

async function listen() {
  // Other checkouts' tests may hold the port for a while.
  for (let tries = 0; ; tries++) {
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(7777, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
      return;
    } catch (e) {
      if (e.code !== 'EADDRINUSE' || tries > 120) throw e;
      await sleep(1000);
    }
  }
}

let xvfb, user, app;
before(async () => {
  await listen();
  xvfb = await startXvfb();
  user = makeUser();
  app = await App.launch(user, xvfb.display, ['--minimized']);
  await app.installHostCall();
  await app.eval(`{
    // Starts a request and reads what is pushed for it into window.body: the
    // head's status, the body's pieces as they came, the URLs, how it ended.
    // With abortSegments, each segment read is aborted as soon as its response
    // starts, as a page that goes away does.
    window.startBody = async (path, { abortSegments = false } = {}) => {
      const rid = await hostCall('http|fetch', {
        clientConfig: { method: 'GET', url: 'http://127.0.0.1:7777' + path, headers: [], data: null },
        push: true,
      });
      const body = { rid, status: null, pieces: [], urls: [], entries: [], ended: null, aborted: 0 };
      window.body = body;
      (async () => {
        try {
          for (let seen = 0; ; seen++) {
            const e = await nextPushed(rid, seen);
            body.entries.push(Object.keys(e).filter((k) => k !== 'rid').join(','));
            if (e.head) body.status = e.head.status;
            if (e.data) body.pieces.push(atob(e.data));
            if (e.url) {
              body.urls.push(e.url);
              const onXhr = (xhr) => {
                if (abortSegments) xhr.onreadystatechange = () => xhr.readyState === 2 && xhr.abort();
              };
              try {
                const bytes = await readSegment(e.url, onXhr);
                body.pieces.push(new TextDecoder().decode(bytes));
                hostCall('http|fetch_read_body', { rid, taken: bytes.length }).catch(() => {});
              } catch (err) {
                if (err.name !== 'AbortError') throw err;
                body.aborted++;
              }
            }
            if (e.end) return (body.ended = 'done');
            if (e.error) return (body.ended = 'Error: ' + e.error);
          }
        } catch (e) {
          body.ended = e.name + ': ' + e.message;
        }
      })();
      return rid;
    };
  }`);
});
after(async () => {
  await app?.stop();
  user?.cleanup();
  xvfb?.stop();
  server.close();
});

const body = () => app.eval('({ status: window.body.status, pieces: window.body.pieces, ended: window.body.ended })');
const chunked = (res) => res.writeHead(200, { 'content-type': 'text/event-stream' });

describe('a body pushed by the host', { timeout: 60000 }, () => {
  it('comes whole, each piece as it was sent, a large one by a URL that works once', async () => {
    handlers.set('/paced', (res) => {
      chunked(res);
      res.write('first ');
    });
    await app.eval(`startBody('/paced')`);
    await waitFor(async () => (await body()).pieces.join('') === 'first ', { what: 'the first piece' });
    assert.equal((await body()).status, 200);
    assert.deepEqual(await app.eval('window.body.entries'), ['head,data'], 'the head and the piece in one push');

    // The next piece is sent only once the page has the one before.
    const large = 'L'.repeat(100 * 1024);
    current.res.write(large);
    await waitFor(async () => (await body()).pieces.join('') === 'first ' + large, { what: 'the large piece' });
    current.res.end('last');
    await waitFor(async () => (await body()).ended, { what: 'the end' });
    const got = await body();
    assert.equal(got.ended, 'done');
    assert.equal(got.pieces.join(''), 'first ' + large + 'last');
    assert.equal(got.pieces.at(-1), 'last');

    // The large piece came by URL, each of which worked once; a made-up token never does.
    const urls = await app.eval('window.body.urls');
    assert.ok(urls.length >= 1);
    for (const u of urls) assert.match(u, /^app:\/\/localhost\/__body\/\d+\/[0-9a-f]{32}$/);
    for (const u of [urls[0], urls[0].replace(/[0-9a-f]{32}$/, '0'.repeat(32))]) {
      const r = await app.eval(`readSegment(${JSON.stringify(u)}).then(() => 'read', (e) => e.name)`);
      assert.equal(r, 'TypeError', u);
    }
  });

  it('stops the request when the page aborts a segment midway', async () => {
    // Streams without a pause, so a segment is still open when the page aborts it.
    handlers.set('/abort', (res) => {
      chunked(res);
      const piece = 'A'.repeat(64 * 1024);
      const timer = setInterval(() => res.write(piece), 2);
      res.on('close', () => clearInterval(timer));
    });
    await app.eval(`startBody('/abort', { abortSegments: true })`);
    const { req } = current;
    await waitFor(() => req.socket.destroyed, { what: 'the host to drop the connection' });
    await waitFor(async () => (await body()).ended, { what: 'the failure' });
    assert.equal((await body()).ended, 'Error: the response body could not be read');
    assert.ok((await app.eval('window.body.aborted')) >= 1);
  });

  it('fails with the host text when the connection breaks, and stops when the body is cancelled', async () => {
    handlers.set('/cut', (res) => {
      res.writeHead(200, { 'content-length': '100' });
      res.write('ten bytes!');
    });
    await app.eval(`startBody('/cut')`);
    await waitFor(async () => (await body()).pieces.length === 1, { what: 'the first piece' });
    current.req.socket.destroy();
    await waitFor(async () => (await body()).ended, { what: 'the failure' });
    assert.equal((await body()).ended, 'Error: error sending request: connection closed before the answer');
    assert.deepEqual((await body()).pieces, ['ten bytes!']);

    handlers.set('/cancel', (res) => {
      chunked(res);
      res.write('one ');
    });
    await app.eval(`startBody('/cancel')`);
    await waitFor(async () => (await body()).pieces.length === 1, { what: 'the first piece' });
    const { req } = current;
    await app.eval(`hostCall('http|fetch_cancel_body', { rid: window.body.rid })`);
    await waitFor(() => req.socket.destroyed, { what: 'the host to drop the connection' });
    await sleep(300);
    assert.deepEqual(await body(), { status: 200, pieces: ['one '], ended: null }, 'nothing is pushed after a cancel');
  });
});

// A response body read the way the page's http module reads it: the head over
// the channel, then the body segment by segment from one-time URLs on the
// page's own origin.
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
    // One body segment from its URL, as the page's http module reads it.
    window.readSegment = (url, onXhr) => new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', url);
      xhr.responseType = 'arraybuffer';
      xhr.onload = () => (xhr.status === 200 ? resolve(new Uint8Array(xhr.response)) : reject(new TypeError('status')));
      xhr.onerror = () => reject(new TypeError('the response body could not be read'));
      xhr.onabort = () => reject(new DOMException('aborted', 'AbortError'));
      onXhr?.(xhr);
      xhr.send();
    });
    // Starts a request, waits for its head, and reads its body segment by
    // segment into window.body: the pieces as they came, and how it ended.
    window.startBody = async (path, { beforeBody } = {}) => {
      const rid = await hostCall('http|fetch', {
        clientConfig: { method: 'GET', url: 'http://127.0.0.1:7777' + path, headers: [], data: null },
      });
      const head = await hostCall('http|fetch_send', { rid });
      const body = { rid, status: head.status, urls: [], pieces: [], ended: null, xhr: null };
      window.body = body;
      (async () => {
        try {
          if (beforeBody) await new Promise((r) => (window.releaseBody = r));
          // A segment that fails (a URL handed out just before the request
          // went away is refused) defers to the next read over the channel.
          let failed = null;
          for (;;) {
            const answer = await hostCall('http|fetch_read_body', { rid, stream: true });
            if (!answer.url) return (body.ended = answer.done && !answer.data ? 'done' : JSON.stringify(answer));
            if (failed) throw failed;
            body.urls.push(answer.url);
            let bytes;
            try {
              bytes = await readSegment(answer.url, (x) => (body.xhr = x));
            } catch (e) {
              if (e.name === 'AbortError') throw e;
              failed = e;
              continue;
            }
            if (bytes.length) body.pieces.push(new TextDecoder().decode(bytes));
          }
        } catch (e) {
          body.ended = e.name + ': ' + e.message;
        }
      })();
      return head.status;
    };
  }`);
});
after(async () => {
  await app?.stop();
  user?.cleanup();
  xvfb?.stop();
  server.close();
});

const body = () => app.eval('({ pieces: window.body.pieces, ended: window.body.ended })');
const chunked = (res) => res.writeHead(200, { 'content-type': 'text/event-stream' });

describe('a body read from its segment URLs', { timeout: 60000 }, () => {
  it('comes whole, what arrived before it was asked for first and each later piece as it was sent', async () => {
    handlers.set('/paced', (res) => {
      chunked(res);
      res.write('early ');
    });
    assert.equal(await app.eval(`startBody('/paced', { beforeBody: true })`), 200);
    await sleep(200); // "early " reaches the host before the page asks for the body
    await app.eval('window.releaseBody()');
    await waitFor(async () => (await body()).pieces.join('') === 'early ', { what: 'the early piece' });

    // The next piece is sent only once the page has the one before.
    current.res.write('first ');
    await waitFor(async () => (await body()).pieces.join('') === 'early first ', { what: 'the first piece' });
    current.res.end('last');
    await waitFor(async () => (await body()).ended, { what: 'the end' });
    const got = await body();
    assert.equal(got.ended, 'done');
    assert.deepEqual(got.pieces, ['early ', 'first ', 'last']);

    // Each URL worked once; a made-up token never does.
    const urls = await app.eval('window.body.urls');
    assert.ok(urls.every((u) => /^app:\/\/localhost\/__body\/\d+\/[0-9a-f]{32}$/.test(u)), urls.join(' '));
    for (const u of [urls[0], urls[0].replace(/[0-9a-f]{32}$/, '0'.repeat(32))]) {
      const r = await app.eval(`readSegment(${JSON.stringify(u)}).then(() => 'read', (e) => e.name)`);
      assert.equal(r, 'TypeError', u);
    }
  });

  it('stops the request when the page aborts a segment midway', async () => {
    handlers.set('/abort', (res) => {
      chunked(res);
      res.write('one ');
    });
    await app.eval(`startBody('/abort')`);
    await waitFor(async () => (await body()).pieces.length === 1, { what: 'the first piece' });
    const { req } = current;
    // The next segment waits for bytes; aborting it is all the page does here.
    await waitFor(() => app.eval('window.body.urls.length === 2'), { what: 'the second segment' });
    await app.eval('window.body.xhr.abort()');
    await waitFor(async () => (await body()).ended, { what: 'the abort' });
    assert.match((await body()).ended, /^AbortError/);
    await waitFor(() => req.socket.destroyed, { what: 'the host to drop the connection' });
  });

  it('fails the read with the host text when the connection breaks or the body is cancelled', async () => {
    handlers.set('/cut', (res) => {
      res.writeHead(200, { 'content-length': '100' });
      res.write('ten bytes!');
    });
    await app.eval(`startBody('/cut')`);
    await waitFor(async () => (await body()).pieces.length === 1, { what: 'the first piece' });
    current.req.socket.destroy();
    await waitFor(async () => (await body()).ended, { what: 'the failure' });
    assert.match((await body()).ended, /^Error: error sending request/);

    handlers.set('/cancel', (res) => {
      chunked(res);
      res.write('one ');
    });
    await app.eval(`startBody('/cancel')`);
    await waitFor(async () => (await body()).pieces.length === 1, { what: 'the first piece' });
    const { req } = current;
    await app.eval(`hostCall('http|fetch_cancel_body', { rid: window.body.rid })`);
    await waitFor(async () => (await body()).ended, { what: 'the cancel' });
    assert.match((await body()).ended, /^Error: /);
    await waitFor(() => req.socket.destroyed, { what: 'the host to drop the connection' });
  });
});

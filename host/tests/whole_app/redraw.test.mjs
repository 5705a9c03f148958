// The window draws a frame only when something on it changes: none while Home
// shows a node with nothing running, a few a second while a request runs (its
// pulsing dots and ticking clocks on one beat), none while the window is
// hidden. And the start-up line that names the scene graph backend the host
// picked, or the one the user set.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, configureDaemon, makeUser, onboardUser, startXvfb, tearDown, waitFor, xdotool } from './harness.mjs';

let xvfb, user, app, daemon;
const pageProblems = [];

const homeText = () => app.eval(`document.querySelector('main')?.textContent ?? ''`);

before(async () => {
  xvfb = await startXvfb();
  // Without the token check, the page's first requests (before the host has
  // named the token) are answered too, and nothing on Home arrives late.
  daemon = await startFakeDaemon({ port: 7777, requireToken: false });
  user = makeUser();
  configureDaemon(user, daemon.token);
  await onboardUser(user, xvfb.display);
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
});
after(() => tearDown({ app, daemon, user, xvfb }));

// Settled: a whole second without a frame, however long a busy machine takes
// to get there (a page that never stops drawing fails here).
const settled = () => waitFor(async () => (await app.framesDrawn(1000)) === 0, { what: 'a second without a frame' });

describe('frames', () => {
  it('draws none while Home shows a node with nothing running', async () => {
    await waitFor(() => app.eval(`document.querySelector('main h1')?.textContent === 'Serving'`), { what: 'Home serving', timeout: 60000 });
    await waitFor(async () => /earned/.test(await homeText()) && /Nothing yet\./.test(await homeText()), { what: 'earnings and events' });
    await waitFor(() => app.eval(`!!document.querySelector('[data-testid="sparkline"]')`), { what: 'the throughput line' });
    await settled();
    assert.equal(await app.framesDrawn(4000), 0);
  });

  it('draws a few a second while a request runs', async () => {
    const request = { id: 'r1', model: 'm1', started_at: new Date().toISOString(), kind: 'chat', origin: 'mesh', elapsed_ms: 0, tokens: 0 };
    daemon.data.status = sampleStatus({ inflight: 1, activity: { models: [{ model: 'm1', inflight: 1 }], operations: [] } });
    daemon.data.requests = { inflight: [request], recent: [] };
    await waitFor(() => daemon.openStreams >= 1, { what: 'the event stream' });
    await daemon.pushEvent('status', daemon.data.status);
    await daemon.pushEvent('request_started', request);
    await waitFor(async () => /1 in flight/.test(await app.eval('document.body.textContent')), { what: 'the running request' });
    // Two a second: the dots' steps, with the clocks' ticks on every other one.
    // A busy machine draws fewer, never more.
    const frames = await app.framesDrawn(5000);
    assert.ok(frames >= 1 && frames <= 14, `${frames} frames in 5 s`);
  });

  it('draws none while the window is hidden, though the request still runs', async () => {
    await xdotool(xvfb.display, ['windowfocus', '--sync', await app.windowId()]);
    await xdotool(xvfb.display, ['key', 'ctrl+w']);
    await waitFor(async () => (await app.visibility()) === 'hidden', { what: 'the window to close' });
    await settled();
    assert.equal(await app.framesDrawn(4000), 0);
    assert.match(await app.eval('document.body.textContent'), /1 in flight/);
  });

  it('logged no page error', () => {
    assert.deepEqual(pageProblems, []);
  });
});

describe('scene graph backend', () => {
  // Under Xvfb OpenGL is Mesa's software rasteriser, so the host picks the
  // software backend unless told otherwise.
  const unset = { QT_QUICK_BACKEND: undefined, QSG_RHI_BACKEND: undefined };
  for (const [name, env, line] of [
    ['software OpenGL', {}, /^scene graph backend: software \(OpenGL renderer .*(llvmpipe|softpipe|swrast).*\)$/im],
    ['no OpenGL context', { QT_XCB_GL_INTEGRATION: 'none' }, /^scene graph backend: software \(no OpenGL context\)$/m],
    ['QT_QUICK_BACKEND', { QT_QUICK_BACKEND: 'software' }, /^scene graph backend: software \(set by QT_QUICK_BACKEND\)$/m],
    ['QSG_RHI_BACKEND', { QSG_RHI_BACKEND: 'opengl' }, /^scene graph backend: opengl \(set by QSG_RHI_BACKEND\)$/m],
  ]) {
    it(`says which it draws with: ${name}`, async () => {
      const other = makeUser();
      const launched = await App.launch(other, xvfb.display, ['--minimized'], { env: { ...unset, ...env } });
      try {
        await waitFor(() => launched.eval(`document.readyState === 'complete'`), { what: 'the page' });
        assert.match(launched.stderr, line);
        assert.equal(launched.stderr.match(/^scene graph backend: /gm).length, 1);
      } finally {
        await launched.stop();
        other.cleanup();
      }
    });
  }
});

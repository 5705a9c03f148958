// Home's throughput line with the window closed for a while: the statuses that
// keep coming in (the tray's polls) are sampled while the screen sleeps, and the
// line shows them all once the window is back; nothing of it is drawn meanwhile.
// Screenshots go to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import {
  App,
  configureDaemon,
  makeUser,
  onboardUser,
  runOnce,
  saveScreenshot,
  startXvfb,
  tearDown,
  waitFor,
  xdotool,
} from './harness.mjs';

let xvfb, user, app, daemon;
const pageProblems = [];

// The points of Home's throughput line (none while it has fewer than two samples), read in the page.
const readPoints = `(document.querySelector('main [data-testid="sparkline"] polyline')?.getAttribute('points') ?? '').split(' ').filter(Boolean)`;
const linePoints = () => app.eval(readPoints);
const statusReads = () => daemon.requests('/api/v1/status', 'GET').length;
// The node's throughput: steady, or rising by one with every status asked for,
// so that each sample is a point of its own (a level run is drawn as one stretch).
let rate = 10;
let rising = false;
const serveRates = (d) =>
  Object.defineProperty(d.data, 'status', {
    get: () => sampleStatus({ stats: { ...sampleStatus().stats, tokens_per_sec_1m: rising ? ++rate : rate } }),
  });
// The y of each point.
const levels = (points) => points.map((p) => p.split(',')[1]);

before(async () => {
  xvfb = await startXvfb();
  daemon = await startFakeDaemon({ port: 7777 });
  serveRates(daemon);
  user = makeUser();
  configureDaemon(user, defaultToken);
  await onboardUser(user, xvfb.display);
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
});
after(() => tearDown({ app, daemon, user, xvfb }));

// A step that waits longer has stopped: it fails with its name instead of holding the run.
const step = { timeout: 120_000 };

describe("Home's throughput line while the window is hidden", () => {
  let before;

  it('draws the samples of the shown window', step, async () => {
    await waitFor(() => app.eval(`document.querySelector('main h1')?.textContent === 'Serving'`), { what: 'Home serving', timeout: 60_000 });
    await waitFor(async () => (await linePoints()).length >= 2, { what: 'two samples', timeout: 30_000 });
    before = await linePoints();
  });

  it('samples the statuses that come in while the window is closed, and draws none of them meanwhile', step, async () => {
    await xdotool(xvfb.display, ['windowfocus', '--sync', await app.windowId()]);
    await xdotool(xvfb.display, ['key', 'ctrl+w']);
    await waitFor(async () => (await app.visibility()) === 'hidden', { what: 'the window to close' });
    rising = true;
    const reads = statusReads();
    await waitFor(() => statusReads() >= reads + 6, { what: 'six status polls with the window closed', timeout: 60_000 });
    assert.equal(await app.visibility(), 'hidden');
    const hiddenReads = statusReads() - reads;
    assert.deepEqual(await linePoints(), before, 'the hidden window drew the line');

    // The line as the window's first render after showing draws it, before any poll of the shown window.
    await app.eval(`void (window.__pointsOnShow = new Promise((resolve) => {
      document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && setTimeout(() => resolve(${readPoints})));
    }))`);
    const second = await runOnce(user, xvfb.display, []);
    assert.equal(second.code, 0);
    await waitFor(async () => (await app.visibility()) === 'visible', { what: 'the window back' });
    const points = await app.eval('window.__pointsOnShow');
    // The samples before hiding are one level, which the line starts with; those
    // taken while hidden rose with every poll. Polls land 2 s apart and a sample
    // needs 1.8 s since the last: a late answer may cost one now and then, but
    // not the stretch.
    const steady = levels(points)[0];
    const taken = levels(points).filter((y) => y !== steady).length;
    assert.ok(taken >= hiddenReads - 2, `${taken} samples of the hidden stretch drawn, of ${hiddenReads} polls (${points.join(' ')})`);
    await saveScreenshot(app, 'hidden-window-throughput');
  });

  it('logged no page error', () => {
    assert.deepEqual(pageProblems, []);
  });
});

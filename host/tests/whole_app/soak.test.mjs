// The application's memory under a steady stream of daemon events with the
// window on Activity: after a warm-up, read after a garbage collection every
// few seconds, the page's JS heap, its DOM nodes and listeners and the private
// memory the whole process tree holds follow no upward line. The events come
// several times faster than a node sends them, so that what is kept per event
// shows within minutes. The page's trends are Theil-Sen slopes (the median of
// the slopes between all pairs of samples), which a few outlying samples do
// not move. The tree's figure is its dirty pages, resident or swapped out: its
// resident private pages fall by the engine's clean library pages whenever the
// machine runs short and rise again once they are read back, which says
// nothing of what the application keeps. It can step up once as the engine
// settles: its trend is the rise of its floor over the second half of the
// samples, and its limit only catches a gross leak. The long soak is a
// benchmark (bench/startup/run.mjs --soak).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startEventTraffic, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, configureDaemon, makeUser, onboardUser, sleep, startXvfb, tearDown, waitFor } from './harness.mjs';
import { treeMemoryKb } from './proc_tree.mjs';

const warmUpMs = 30_000;
const sampleEveryMs = 2_000;
const samplingMs = 90_000;
// A slope from a handful of samples follows what happens to be on screen at
// each: on a slow machine sampling goes on until there are enough, within a cap.
const minSamples = 20;
const maxSamplingMs = 240_000;
// Per minute: the page's several times the noise of a quiet page and far below
// what keeping each request's data or its table row would add at these rates;
// the tree's below a megabyte kept per request (about 120 MB a minute).
const limits = { heap: 1, nodes: 50, listeners: 20, tree: 100 };

let xvfb, user, app, daemon, traffic;

const navigate = (screen) => app.navigate(screen);
const mainText = () => app.mainText();

// The median of the slopes between all pairs of [x, y] points.
function slope(points) {
  const slopes = [];
  for (let i = 0; i < points.length; i++) {
    for (let j = i + 1; j < points.length; j++) slopes.push((points[j][1] - points[i][1]) / (points[j][0] - points[i][0]));
  }
  slopes.sort((a, b) => a - b);
  const mid = slopes.length >> 1;
  return slopes.length % 2 ? slopes[mid] : (slopes[mid - 1] + slopes[mid]) / 2;
}

// The tree's memory jumps up by a hundred MB and back within seconds: a leak
// raises its floor, so compare the lowest reading of the first and last thirds.
function floorTrend(points, key) {
  const third = Math.max(1, Math.floor(points.length / 3));
  const low = (part) => Math.min(...part.map((x) => x[key]));
  const first = points.slice(0, third);
  const last = points.slice(-third);
  const minutes = last[last.length >> 1].minutes - first[first.length >> 1].minutes;
  return (low(last) - low(first)) / minutes;
}

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  configureDaemon(user, 'test-token');
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.models = { models: [{ id: 'm1', state: 'ready', loaded: true, default: true, pinned: false, origin: 'user' }] };
  // Two statuses, two requests started and two finished a second; the history starts full.
  traffic = startEventTraffic(daemon, { statusMs: 500, requestMs: 500, activityMs: 5000 });
  await onboardUser(user, xvfb.display);
  app = await App.launch(user, xvfb.display, []);
  await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar', timeout: 60_000 });
  await navigate('logs');
  await waitFor(() => app.eval(`document.querySelectorAll('main tbody tr').length >= 200`), {
    what: 'the request history on Activity',
    timeout: 60_000,
  });
});
after(async () => {
  traffic?.stop();
  await tearDown({ app, daemon, user, xvfb });
});

describe('a long stream of events', () => {
  it('leaves the memory of the page and of the process tree flat', async () => {
    await sleep(warmUpMs);
    const start = Date.now();
    const finishedBefore = traffic.counts.finished;
    const samples = [];
    const sampling = () => Date.now() - start < samplingMs || (samples.length < minSamples && Date.now() - start < maxSamplingMs);
    while (sampling()) {
      await app.send('HeapProfiler.collectGarbage');
      const { usedSize } = await app.send('Runtime.getHeapUsage');
      const { nodes, jsEventListeners } = await app.send('Memory.getDOMCounters');
      const minutes = (Date.now() - start) / 60_000;
      const tree = treeMemoryKb(app.proc.pid).dirty / 1024;
      samples.push({ minutes, heap: usedSize / 2 ** 20, nodes, listeners: jsEventListeners, tree });
      await sleep(sampleEveryMs);
    }
    const finished = traffic.counts.finished - finishedBefore;
    const trend = (key) => (key === 'tree' ? floorTrend(samples.slice(samples.length >> 1), key) : slope(samples.map((x) => [x.minutes, x[key]])));
    const trace = (key, digits = 1) => samples.map((x) => x[key].toFixed(digits)).join(' ');
    console.log(
      `over ${finished} finished requests, per minute: JS heap ${trend('heap').toFixed(3)} MB, ` +
        `DOM nodes ${trend('nodes').toFixed(0)}, listeners ${trend('listeners').toFixed(0)}, tree ${trend('tree').toFixed(1)} MB`,
    );
    console.log(`JS heap after GC, MB: ${trace('heap', 2)}`);
    console.log(`DOM nodes: ${trace('nodes', 0)}`);
    console.log(`dirty memory of the tree, MB: ${trace('tree')}`);

    // The page still merges the stream: a request pushed now shows on Activity.
    traffic.stop();
    await daemon.pushEvent('request_finished', {
      id: 'soak-last',
      model: 'soak-probe-model',
      started_at: new Date().toISOString(),
      kind: 'chat',
      origin: 'local',
      duration_ms: 5,
      prompt_tokens: 1,
      completion_tokens: 1,
      outcome: 'ok',
    });
    await waitFor(async () => (await mainText()).includes('soak-probe-model'), {
      what: 'the last request on Activity',
      timeout: 60_000,
    });

    assert.ok(finished > 100, `only ${finished} requests went through the stream`);
    for (const [key, limit] of Object.entries(limits)) {
      assert.ok(trend(key) < limit, `${key} grew ${trend(key).toFixed(2)} a minute (limit ${limit}): ${trace(key)}`);
    }
  });
});

// Daily use with the window closed, as one user lives it: a window closed to the
// tray and brought back by a second launch, the node followed from the tray while
// the window stays hidden, a model loaded and serving paused from the tray, a
// download left running across a quit from the tray and a start at log-in
// (--minimized), and serving resumed to the saved schedule after it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleCatalogEntry, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { gate } from '../../../ui/tests/e2e/lib.mjs';
import {
  App,
  configureDaemon,
  fakeCorvPath,
  FakeTool,
  installFakeTools,
  makeUser,
  runOnce,
  saveScreenshot,
  skipFirstRun,
  startXvfb,
  tearDown,
  waitFor,
  xdotool,
} from './harness.mjs';
import { clickSettled, quitFromTray, scheduled, startTrayBus } from './tray_bus.mjs';

const fakeCorv = fakeCorvPath();

const GiB = 1024 ** 3;
const record = (id, over = {}) => ({ id, state: 'ready', loaded: false, default: false, pinned: false, origin: 'operator', ...over });

let xvfb, bus, daemon, user, app, env, tool;
const pageProblems = [];

before(async () => {
  xvfb = await startXvfb();
  bus = await startTrayBus();
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.liveModels = true;
  daemon.data.downloadStep = 0;
  daemon.data.status = sampleStatus({ memory: { used_mb: 3072, budget_mb: 0, total_mb: 16384 } });
  daemon.data.models = {
    models: [record('m1', { loaded: true, default: true, size_bytes: 3 * GiB }), record('tiny-2b', { size_bytes: GiB })],
  };
  daemon.data.catalog = { models: [sampleCatalogEntry('gemma-3-1b', 2 * GiB)] };
  daemon.data.limits = { ...scheduled };
  user = makeUser();
  configureDaemon(user, defaultToken);
  // The tool beside the daemon, logging its runs: nothing here may stop the node.
  installFakeTools(user, fakeCorv);
  tool = new FakeTool(user);
  env = { DBUS_SESSION_BUS_ADDRESS: bus.address, ...tool.env };
});

after(() => tearDown({ app, daemon, bus, user, xvfb }));

async function launch(args) {
  app = await App.launch(user, xvfb.display, args, { env, problems: pageProblems });
}

// The runs of the tool that stop the node.
const stops = () => tool.runs().filter((r) => r.argv[0] === 'down');
const statusReads = () => daemon.requests('/api/v1/status', 'GET').length;
const limitPuts = () => daemon.requests('/api/v1/limits', 'PUT').map((r) => JSON.parse(r.body));
const setState = (state) => (daemon.data.status = { ...daemon.data.status, state });

const mainText = () => app.mainText();
const screenshot = (name) => saveScreenshot(app, `daily-${name}`);

const openScreen = (label) => app.openScreen(label);

// The text of the installed-models row of `id`, or null without one.
const rowText = (id) =>
  app.eval(`(() => {
    const rows = [...document.querySelectorAll('table[aria-label="Installed models"] tbody tr')];
    const row = rows.find((r) => [...r.querySelectorAll('.font-mono')].some((e) => e.textContent === ${JSON.stringify(id)}));
    return row ? row.textContent : null;
  })()`);

const clickTray = (label) => clickSettled(bus, label);

// Whether any window of the process titled "Corvane" is on screen.
async function windowShown() {
  for (const id of await app.visibleWindows()) {
    if ((await xdotool(xvfb.display, ['getwindowname', id]).catch(() => '')).trim() === 'Corvane') return true;
  }
  return false;
}

async function assertHidden() {
  assert.equal(await app.visibility(), 'hidden');
  assert.equal(await windowShown(), false, 'a window is on screen');
}

// Closes the window as a user does, with the window menu's Ctrl+W.
async function closeWindow() {
  const id = await app.windowId();
  await xdotool(xvfb.display, ['windowfocus', '--sync', id]);
  await xdotool(xvfb.display, ['key', 'ctrl+w']);
  await waitFor(async () => (await app.visibility()) === 'hidden', { what: 'the window to close' });
  await waitFor(async () => !(await windowShown()), { what: 'the window off screen' });
}

// A step that waits longer has stopped: it fails with its name instead of holding the run.
const step = { timeout: 90_000 };

describe('daily use with the window closed', () => {
  let windowBefore;

  it('keeps the application and the node serving when the window is closed', step, async () => {
    await launch([]);
    await skipFirstRun(app);
    await openScreen('Models');
    await waitFor(async () => (await rowText('tiny-2b'))?.includes('on disk'), { what: 'the installed models' });
    await app.eval('window.__pageLife = "first"');
    windowBefore = await app.windowId();

    await closeWindow();
    assert.equal(app.proc.exitCode, null, 'the application ended');
    const reads = statusReads();
    await waitFor(() => statusReads() >= reads + 2, { what: 'the node polled with the window closed' });
    await bus.entryLabelled('Corvane 0.9.10 · serving');
    assert.equal(app.proc.exitCode, null, 'the application ended');
    assert.ok(daemon.openStreams >= 1, 'the event stream closed with the window');
    assert.deepEqual(stops(), []);
  });

  it('brings the same window back on a second launch', step, async () => {
    const second = await runOnce(user, xvfb.display, []);
    assert.equal(second.code, 0);
    await waitFor(async () => (await app.visibility()) === 'visible', { what: 'the window back' });
    app.mainWindow = undefined;
    assert.equal(await app.windowId(), windowBefore, 'another window');
    // The same page, never reloaded, still on the screen the user left.
    assert.equal(await app.eval('window.__pageLife'), 'first');
    assert.ok((await mainText()).startsWith('Models'));
    await screenshot('1-window-back');
    await closeWindow();
  });

  it('follows the node in the tray while the window stays hidden', step, async () => {
    // The window's frame sleeps: nothing of it changes for what the node does meanwhile.
    await app.eval(`(() => {
      window.__frameChanges = 0;
      const count = new MutationObserver((records) => (window.__frameChanges += records.length));
      for (const part of [document.querySelector('.sidebar-surface'), document.querySelector('main')]) {
        count.observe(part, { subtree: true, childList: true, characterData: true, attributes: true });
      }
    })()`);
    const reads = statusReads();
    const changes = [
      ['yielded', 'yielded'],
      ['paused-thermal', 'paused (too hot)'],
      ['draining', 'draining'],
      ['serving', 'serving'],
    ];
    for (const [state, text] of changes) {
      setState(state);
      await bus.entryLabelled(`Corvane 0.9.10 · ${text}`);
      await assertHidden();
    }
    // Hidden across several of the page's status polls, each of them seen in the tray.
    await waitFor(() => statusReads() >= reads + changes.length + 2, { what: 'more status polls' });
    await assertHidden();
    assert.equal(await app.eval('window.__frameChanges'), 0, 'the hidden window rendered the node state');

    // What the event stream brings shows too: a read of the activity list meanwhile is held
    // until the tray shows the entry, so only the stream can have brought it.
    const event = { time: new Date().toISOString(), kind: 'model_evicted', actor: 'mesh', model: 'm0', message: 'Evicted m0 to make room' };
    daemon.data.activity = { events: [event] };
    const shown = gate();
    daemon.script('GET', '/api/v1/activity', { until: shown.opened, body: daemon.data.activity });
    await daemon.pushEvent('activity', event);
    await bus.entryLabelled('<1m · Evicted m0 to make room');
    shown.release();
    daemon.unscript('GET', '/api/v1/activity');
    await assertHidden();
  });

  it('loads a model from the tray, which the Models screen shows when the window opens', step, async () => {
    await clickTray('tiny-2b · 1.0 GB');
    await waitFor(() => daemon.requests('/api/v1/models/tiny-2b/load', 'POST').length === 1, { what: 'the load at the daemon' });
    daemon.data.status = { ...daemon.data.status, models_loaded: 2, memory: { ...daemon.data.status.memory, used_mb: 4096 } };
    await bus.entryLabelled('Loaded models (2)');
    await waitFor(async () => (await bus.snapshot()).tooltip.title === 'Corvane 0.9.10 · serving · 2 models · 4 GB', { what: 'the tooltip' });
    await assertHidden();

    await clickTray('Open Corvane');
    await waitFor(async () => (await app.visibility()) === 'visible', { what: 'the window' });
    assert.ok((await mainText()).startsWith('Models'));
    await waitFor(async () => (await rowText('tiny-2b'))?.includes('unload'), { what: 'tiny-2b shown as loaded' });
    assert.match(await rowText('tiny-2b'), /loaded/);
    await screenshot('2-loaded-from-tray');
  });

  it('pauses serving from the tray and leaves a download running when it quits', step, async () => {
    await clickTray('Pause serving');
    await waitFor(() => limitPuts().length === 1, { what: 'the paused limits' });
    assert.deepEqual(limitPuts()[0], { ...scheduled, schedule: [] });
    setState('outside-schedule');
    await bus.entryLabelled('Corvane 0.9.10 · paused');
    await bus.entryLabelled('Resume serving', { enabled: true });

    await app.eval(`(() => {
      const row = [...document.querySelectorAll('table[aria-label="Catalog models"] tbody tr')].find((r) => r.textContent.includes('gemma-3-1b'));
      [...row.querySelectorAll('button')].find((b) => b.textContent === 'download').click();
    })()`);
    await waitFor(() => daemon.requests('/api/v1/models/gemma-3-1b/download', 'POST').length === 1, { what: 'the download' });
    daemon.data.downloadStep = 0.1;
    await waitFor(async () => /[\d.]+ [KMG]?B \/ 2\.0 GB · \d+%/.test((await rowText('gemma-3-1b')) ?? ''), { what: 'the progress' });
    daemon.data.downloadStep = 0;
    await screenshot('3-download-before-quit');

    assert.equal(await quitFromTray(bus, app), 0);
    assert.deepEqual(stops(), []);
    assert.equal(daemon.data.models.models.find((m) => m.id === 'gemma-3-1b').state, 'downloading');
  });

  it('starts at log-in with no window and the tray, still paused, and resumes to the saved schedule', step, async () => {
    await launch(['--minimized']);
    await bus.entryLabelled('Corvane 0.9.10 · paused');
    await assertHidden();

    await clickTray('Resume serving');
    await waitFor(() => limitPuts().length === 2, { what: 'the restored limits' });
    assert.deepEqual(limitPuts()[1], scheduled);
    assert.deepEqual(daemon.data.limits, scheduled);
    setState('serving');
    await bus.entryLabelled('Pause serving', { enabled: true });
    await assertHidden();
  });

  it('shows the download going on after the restart, then finished', step, async () => {
    daemon.data.downloadStep = 0.1;
    await clickTray('Open Corvane');
    await waitFor(async () => (await app.visibility()) === 'visible', { what: 'the window' });
    await openScreen('Models');
    await waitFor(async () => /downloading.*[\d.]+ [KMG]?B \/ 2\.0 GB · \d+%/.test((await rowText('gemma-3-1b')) ?? ''), {
      what: 'the download in progress',
    });
    await screenshot('4-download-after-restart');

    daemon.data.downloadStep = 0.5;
    await waitFor(async () => (await rowText('gemma-3-1b'))?.includes('on disk'), { what: 'the download finished' });
    await screenshot('5-download-finished');
    assert.deepEqual(stops(), []);
  });

  it('left no error in the page', () => {
    assert.deepEqual(pageProblems, []);
  });
});

// Every screen and dialog of the real window opened once with the page's error
// log watched, the screens switched with the application menu's shortcuts
// through real X key events, and a screenshot of each in $CORVANE_SCREENSHOTS.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleCatalogEntry, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import {
  App,
  configureDaemon,
  fakeCorvPath,
  makeUser,
  saveScreenshot,
  startXvfb,
  tearDown,
  waitFor,
  xdotool,
} from './harness.mjs';

const fakeCorv = fakeCorvPath();

const GiB = 1024 ** 3;
let xvfb, user, app, daemon;
const pageProblems = [];

const model = (id, over = {}) => ({
  id,
  state: 'ready',
  loaded: false,
  default: false,
  pinned: false,
  origin: 'user',
  size_bytes: 4.9 * GiB,
  ...over,
});

function fillDaemon(d) {
  const now = Date.now();
  const at = (s) => new Date(now - s * 1000).toISOString();
  d.data.liveModels = true;
  d.data.models = {
    models: [model('llama-3.1-8b', { default: true, loaded: true }), model('qwen-2.5-7b', { size_bytes: 4.7 * GiB, origin: 'mesh' })],
  };
  d.data.catalog = {
    models: [
      sampleCatalogEntry('llama-3.1-8b', 4.9 * GiB, { installed: true }),
      sampleCatalogEntry('qwen-2.5-7b', 4.7 * GiB, { installed: true }),
      sampleCatalogEntry('phi-3-mini', 2.2 * GiB),
    ],
  };
  d.data.status = sampleStatus({
    default_model: 'llama-3.1-8b',
    hardware: {
      os: 'linux',
      arch: 'x86_64',
      cpu_model: 'Test CPU 9000',
      cpu_cores: 16,
      ram_mb: 65536,
      disk_free_mb: 200_000,
      gpus: [{ model: 'Test GPU', accel: 'cuda', vram_mb: 24576 }],
    },
    stats: { tokens_per_sec_1m: 41.5, requests_per_min: 3, total_requests: 1234, total_tokens: 567_890, earned_microcredits: 2_500_000 },
    update: { available: true, current: '0.9.10', latest: '0.9.12', checked_at: at(60) },
  });
  d.data.earnings = { source: 'estimate', est_usd: 2.5, est_usd_per_day: 0.8, earned_credits: 2.5, escrow_credits: 0.4, lifetime_tokens: 567_890 };
  d.data.activity = {
    events: [
      { time: at(120), kind: 'load', model: 'llama-3.1-8b', message: 'loaded llama-3.1-8b' },
      { time: at(600), kind: 'download', model: 'qwen-2.5-7b', message: 'downloaded qwen-2.5-7b' },
    ],
  };
  d.data.requests = {
    inflight: [],
    recent: [
      { id: 'r1', model: 'llama-3.1-8b', kind: 'chat', origin: 'local', started_at: at(90), duration_ms: 2100, prompt_tokens: 120, completion_tokens: 240, outcome: 'ok' },
    ],
  };
  d.data.logs = { logs: [`${at(30)} INFO vaned serving on 127.0.0.1:7777`, `${at(20)} INFO loaded llama-3.1-8b`] };
}

const screenshot = (name) => saveScreenshot(app, `screens-${name}`);
const bodyText = () => app.eval(`document.body.textContent`);
const mainText = () => app.mainText();
const currentScreen = () => app.eval(`document.querySelector('.sidebar-surface nav [aria-current="page"]')?.textContent ?? null`);
const shows = (text, timeout = 20000) =>
  waitFor(async () => (await bodyText()).includes(text), { timeout, what: `"${text}" on the page` });
const dialogText = () => app.eval(`document.querySelector('[role="dialog"], [role="alertdialog"]')?.textContent ?? null`);
const press = (label, scope = 'body') =>
  app.eval(`(() => {
    const b = [...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].find((x) => x.textContent === ${JSON.stringify(label)});
    if (!b) throw new Error('no button ' + ${JSON.stringify(label)});
    b.click();
  })()`);

// Presses keys as the user does: X key events to the focused main window.
async function keys(...combo) {
  const win = await app.windowId();
  await xdotool(app.display, ['windowactivate', '--sync', win]);
  await xdotool(app.display, ['key', '--clearmodifiers', ...combo]);
}

before(async () => {
  xvfb = await startXvfb({ windowManager: true });
  user = makeUser();
  configureDaemon(user, defaultToken);
  daemon = await startFakeDaemon({ port: 7777 });
  fillDaemon(daemon);
  // A daemon the user installed by hand, on the PATH: its updates are the user's to run.
  const bin = join(user.root, 'bin');
  mkdirSync(bin);
  for (const name of ['corv', 'vaned']) copyFileSync(fakeCorv, join(bin, name));
  app = await App.launch(user, xvfb.display, [], { env: { PATH: `${bin}:${process.env.PATH}` }, problems: pageProblems });
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('every screen and dialog', () => {
  it('opens the first-run wizard and leaves it', async () => {
    await shows('Setup takes about two minutes.');
    await screenshot('wizard-welcome');
    await press('Get started');
    await shows('llama-3.1-8b is ready (+1 more)');
    await screenshot('wizard-model');
    await press('Continue');
    await shows("You're on the mesh.");
    await screenshot('wizard-done');
    await press('Open Corvane');
    await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
    await waitFor(async () => (await currentScreen()) === 'Chat', { what: 'Chat after the wizard' });
    await keys('ctrl+1');
    await waitFor(async () => (await currentScreen()) === 'Home', { what: 'ctrl+1 to open Home' });
  });

  it('switches screens with the application menu shortcuts', async () => {
    const order = [
      ['ctrl+2', 'Chat'],
      ['ctrl+3', 'Decide'],
      ['ctrl+4', 'Models'],
      ['ctrl+5', 'Earnings'],
      ['ctrl+6', 'Activity'],
      ['ctrl+comma', 'Settings'],
      ['ctrl+1', 'Home'],
    ];
    for (const [combo, screen] of order) {
      await keys(combo);
      await waitFor(async () => (await currentScreen()) === screen, { what: `${combo} to open ${screen}` });
      await waitFor(async () => (await mainText()).length > 0, { what: `${screen} drawn` });
      await screenshot(screen.toLowerCase());
    }
    assert.deepEqual(pageProblems, []);
  });

  it('opens the About dialog', async () => {
    await app.eval(`window.dispatchEvent(new Event('corvane:about'))`);
    await waitFor(async () => (await dialogText())?.includes('Corvane'), { what: 'the About dialog' });
    await screenshot('about');
    await keys('Escape');
    await waitFor(async () => (await dialogText()) === null, { what: 'the About dialog to close' });
  });

  it('opens the update dialog from the banner', async () => {
    await waitFor(() => app.eval(`!!document.querySelector('[role="region"][aria-label="Update"]')`), { what: 'the update banner' });
    await press('Update now', '[role="region"][aria-label="Update"]');
    await waitFor(async () => (await dialogText())?.includes('vaned 0.9.12'), { what: 'the update dialog' });
    await screenshot('update-dialog');
    await keys('Escape');
    await waitFor(async () => (await dialogText()) === null, { what: 'the update dialog to close' });
  });

  it('asks before removing a model', async () => {
    await keys('ctrl+4');
    await waitFor(async () => (await currentScreen()) === 'Models', { what: 'Models' });
    await waitFor(() => app.eval(`[...document.querySelectorAll('main button')].some((b) => b.textContent === 'remove' && !b.disabled)`), {
      what: 'a model to remove',
    });
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent === 'remove' && !b.disabled).click()`);
    await waitFor(async () => (await dialogText())?.includes('Delete qwen-2.5-7b from disk?'), { what: 'the confirm dialog' });
    await screenshot('remove-confirm');
    await press('Delete from disk', '[role="alertdialog"]');
    await waitFor(async () => (await dialogText()) === null, { what: 'the confirm dialog to close' });
    await waitFor(() => daemon.requests('/api/v1/models/qwen-2.5-7b', 'DELETE').length === 1, { what: 'the removal' });
  });

  it('logged no page error', () => {
    assert.deepEqual(pageProblems, []);
  });
});

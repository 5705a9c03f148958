// The interface frame inside the real window: the sidebar with the node's live
// state from a daemon found through the user's configuration, every screen,
// the drag strip, native context menus, the clipboard, and a page that logs no
// error. Screenshots go to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import {
  App,
  configureDaemon,
  makeUser,
  readClipboard,
  skipFirstRun,
  sleep,
  startXvfb,
  tearDown,
  waitFor,
  xdotool,
} from './harness.mjs';

let xvfb, user, app, daemon;
const pageProblems = [];

// Records the page's calls to the host by name, as they cross the channel.
const recordHostCalls = (a) =>
  a.eval(`window.__corvaneBridge.then((h) => {
    window.__hostCalls = [];
    const call = h.call;
    h.call = function (id, name, args) {
      window.__hostCalls.push({ name, args: JSON.parse(args) });
      return call.apply(this, arguments);
    };
  })`);
const hostCalls = (name) => app.eval(`window.__hostCalls.filter((c) => c.name === ${JSON.stringify(name)}).map((c) => c.args)`);

const footerText = () => app.eval(`document.querySelector('.sidebar-surface > div:last-child')?.textContent ?? null`);
const mainText = () => app.eval(`document.querySelector('main')?.textContent ?? null`);

// The whole page, and the sidebar three times enlarged for a closer look.
async function screenshot(name) {
  const dir = process.env.CORVANE_SCREENSHOTS;
  if (!dir) return;
  await sleep(300);
  mkdirSync(dir, { recursive: true });
  const height = await app.eval('innerHeight');
  for (const [suffix, clip] of [
    ['', undefined],
    ['-sidebar', { x: 0, y: 0, width: 208, height, scale: 3 }],
  ]) {
    const { data } = await app.send('Page.captureScreenshot', { format: 'png', ...(clip && { clip }) });
    writeFileSync(join(dir, `frame-${name}${suffix}.png`), Buffer.from(data, 'base64'));
  }
}

// Whether the engine has written the onboarding key into the profile's web storage.
function storedOnboarding(dir = user.root) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory() && storedOnboarding(path)) return true;
    if (entry.isFile() && path.includes('Local Storage') && readFileSync(path).includes('corvane.onboarded')) return true;
  }
  return false;
}

// Starts the application again for the same user, with the page watched and its
// host calls recorded, once the sidebar shows. The engine writes web storage to
// disk in batches: the onboarding key must be there before the stop.
async function relaunch() {
  await waitFor(() => storedOnboarding(), { what: 'web storage on disk' });
  await app.stop();
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
  await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
  await recordHostCalls(app);
}

before(async () => {
  xvfb = await startXvfb({ windowManager: true });
  user = makeUser();
  configureDaemon(user, defaultToken);
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
  // The first run ends the wizard; the frame follows at once.
  await skipFirstRun(app);
  await recordHostCalls(app);
  await app.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: 'home' }))`);
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('the frame', () => {
  it('shows Offline until the daemon answers, then its live state', async () => {
    assert.match(await footerText(), /^Offline/);
    await screenshot('offline');
    daemon = await startFakeDaemon({ port: 7777 });
    await waitFor(async () => /^Serving.*0\.0 tok\/s · 0 in flight$/.test(await footerText()), { what: 'the serving state' });
    const polls = daemon.requests('/api/v1/status');
    assert.equal(polls.at(-1).headers.authorization, `Bearer ${defaultToken}`);

    // Started while the daemon serves, the page reads the request history at once;
    // then the daemon's event stream pushes what changes.
    const seen = (path) => daemon.requests(path).length;
    const [streams, histories] = [seen('/api/v1/events'), seen('/api/v1/requests')];
    await relaunch();
    await waitFor(async () => /^Serving/.test(await footerText()), { what: 'the serving state' });
    await waitFor(() => seen('/api/v1/events') > streams && daemon.openStreams > 0 && seen('/api/v1/requests') > histories, {
      what: 'the event stream and the request history',
    });
    const request = {
      id: 'r1',
      model: 'llama-3.1-8b',
      started_at: new Date(Date.now() - 3000).toISOString(),
      kind: 'chat',
      origin: 'mesh',
      elapsed_ms: 0,
      tokens: 0,
    };
    daemon.data.status = sampleStatus({
      inflight: 1,
      stats: { ...sampleStatus().stats, tokens_per_sec_1m: 42.25 },
      activity: { models: [{ model: 'llama-3.1-8b', inflight: 1 }], operations: [] },
    });
    daemon.data.requests = { inflight: [request], recent: [] };
    await daemon.pushEvent('status', daemon.data.status);
    await daemon.pushEvent('request_started', request);
    await waitFor(async () => /42\.3 tok\/s · 1 in flight/.test(await footerText()), { what: 'the new rate' });
    const elapsed = async () => Number(/llama-3\.1-8b: chat for the mesh, (\d+)s/.exec(await footerText())?.[1]);
    const first = await waitFor(elapsed, { what: 'the doing line' });
    await waitFor(async () => (await elapsed()) > first, { what: 'the elapsed time to tick' });
    await screenshot('serving');
  });

  it('reaches every screen from the sidebar and from the navigate event', async () => {
    // Home opens on the node's state rather than its name.
    const shows = async (label) =>
      label === 'Home' ? app.eval(`!!document.querySelector('main .home-page')`) : (await mainText()).startsWith(label);
    for (const [label, id] of [
      ['Chat', 'chat'], ['Decide', 'decide'], ['Models', 'models'], ['Earnings', 'earnings'],
      ['Activity', 'logs'], ['Settings', 'settings'], ['Home', 'home'],
    ]) {
      await app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
      assert.ok(await shows(label), `${label} after a click`);
      await app.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: 'chat' }))`);
      assert.ok((await mainText()).startsWith('Chat'));
      await app.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: ${JSON.stringify(id)} }))`);
      assert.ok(await shows(label), `${id} from the event`);
    }
  });

  it('moves the window when a top strip is dragged, also from the wordmark', async () => {
    // There and back, so that the window stays on the screen.
    for (const [strip, dx, dy] of [
      ['.sidebar-surface + div > [data-drag-region]', 120, 60],
      ['.sidebar-surface [data-drag-region] img', -120, -60],
    ]) {
      const { before, after } = await app.dragBy(strip, dx, dy);
      assert.deepEqual([after.x - before.x, after.y - before.y], [dx, dy], strip);
    }
  });

  it('pops a native menu with the shortcut on a navigation entry, and runs the chosen item', async () => {
    const rightClick = async (selector) => {
      await app.pointAt(selector);
      await xdotool(app.display, ['click', 3]);
    };
    await app.inPopup(() => rightClick('.sidebar-surface nav button:nth-child(4)'), 'Escape');
    const [menu] = await waitFor(() => hostCalls('menu|new').then((c) => c.length && c), { what: 'the menu' });
    assert.deepEqual(menu.items.map(({ id: _id, ...rest }) => rest), [
      { kind: 'item', text: 'Open Models', enabled: true, accelerator: 'CmdOrCtrl+4' },
    ]);
    await sleep(300);
    assert.ok(!(await mainText()).startsWith('Models'), 'a dismissed menu ran its item');
    await app.inPopup(() => rightClick('.sidebar-surface nav button:nth-child(4)'), 'Down', 'Return');
    await waitFor(async () => (await mainText())?.startsWith('Models'), { what: 'the Models screen' });
  });

  it('copies from a native menu item onto the system clipboard', async () => {
    // What copyText does when a menu item's action runs: no user gesture is left by then.
    const popup = `window.__corvaneBridge.then((h) => {
      const ask = (id, name, args) => new Promise((resolve) => {
        h.replied.connect((rid, ok, payload) => { if (rid === id) resolve(ok ? JSON.parse(payload) : null); });
        h.call(id, name, JSON.stringify(args));
      });
      window.__copied = ask(9e6, 'menu|new', { items: [{ kind: 'item', id: 'copy', text: 'Copy Node ID', enabled: true }] })
        .then((rid) => ask(9e6 + 1, 'menu|popup', { rid }))
        .then((chosen) => chosen === 'copy' ? navigator.clipboard.writeText('node-1 ✓').then(() => 'written', (e) => String(e)) : chosen);
    })`;
    await app.inPopup(() => app.eval(popup), 'Down', 'Return');
    assert.equal(await app.eval('window.__copied'), 'written');
    await waitFor(async () => (await readClipboard(app.display)) === 'node-1 ✓', { what: 'the text on the clipboard' });
  });

  it('shows the paused node', async () => {
    daemon.data.status = sampleStatus({ state: 'outside-schedule' });
    daemon.data.requests = { inflight: [], recent: [] };
    daemon.data.limits = { ...daemon.data.limits, serve_policy: 'scheduled', schedule: [] };
    await relaunch();
    await waitFor(async () => /^Outside schedule/.test((await footerText()) ?? ''), { what: 'the paused state' });
    await screenshot('paused');
    // The state's help opens on hover, above the button: there is no room below it.
    await app.pointAt('[aria-label="About the status line"]');
    await waitFor(() => app.eval(`document.querySelector('[role="tooltip"]')?.dataset.side === 'above'`), { what: 'the help tooltip' });
    await screenshot('help');
    await xdotool(app.display, ['mousemove', 700, 400]);
    await app.eval(`window.dispatchEvent(new Event('corvane:about'))`);
    await waitFor(() => app.eval(`document.body.textContent.includes('vaned 0.9.10') && document.body.textContent.includes('Corvane 0.2.22')`), { what: 'the About dialog' });
    await screenshot('about');
  });

  it('logged no page error', () => {
    assert.deepEqual(pageProblems, []);
  });
});

// The interface frame inside the real window: the sidebar with the node's live
// state from a daemon found through the user's configuration, every screen,
// the drag strip, native context menus, the clipboard, and a page that logs no
// error. Screenshots go to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, makeUser, sleep, startXvfb, waitFor } from './harness.mjs';

const run = promisify(execFile);

let xvfb, user, app, daemon;
const pageProblems = [];

// A daemon on the loopback port, found through config.toml and its token file.
function configureDaemon(u) {
  const dir = join(u.home, '.corvane');
  const data = join(dir, 'data');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(dir, 'config.toml'), `data_dir = "${data}"\n\n[local_api]\nlisten = "127.0.0.1:7777"\n`);
  writeFileSync(join(data, 'local_api_token'), `${defaultToken}\n`);
}

// Uncaught errors, rejected promises, console errors and engine log errors.
async function watchPage(a) {
  const onmessage = a.ws.onmessage;
  a.ws.onmessage = (m) => {
    onmessage(m);
    const msg = JSON.parse(m.data);
    if (msg.method === 'Runtime.exceptionThrown') {
      const d = msg.params.exceptionDetails;
      pageProblems.push(`exception: ${d.exception?.description ?? d.text}`);
    } else if (msg.method === 'Runtime.consoleAPICalled' && msg.params.type === 'error') {
      pageProblems.push(`console.error: ${msg.params.args.map((x) => x.value ?? x.description).join(' ')}`);
    } else if (msg.method === 'Log.entryAdded' && msg.params.entry.level === 'error') {
      const { text, url } = msg.params.entry;
      // The status poll of an offline daemon is expected to fail.
      if (!/127\.0\.0\.1:7777/.test(`${text} ${url ?? ''}`)) pageProblems.push(`log: ${text}`);
    }
  };
  await a.send('Runtime.enable');
  await a.send('Log.enable');
}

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

const env = () => ({ ...process.env, DISPLAY: xvfb.display });
const xdotool = async (...args) => (await run('xdotool', args, { env: env() })).stdout.trim();

// The window on the screen.
async function windowGeometry() {
  const id = (await xdotool('search', '--onlyvisible', '--name', '^Corvane$')).split('\n')[0];
  const out = await xdotool('getwindowgeometry', '--shell', id);
  const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { id, x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

// The screen point at the centre of the first element matching the selector. The
// page fills the window below the application menu bar.
async function screenPoint(selector) {
  const r = await app.eval(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 }; })()`);
  const w = await windowGeometry();
  const page = await app.eval('({ width: innerWidth, height: innerHeight })');
  return { x: Math.round(w.x + (w.width - page.width) + r.x), y: Math.round(w.y + (w.height - page.height) + r.y) };
}

async function visiblePopups() {
  const out = await run('xwininfo', ['-root', '-children'], { env: env() });
  return out.stdout.split('\n').filter((l) => /\d+x\d+\+\d+\+\d+/.test(l) && !/has no name/.test(l)).length;
}

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  configureDaemon(user);
  app = await App.launch(user, xvfb.display, []);
  await watchPage(app);
  await app.eval(`localStorage.setItem('corvane.onboarded', '1'); location.reload()`).catch(() => {});
  await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
  await recordHostCalls(app);
});
after(async () => {
  await app?.stop();
  await daemon?.close();
  user?.cleanup();
  xvfb?.stop();
});

describe('the frame', () => {
  it('shows Offline until the daemon answers, then its live state', async () => {
    assert.match(await footerText(), /^Offline/);
    await screenshot('offline');
    daemon = await startFakeDaemon({ port: 7777 });
    await waitFor(async () => /^Serving.*0\.0 tok\/s · 0 in flight$/.test(await footerText()), { what: 'the serving state' });
    const polls = daemon.requests('/api/v1/status');
    assert.equal(polls.at(-1).headers.authorization, `Bearer ${defaultToken}`);

    const started = new Date(Date.now() - 3000).toISOString();
    daemon.data.status = sampleStatus({
      inflight: 1,
      stats: { ...sampleStatus().stats, tokens_per_sec_1m: 42.25 },
      activity: { models: [{ model: 'llama-3.1-8b', inflight: 1 }], operations: [] },
    });
    daemon.data.requests = {
      inflight: [{ id: 'r1', model: 'llama-3.1-8b', started_at: started, kind: 'chat', origin: 'mesh', elapsed_ms: 0, tokens: 0 }],
      recent: [],
    };
    await app.eval(`window.dispatchEvent(new Event('visibilitychange'))`);
    await daemon.pushEvent('request_started', daemon.data.requests.inflight[0]).catch(() => {});
    await waitFor(async () => /42\.3 tok\/s · 1 in flight/.test(await footerText()), { what: 'the new rate' });
    await waitFor(async () => /llama-3\.1-8b: chat for the mesh, \d+s/.test(await footerText()), { what: 'the doing line' });
    await screenshot('serving');
  });

  it('reaches every screen from the sidebar and from the navigate event', async () => {
    for (const [label, id] of [
      ['Chat', 'chat'], ['Decide', 'decide'], ['Models', 'models'], ['Earnings', 'earnings'],
      ['Activity', 'logs'], ['Settings', 'settings'], ['Home', 'home'],
    ]) {
      await app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
      assert.ok((await mainText()).startsWith(label), `${label} after a click`);
      await app.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: 'chat' }))`);
      assert.ok((await mainText()).startsWith('Chat'));
      await app.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: ${JSON.stringify(id)} }))`);
      assert.ok((await mainText()).startsWith(label), `${id} from the event`);
    }
  });

  it('moves the window when the top strip is dragged', async () => {
    const from = await windowGeometry();
    const strip = await screenPoint('.sidebar-surface + div > [data-drag-region]');
    const y = strip.y;
    await xdotool('mousemove', String(strip.x), String(y));
    await xdotool('mousedown', '1');
    await sleep(200);
    for (let i = 1; i <= 5; i++) {
      await xdotool('mousemove', String(strip.x + i * 30), String(y + i * 20));
      await sleep(50);
    }
    await xdotool('mouseup', '1');
    const to = await waitFor(async () => {
      const g = await windowGeometry();
      return (g.x !== from.x || g.y !== from.y) && g;
    }, { what: 'the window to move', timeout: 5000 });
    assert.ok(Math.abs(to.x - from.x - 150) <= 10 && Math.abs(to.y - from.y - 100) <= 10, `moved by ${to.x - from.x},${to.y - from.y}`);
  });

  it('pops a native menu with the shortcut on a navigation entry, and runs the chosen item', async () => {
    const popups = await visiblePopups();
    const entry = await screenPoint('.sidebar-surface nav button:nth-child(4)');
    await xdotool('mousemove', String(entry.x), String(entry.y));
    await xdotool('click', '3');
    const [menu] = await waitFor(() => hostCalls('menu|new').then((c) => c.length && c), { what: 'the menu' });
    assert.deepEqual(menu.items.map(({ id: _id, ...rest }) => rest), [
      { kind: 'item', text: 'Open Models', enabled: true, accelerator: 'CmdOrCtrl+4' },
    ]);
    await waitFor(async () => (await visiblePopups()) > popups, { what: 'a native menu window' });
    await screenshot('menu');
    await xdotool('key', 'Down', 'Return');
    await waitFor(async () => (await mainText())?.startsWith('Models'), { what: 'the Models screen' });
  });

  it('copies from a native menu item onto the system clipboard', async () => {
    // What copyText does when a menu item's action runs: no user gesture is left by then.
    await app.eval(`window.__corvaneBridge.then((h) => {
      const ask = (id, name, args) => new Promise((resolve) => {
        h.replied.connect((rid, ok, payload) => { if (rid === id) resolve(ok ? JSON.parse(payload) : null); });
        h.call(id, name, JSON.stringify(args));
      });
      window.__copied = ask(9e6, 'menu|new', { items: [{ kind: 'item', id: 'copy', text: 'Copy Node ID', enabled: true }] })
        .then((rid) => ask(9e6 + 1, 'menu|popup', { rid }))
        .then((chosen) => chosen === 'copy' ? navigator.clipboard.writeText('node-1 ✓').then(() => 'written', (e) => String(e)) : chosen);
    })`);
    await sleep(500);
    await xdotool('key', 'Down', 'Return');
    assert.equal(await app.eval('window.__copied'), 'written');
    const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { env: env() });
    assert.equal(stdout, 'node-1 ✓');
  });

  it('shows the paused node', async () => {
    daemon.data.status = sampleStatus({ state: 'outside-schedule' });
    daemon.data.requests = { inflight: [], recent: [] };
    daemon.data.limits = { ...daemon.data.limits, serve_policy: 'scheduled', schedule: [] };
    await app.eval(`location.reload()`).catch(() => {});
    await waitFor(async () => /^Outside schedule/.test((await footerText()) ?? ''), { what: 'the paused state' });
    await recordHostCalls(app);
    await screenshot('paused');
    await app.eval(`window.dispatchEvent(new Event('corvane:about'))`);
    await waitFor(() => app.eval(`document.body.textContent.includes('vaned 0.9.10') && document.body.textContent.includes('Corvane 0.2.22')`), { what: 'the About dialog' });
    await screenshot('about');
  });

  it('logged no page error', () => {
    assert.deepEqual(pageProblems, []);
  });
});

// The Settings screen inside the real window, against a daemon found through
// the user's config.toml: the schema form and the fixed form, the config.toml
// view, launch at log-in and start minimized as files in the test's HOME, and a
// page that logs no error. Screenshots go to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, appPath, configureDaemon, makeUser, skipFirstRun, sleep, startXvfb, tearDown, waitFor } from './harness.mjs';

let xvfb, user, app, daemon;
const pageProblems = [];

const mainText = () => app.mainText();
const shows = (text, what = text) => waitFor(async () => (await mainText()).includes(text), { what });
const click = (selector) =>
  app.eval(`(() => { const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return false; el.click(); return true; })()`);
const clickButton = (text) =>
  app.eval(`(() => {
    const b = [...document.querySelectorAll('main button')].find((x) => x.textContent === ${JSON.stringify(text)});
    if (!b) return false;
    b.click();
    return true;
  })()`);
const switchState = (label) =>
  app.eval(`document.querySelector('[role="switch"][aria-label=${JSON.stringify(label)}]')?.getAttribute('aria-checked') ?? null`);

function goTo(screen) {
  return app.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: ${JSON.stringify(screen)} }))`);
}

// The screen at its top, scrolled to the App section, and at its end.
async function screenshot(name) {
  const dir = process.env.CORVANE_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const [suffix, scroll] of [
    ['', `document.querySelector('main').scrollTop = 0`],
    ['-app', `[...document.querySelectorAll('main h2')].find((h) => h.textContent === 'App').scrollIntoView()`],
    ['-end', `document.querySelector('main').scrollTop = document.querySelector('main').scrollHeight`],
  ]) {
    await app.eval(scroll);
    await sleep(300);
    const { data } = await app.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(join(dir, `settings-${name}${suffix}.png`), Buffer.from(data, 'base64'));
  }
}

const schema = [
  { key: 'serve_policy', config_key: 'governor.serve_policy', tier: 'common', type: 'enum', options: ['idle-only', 'always', 'scheduled'], configured: 'scheduled' },
  { key: 'schedule', config_key: 'governor.schedule', tier: 'common', type: 'string_list', title: 'Schedule', configured: ['22:00-08:00'] },
  { key: 'serve_on_battery', config_key: 'governor.serve_on_battery', tier: 'common', type: 'boolean', title: 'Serve on battery', configured: false },
  { key: 'max_ram_mb', config_key: 'budget.max_ram_mb', title: 'Memory budget', tier: 'common', type: 'integer', unit: 'MB', zero_means: 'auto', configured: 0, effective: 8192 },
  { key: 'max_disk_mb', config_key: 'budget.max_disk_mb', title: 'Disk budget', tier: 'common', type: 'integer', unit: 'MB', zero_means: 'unlimited', configured: 0 },
  { key: 'parallel_slots', config_key: 'runtime.parallel_slots', title: 'Parallel requests', tier: 'common', type: 'integer', unit: 'slots', min: 1, max: 8, configured: 2, effective: 2 },
  { key: 'gpu_layers', config_key: 'runtime.gpu_layers', title: 'GPU layers', tier: 'common', type: 'integer', apply: 'restart', configured: 99, effective: 80, pending_restart: true },
  { key: 'kv_cache_type', config_key: 'runtime.kv_cache_type', title: 'KV cache type', tier: 'advanced', type: 'enum', options: ['f16', 'q8_0'], configured: 'f16' },
];

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  configureDaemon(user, defaultToken);
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.limits = { ...daemon.data.limits, settings: schema };
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
  await skipFirstRun(app);
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('the Settings screen', () => {
  it('shows the daemon-described form with the node facts', async () => {
    await goTo('settings');
    await shows('Storage, memory & concurrency', 'the schema form');
    await shows('Saved, and used from the next daemon start: GPU layers.', 'the restart banner');
    await shows(`Service: systemd user unit vaned ${join(user.config, 'systemd', 'user', 'vaned.service')}`, 'the service facts');
    await shows('http://127.0.0.1:7777/v1');
    const text = await mainText();
    assert.ok(text.includes(`Data dir: ${join(user.home, '.corvane', 'data')}`), 'the data folder');
    assert.ok(text.includes(`Daemon config: ${join(user.home, '.corvane', 'config.toml')} view · open in editor`), 'the config row');
    assert.ok(text.includes('Start minimized to the tray'), 'the tray word');
    assert.ok(!text.includes('Show activity in the menubar'), 'a tray title row on Linux');
    await screenshot('schema');
  });

  it('shows config.toml in its view', async () => {
    assert.ok(await clickButton('view'));
    await shows('listen = "127.0.0.1:7777"', 'the file in the view');
    await screenshot('config');
    assert.ok(await clickButton('hide'));
  });

  it('falls back to the fixed form for a daemon without a settings list', async () => {
    const { settings: _, ...fixed } = daemon.data.limits;
    daemon.data.limits = { ...fixed, mesh_managed: true, max_disk_mb: 0, retention_days: 30, max_ram_mb: 0, idle_unload_seconds: 600 };
    await goTo('home');
    await goTo('settings');
    await shows('Storage & memory', 'the fixed form');
    await screenshot('legacy');
  });

  it('writes and removes the autostart entry, which starts the application minimized', async () => {
    const entry = join(user.config, 'autostart', 'app.corvane.desktop.desktop');
    await waitFor(async () => (await switchState('Launch at login')) === 'false', { what: 'the launch switch' });
    assert.ok(await click('[role="switch"][aria-label="Launch at login"]'));
    await waitFor(async () => (await switchState('Launch at login')) === 'true', { what: 'the switch on' });
    const exec = /\nExec=(.*)\n/.exec(readFileSync(entry, 'utf8'))?.[1];
    assert.ok(exec?.endsWith(' --minimized'), `Exec=${exec}`);
    assert.ok(exec.startsWith(realpathSync(appPath)) || exec.startsWith(`"${realpathSync(appPath)}"`), `Exec=${exec}`);

    assert.ok(await click('[role="switch"][aria-label="Launch at login"]'));
    await waitFor(async () => (await switchState('Launch at login')) === 'false', { what: 'the switch off' });
    assert.ok(!existsSync(entry), 'the entry is still there');
  });

  it('writes and removes the start-minimized marker', async () => {
    const marker = join(user.appConfig, 'start-minimized');
    const label = 'Start minimized to the tray';
    await waitFor(async () => (await switchState(label)) === 'false', { what: 'the start-minimized switch' });
    assert.ok(await click(`[role="switch"][aria-label="${label}"]`));
    await waitFor(async () => (await switchState(label)) === 'true', { what: 'the switch on' });
    assert.equal(readFileSync(marker, 'utf8'), '1\n');
    assert.ok(await click(`[role="switch"][aria-label="${label}"]`));
    await waitFor(async () => (await switchState(label)) === 'false', { what: 'the switch off' });
    assert.ok(!existsSync(marker), 'the marker is still there');
  });

  it('logged no page error', () => {
    assert.deepEqual(pageProblems, []);
  });
});

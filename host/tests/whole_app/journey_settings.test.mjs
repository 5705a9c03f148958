// Settings as one user goes through them: launch at log-in turned on in the
// Settings screen, the log-in start its entry makes (hidden, in the tray, set up),
// and "Run setup", which brings the first-run wizard back until it is done again.
import assert from 'node:assert/strict';
import { readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import {
  App,
  appPath,
  configureDaemon,
  execWords,
  makeUser,
  saveScreenshot,
  skipFirstRun,
  startXvfb,
  tearDown,
  waitFor,
} from './harness.mjs';
import { clickSettled, quitFromTray, startTrayBus } from './tray_bus.mjs';

let xvfb, bus, daemon, user, app, env;
const pageProblems = [];

before(async () => {
  xvfb = await startXvfb();
  bus = await startTrayBus();
  daemon = await startFakeDaemon({ port: 7777 });
  user = makeUser();
  configureDaemon(user, defaultToken);
  env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
});

after(() => tearDown({ app, daemon, bus, xvfb, user }));

async function launch(args, path) {
  app = await App.launch(user, xvfb.display, args, { env, ...(path ? { path } : {}), problems: pageProblems });
}

const screenshot = (name) => saveScreenshot(app, `settings-journey-${name}`);
const mainText = () => app.mainText();
const bodyText = () => app.eval('document.body.textContent');
const wizardShown = () => bodyText().then((t) => t.includes('Setup takes about two minutes.'));
const launchSwitch = () =>
  app.eval(`document.querySelector('[role="switch"][aria-label="Launch at login"]')?.getAttribute('aria-checked') ?? null`);

const openScreen = (label) => app.openScreen(label);

const clickTray = (label) => clickSettled(bus, label);

// A step that waits longer has stopped: it fails with its name instead of holding the run.
const step = { timeout: 90_000 };

describe('settings', () => {
  let words;

  it('turns launch at log-in on in the Settings screen, which writes an entry that starts the application minimized', step, async () => {
    await launch([]);
    await skipFirstRun(app);
    await openScreen('Settings');
    await waitFor(async () => (await launchSwitch()) === 'false', { what: 'the launch switch' });
    await app.eval(`document.querySelector('[role="switch"][aria-label="Launch at login"]').click()`);
    await waitFor(async () => (await launchSwitch()) === 'true', { what: 'the switch on' });
    await app.eval(`[...document.querySelectorAll('main h2')].find((h) => h.textContent === 'App').scrollIntoView()`);
    await screenshot('1-launch-at-login');

    const text = readFileSync(join(user.config, 'autostart', 'app.corvane.desktop.desktop'), 'utf8');
    words = execWords(/\nExec=(.*)\n/.exec(text)[1]);
    assert.deepEqual(words, [realpathSync(appPath), '--minimized']);
    assert.equal(await quitFromTray(bus, app), 0);
  });

  it('starts at log-in hidden in the tray, set up, with the switch still on', step, async () => {
    // What the desktop runs at log-in: the program and arguments of the entry.
    await launch(words.slice(1), words[0]);
    await bus.entryLabelled('Corvane 0.9.10 · serving');
    assert.equal(await app.visibility(), 'hidden');
    assert.deepEqual(await app.visibleWindows(), []);

    await clickTray('Open Corvane');
    await waitFor(async () => (await app.visibility()) === 'visible', { what: 'the window' });
    await waitFor(() => app.eval(`document.querySelector('.sidebar-surface [aria-current="page"]')?.textContent === 'Home'`), {
      what: 'Home',
    });
    assert.equal(await wizardShown(), false);
    await openScreen('Settings');
    await waitFor(async () => (await launchSwitch()) === 'true', { what: 'the switch on' });
  });

  it('brings the wizard back with "Run setup", until it is done again', step, async () => {
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent === 'Run setup').click()`);
    await waitFor(wizardShown, { what: 'the wizard' });
    assert.equal(await app.eval(`!!document.querySelector('.sidebar-surface')`), false);
    await screenshot('2-wizard-again');

    // Until it is done, every start begins with it.
    assert.equal(await quitFromTray(bus, app), 0);
    await launch([]);
    await waitFor(wizardShown, { what: 'the wizard after a restart' });
    await skipFirstRun(app);
    await openScreen('Settings');
    await waitFor(async () => (await launchSwitch()) === 'true', { what: 'the launch switch, untouched' });
    await screenshot('3-set-up-again');
  });

  it('left no error in the page', () => {
    assert.deepEqual(pageProblems, []);
  });
});

// The first-run wizard inside the real window: the daemon started with the real
// start_daemon over the fake `corv`, a suggested model downloaded and made the
// default, enrolment from an invite link handed over by a second launch, and
// Chat at the end; the page logs no error. The tray, read over a private
// session bus, follows the node during the wizard and after it. Screenshots
// of every step go to $CORVANE_SCREENSHOTS when it is set.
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
  startXvfb,
  tearDown,
  waitFor,
} from './harness.mjs';
import { startTrayBus } from './tray_bus.mjs';

const fakeCorv = fakeCorvPath();

const GiB = 1024 ** 3;
let xvfb, bus, user, app, daemon, tool;
const pageProblems = [];

// The daemon's configuration and token, and the fake tool and daemon installed
// where the app looks first, with a log of every run of the tool.
function prepareUser(u) {
  configureDaemon(u, defaultToken);
  installFakeTools(u, fakeCorv);
  tool = new FakeTool(u);
  return tool.env;
}

const corvRuns = () => tool.runs().map((r) => r.args);

const screenshot = (name) => saveScreenshot(app, `wizard-${name}`);
const bodyText = () => app.eval(`document.body.textContent`);
const shows = (text, timeout = 20000) =>
  waitFor(async () => (await bodyText()).includes(text), { timeout, what: `"${text}" on the page` });
const press = (label) => app.press(label);

before(async () => {
  xvfb = await startXvfb();
  bus = await startTrayBus();
  user = makeUser();
  const env = prepareUser(user);
  app = await App.launch(user, xvfb.display, [], { env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address }, problems: pageProblems });
});
after(() => tearDown({ app, daemon, bus, user, xvfb }));

describe('the first-run wizard', () => {
  it('starts the daemon with the real command and moves on once it answers', async () => {
    await shows('Setup takes about two minutes.');
    await bus.entryLabelled('Corvane · daemon not running');
    await screenshot('1-welcome');
    await press('Get started');
    await shows('Start the daemon');
    assert.match(await bodyText(), /vaned runs your models and serves the mesh/);
    await screenshot('2-daemon');
    await press('Start the daemon');
    await shows('Starting…');
    await screenshot('2-daemon-starting');
    await waitFor(() => corvRuns().includes('up --default-model none'), { what: 'corv up without a model' });

    daemon = await startFakeDaemon({ port: 7777 });
    daemon.data.status = sampleStatus({
      enrolled: false,
      default_model: null,
      hardware: { os: 'linux', ram_mb: 32768, gpus: [] },
    });
    daemon.data.catalog = { models: [sampleCatalogEntry('tiny-chat', GiB), sampleCatalogEntry('mid-chat', 3 * GiB), sampleCatalogEntry('big-chat', 12 * GiB)] };
    await shows('Running — v0.9.10');
    await screenshot('2-daemon-running');
    await bus.entryLabelled('Corvane 0.9.10 · serving');
    await shows('Pick your first model.');
  });

  it('downloads a suggested model, then loads it and makes it the default', async () => {
    await waitFor(async () => (await bodyText()).includes('mid chat'), { what: 'the suggestions' });
    assert.doesNotMatch(await bodyText(), /big chat/);
    await screenshot('3-model');
    daemon.data.catalog.models[0] = { ...daemon.data.catalog.models[0], state: 'downloading', total_bytes: GiB, received_bytes: 0.4 * GiB };
    await app.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'choose').click()`);
    await shows('410 MB / 1.0 GB · 40% — verified against its published hash when done');
    await screenshot('3-model-downloading');
    daemon.data.models = { models: [{ id: 'tiny-chat', state: 'ready', loaded: false }] };
    await shows('✓ tiny-chat is ready');
    await waitFor(() => corvRuns().includes('up --default-model tiny-chat'), { what: 'the start with the chosen model' });
    assert.equal(daemon.requests('/api/v1/models/tiny-chat/load', 'POST').length, 1);
    await screenshot('3-model-ready');
    await press('Continue');
    await shows('Sign in to connect this computer');
    await screenshot('4-mesh');
  });

  it('enrols with the code of an invite link and ends in Chat', async () => {
    const second = await runOnce(user, xvfb.display, ['corvane://enroll?code=INVITE-2468']);
    assert.equal(second.code, 0);
    await shows('Opened from an invite link');
    assert.equal(await app.eval(`document.querySelector('input').value`), 'INVITE-2468');
    await screenshot('4-mesh-invite');
    // Answered once the page has been seen enrolling.
    const enrolment = gate();
    daemon.script('POST', '/api/v1/enroll', { until: enrolment.opened, body: { ok: true } });
    await app.eval(`document.querySelector('input').focus()`);
    for (let i = 0; i < 3; i++) {
      await app.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
      await app.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    }
    await shows('Enrolling…');
    enrolment.release();
    await waitFor(async () => !(await bodyText()).includes('Enrolling…'), { what: 'the enrolment to finish' });
    daemon.data.status = { ...daemon.data.status, enrolled: true, default_model: 'tiny-chat' };
    await shows("You're on the mesh.");
    assert.equal(daemon.requests('/api/v1/enroll', 'POST').length, 1);
    await screenshot('5-done');
    await press('Open Corvane');
    await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
    await waitFor(async () => (await app.eval(`document.querySelector('main')?.textContent ?? ''`)).startsWith('Chat'), {
      what: 'the Chat screen',
    });
    assert.equal(await app.eval(`localStorage.getItem('corvane.onboarded')`), '1');
    // The same tray goes on after onboarding.
    daemon.data.status = { ...daemon.data.status, state: 'yielded' };
    await bus.entryLabelled('Corvane 0.9.10 · yielded');
    assert.deepEqual(pageProblems, []);
  });
});

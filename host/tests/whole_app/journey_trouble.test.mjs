// Trouble with the daemon, in the real window: the daemon goes away in the
// middle of a streamed answer, and the answer, the sidebar and Home say so and
// offer the start that brings it back; a daemon that rejects the page's token
// is explained as such and not taken for a stopped one; a daemon without the
// newer endpoints gets the older forms. The page logs no error throughout.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chatEvents, defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import {
  App,
  configureDaemon,
  fakeCorvPath,
  FakeTool,
  installFakeTools,
  makeUser,
  saveScreenshot,
  skipFirstRun,
  startXvfb,
  tearDown,
  waitFor,
} from './harness.mjs';

const fakeCorv = fakeCorvPath();

let xvfb, user, app, daemon, tool;
const pageProblems = [];

const model = (id, over = {}) => ({ id, state: 'ready', loaded: true, default: false, pinned: false, origin: 'user', ...over });

const hardware = { os: 'linux', arch: 'x86_64', cpu_model: 'Test CPU', cpu_cores: 8, ram_mb: 32768, gpus: [] };

// A serving daemon on the loopback port that knows `token`.
async function startDaemon(token = defaultToken) {
  const d = await startFakeDaemon({ port: 7777, token });
  d.data.models = { models: [model('llama-3.1-8b', { default: true })] };
  d.data.status = sampleStatus({ default_model: 'llama-3.1-8b', hardware });
  d.data.requests = { inflight: [], recent: [] };
  d.data.activity = { events: [{ time: new Date().toISOString(), kind: 'load', model: 'llama-3.1-8b', message: 'loaded llama-3.1-8b' }] };
  return d;
}

const corvRuns = () => tool.runs().map((r) => r.args);

const screenshot = (name) => saveScreenshot(app, `trouble-${name}`);
const mainText = () => app.eval(`document.querySelector('main')?.textContent ?? ''`);
const footerText = () => app.eval(`document.querySelector('.sidebar-surface')?.lastElementChild?.textContent ?? ''`);
const shows = (text, timeout = 20000) =>
  waitFor(async () => (await mainText()).includes(text), { timeout, what: `"${text}" on the screen` });
const buttonIn = (scope, label) =>
  `[...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].find((b) => b.textContent === ${JSON.stringify(label)})`;
const press = (label, scope = 'main') => app.press(label, { scope });
const goTo = (label) => press(label, '.sidebar-surface nav');
const hasHeading = (text) =>
  app.eval(`[...document.querySelectorAll('main h1')].some((h) => h.textContent === ${JSON.stringify(text)})`);

async function send(text) {
  await app.eval(`document.querySelector('textarea[aria-label="Message"]').focus()`);
  await app.send('Input.insertText', { text });
  await waitFor(() => app.eval(`!!${buttonIn('main', 'Send')} && !${buttonIn('main', 'Send')}.disabled`), { what: 'Send to turn on' });
  await press('Send');
}

async function openChat() {
  await goTo('Chat');
  await waitFor(() => app.eval(`!!document.querySelector('option[value="local:llama-3.1-8b"]')`), { what: 'the model list' });
}

async function launch() {
  app = await App.launch(user, xvfb.display, [], { env: tool.env, problems: pageProblems });
}

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  configureDaemon(user, defaultToken);
  installFakeTools(user, fakeCorv);
  tool = new FakeTool(user);
  daemon = await startDaemon();
  await launch();
  await skipFirstRun(app);
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('the daemon going away in the middle of an answer', () => {
  it('ends the answer with an error and keeps what had come', async () => {
    await openChat();
    daemon.queueChat({ lines: chatEvents({ reasoning: ['Thinking it over.'], content: ['The first half ', 'of the answer'] }), hold: true });
    await send('Tell me a long story');
    await shows('The first half of the answer');
    await screenshot('1-streaming');
    await daemon.close();
    daemon = null;
    await waitFor(() => app.eval(`!!${buttonIn('main', 'Send')}`), { what: 'the answer to end' });
    // The error is set once the send settles, a render after Send comes back.
    await shows('connection closed before the answer', 5000);
    assert.match(await mainText(), /The first half of the answer/);
    await screenshot('1-cut');
  });

  it('shows offline in the sidebar and on Home, with the start panel', async () => {
    await waitFor(async () => (await footerText()).includes('Offline'), { what: 'the sidebar to say Offline' });
    await goTo('Home');
    await waitFor(() => hasHeading('Node offline'), { what: 'Home offline' });
    await shows('Start the daemon');
    await screenshot('2-offline');
  });

  it('brings the daemon back with the start panel, and the screens recover', async () => {
    await press('Start the daemon');
    await waitFor(() => corvRuns().some((r) => r.startsWith('up')), { what: 'corv up' });
    daemon = await startDaemon();
    await waitFor(() => hasHeading('Serving'), { what: 'Home serving' });
    await waitFor(async () => (await footerText()).includes('Serving'), { what: 'the sidebar to say Serving' });
    await screenshot('3-back');
    await openChat();
    await send('Are you back?');
    await shows('You said: Are you back?');
    assert.deepEqual(pageProblems, []);
  });
});

describe('a daemon that refuses the token', () => {
  it('is explained as a refused token, not as a stopped daemon', async () => {
    // Reinstalled with a new token while the window runs: the page still holds the old one.
    await daemon.close();
    writeFileSync(join(user.home, '.corvane', 'data', 'local_api_token'), 'new-token\n');
    daemon = await startDaemon('new-token');
    await goTo('Home');
    await shows('token rejected by the daemon');
    // The daemon answered: Home does not call it offline; its state is unknown.
    assert.ok(await hasHeading('Unknown'));
    assert.ok(!(await mainText()).includes('Start the daemon'), 'the start panel for a running daemon');
    await waitFor(async () => (await footerText()).includes('Offline'), { what: 'the sidebar to say Offline' });
    await screenshot('4-token-home');

    await openChat();
    daemon.queueChat({ status: 401, body: { error: { message: 'unauthorized' } } });
    await send('Still there?');
    await shows('the node rejected the request token');
    await screenshot('4-token-chat');
    assert.deepEqual(pageProblems, []);
  });
});

describe('a daemon without the newer endpoints', () => {
  it('gets the older forms after a restart that reads the new token', async () => {
    await app.stop();
    const notFound = { status: 404, body: '404 page not found' };
    daemon.script('GET', '/api/v1/requests', notFound);
    daemon.script('GET', '/api/v1/activity', notFound);
    await launch();
    await waitFor(() => hasHeading('Serving'), { what: 'Home serving with the new token' });
    await waitFor(() => daemon.requests('/api/v1/activity').length > 0 && daemon.requests('/api/v1/requests').length > 0, {
      what: 'the newer endpoints asked',
    });
    await waitFor(async () => !(await mainText()).includes('Right now'), { what: 'no Right now' });
    await waitFor(() => app.eval(`![...document.querySelectorAll('main h2')].some((h) => h.textContent === 'Activity')`), {
      what: 'no Activity section',
    });
    assert.match(await mainText(), /Hardware/);
    await screenshot('5-older-home');

    await goTo('Activity');
    await shows("The daemon's live log");
    assert.equal(await app.eval(`!!document.querySelector('[aria-label="Activity view"]')`), false, 'tabs the daemon cannot fill');
    await screenshot('5-older-activity');

    await goTo('Settings');
    await shows('Storage & memory');
    assert.ok(!(await mainText()).includes('Storage, memory & concurrency'));
    await screenshot('5-older-settings');
    assert.deepEqual(pageProblems, []);
  });
});

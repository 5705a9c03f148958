// The monitoring screens inside the real window: Home offers to start the daemon
// while none answers and starts it with the real start_daemon over the fake
// `corv`, turns to serving once the daemon answers, enrols with a pasted code;
// Earnings and every Activity tab open; the page logs no error. Screenshots go
// to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { gate } from '../../../ui/tests/e2e/lib.mjs';
import {
  App,
  configureDaemon,
  fakeCorvPath,
  installFakeTools,
  makeUser,
  saveScreenshot,
  skipFirstRun,
  sleep,
  startXvfb,
  tearDown,
  waitFor,
} from './harness.mjs';

const fakeCorv = fakeCorvPath();

let xvfb, user, app, daemon;
const pageProblems = [];

// The daemon's configuration and token, and the fake tool and daemon where the
// app installs its own copy, so that the start plan is to run that one.
function prepareUser(u) {
  configureDaemon(u, defaultToken);
  installFakeTools(u, fakeCorv);
}

const screenshot = (name) => saveScreenshot(app, `monitor-${name}`);

const mainText = () => app.mainText();
const shows = (text, what = text) => waitFor(async () => (await mainText()).includes(text), { what });

// Presses the button of the main view whose text is exactly `label`.
const press = (label) => app.press(label, { scope: 'main' });

const navigate = (screen) => app.navigate(screen);

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  prepareUser(user);
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
  await skipFirstRun(app);
  await navigate('home');
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('the monitoring screens', () => {
  it('starts the daemon from Home with the real command and turns to serving when it answers', async () => {
    await shows('Start the daemon', 'the start panel');
    assert.match(await mainText(), /Node offline/);
    assert.match(await mainText(), /The daemon isn't running/);
    assert.match(await mainText(), /corv up/);
    await screenshot('home-offline');

    await press('Start the daemon');
    await shows('Started. Connecting…', 'the outcome of the start');
    assert.match(await mainText(), /Try again/);

    daemon = await startFakeDaemon({ port: 7777 });
    daemon.data.status = sampleStatus({
      hardware: { cpu_model: 'AMD Ryzen 9 7950X', cpu_cores: 16, ram_mb: 65_536, os: 'linux', arch: 'amd64', gpus: [] },
      stats: { ...sampleStatus().stats, tokens_per_sec_1m: 18.4, requests_per_min: 2 },
    });
    daemon.data.earnings = { source: 'estimate', est_usd: 0.42, est_usd_per_day: 1.2, earned_credits: 0.42, escrow_credits: 0.1, lifetime_tokens: 1000 };
    daemon.data.activity = {
      events: [
        { time: new Date().toISOString(), kind: 'loaded', actor: 'daemon', message: 'm1 loaded into memory', model: 'm1' },
        { time: new Date(Date.now() - 60_000).toISOString(), kind: 'assignment', actor: 'mesh', message: 'the mesh placed m1 here', model: 'm1', detail: 'for mesh demand' },
      ],
    };
    await waitFor(async () => (await app.eval(`document.querySelector('main h1')?.textContent`)) === 'Serving', { what: 'Home serving' });
    assert.doesNotMatch(await mainText(), /Start the daemon/);
    // Stale queries (the model events failed while the daemon was down) refetch when the page is shown again.
    await app.eval(`window.dispatchEvent(new Event('visibilitychange'))`);
    await shows('Ryzen 9 7950X', 'the hardware rows');
    await shows('m1 loaded into memory', 'the activity list');
    await sleep(4500);
    await screenshot('home-serving');
  });

  it('enrols with a pasted code, one request for two presses of Enter', async () => {
    daemon.data.status = { ...daemon.data.status, enrolled: false };
    await shows('not enrolled');
    // Answered once the page has been seen enrolling.
    const enrolment = gate();
    daemon.script('POST', '/api/v1/enroll', { until: enrolment.opened, body: { ok: true } });
    await app.eval(`document.querySelector('input[placeholder="claim / invite code"]').focus()`);
    await app.send('Input.insertText', { text: 'CLAIM-2026-ABCD' });
    for (let i = 0; i < 2; i++) {
      await app.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
      await app.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    }
    await shows('Enrolling…');
    await screenshot('home-enrolling');
    daemon.data.status = { ...daemon.data.status, enrolled: true };
    enrolment.release();
    await waitFor(async () => !(await mainText()).includes('Enrolling…'), { what: 'the enrolment to finish' });
    const posts = daemon.requests('/api/v1/enroll', 'POST');
    assert.equal(posts.length, 1);
    assert.deepEqual(JSON.parse(posts[0].body), { claim_code: 'CLAIM-2026-ABCD' });
    await shows('re-enroll with a new code →');
  });

  it('opens Earnings and each Activity tab', async () => {
    daemon.data.earnings = {
      source: 'ledger',
      est_usd: 31.25,
      est_usd_per_day: 1.1,
      earned_credits: 0,
      lifetime_tokens: 2_400_000,
      credits_per_usd: 1_000_000,
      settled_credits: 25_000_000,
      pending_credits: 6_250_000,
      next_vest_at: new Date(Date.now() + 3 * 86_400_000).toISOString(),
      earned_today_credits: 400_000,
      earned_7d_credits: 7_700_000,
      lifetime_payout_credits: 52_000_000,
      as_of: new Date().toISOString(),
      note: 'Settles nightly; payouts monthly.',
    };
    await navigate('earnings');
    await shows('Account balance');
    assert.match(await mainText(), /\$31\.25/);
    await screenshot('earnings');

    const now = Date.now();
    daemon.data.requests = {
      inflight: [{ id: 'r9', model: 'm1', started_at: new Date(now - 4000).toISOString(), kind: 'chat', origin: 'mesh', elapsed_ms: 4000, tokens: 57 }],
      recent: [
        { id: 'r8', model: 'm1', started_at: new Date(now - 30_000).toISOString(), kind: 'chat', origin: 'local', duration_ms: 2300, prompt_tokens: 120, completion_tokens: 340, outcome: 'ok' },
        { id: 'r7', model: 'm1', started_at: new Date(now - 90_000).toISOString(), kind: 'decision', origin: 'challenge', duration_ms: 410, prompt_tokens: 64, completion_tokens: 0, outcome: 'ok' },
      ],
    };
    daemon.data.logs = {
      logs: [
        { time: new Date(now - 3000).toISOString(), level: 'info', message: 'serving on 127.0.0.1:7777', attrs: 'models=1' },
        { time: new Date(now - 2000).toISOString(), level: 'debug', message: 'heartbeat sent', attrs: 'rtt_ms=41' },
        { time: new Date(now - 1000).toISOString(), level: 'warn', message: 'slow disk read', attrs: 'path=/models/m1.gguf took_ms=812' },
        { time: new Date(now).toISOString(), level: 'error', message: 'placement declined', attrs: 'model=m2 reason="not enough memory"' },
      ],
    };
    // A status that counts a request the history lacks makes the page fetch the history again.
    await daemon.waitForStreams(1);
    daemon.data.status = { ...daemon.data.status, inflight: 1, activity: { models: [{ model: 'm1', inflight: 1 }], operations: [] } };
    await daemon.pushEvent('status', daemon.data.status);
    await navigate('logs');
    await shows('Running now', 'the requests tab');
    await shows('57', 'the running request');
    await screenshot('activity-requests');
    await press('model events');
    await shows('the mesh placed m1 here');
    await screenshot('activity-events');
    await press('daemon log');
    await shows('placement declined');
    await screenshot('activity-log');
    await press('warn');
    await waitFor(async () => !(await mainText()).includes('heartbeat sent'), { what: 'the warn filter' });
  });

  it('logs no page error on the way', () => {
    assert.deepEqual(pageProblems, []);
  });
});

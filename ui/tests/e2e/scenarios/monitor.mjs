// Browser tests of the monitoring screens on the application page: the start
// panel of an offline Home, an enrolment link filling the code, the Activity
// tabs of an older daemon, the ticking live table and "copy all" of the log.
import { sampleStatus } from '../fake-daemon.mjs';
import { check, gate, hostCalls, sleep, waitFor } from '../lib.mjs';

const mainText = (page) => page.locator('main').textContent();
const navEntry = (label) => `.sidebar-surface nav button:has-text("${label}")`;
const heading = (page) => page.locator('main h1').first().textContent();
const notFound = { status: 404, body: '404 page not found' };

const installed = {
  bundled_version: null,
  installed: { corv: '/home/u/.corvane/bin/corv', vaned: '/home/u/.corvane/bin/vaned', version: '0.9.10', source: 'bundled' },
  plan: 'use-installed',
  install_dir: '/home/u/.corvane/bin',
  active_corv: '/home/u/.corvane/bin/corv',
};

async function openActivity(page) {
  await page.click(navEntry('Activity'));
  await waitFor('the Activity screen', async () => (await heading(page)) === 'Activity');
}

export const scenarios = [
  {
    name: 'an offline Home starts the daemon from its panel and turns to the status',
    page: 'app',
    before({ daemon }) {
      daemon.script('GET', '/api/v1/status', { drop: true });
    },
    commands: {
      daemon_install_state: () => installed,
      start_daemon: async (args, host) => {
        host.daemonStarted = args;
        await sleep(300);
        return { ok: true, output: 'daemon started\n', corv: installed.active_corv, installed: false };
      },
    },
    async run({ page, daemon, host }) {
      await page.evaluate(() => localStorage.setItem('corvane.defaultModel', 'vane/qwen-7b'));
      const start = page.locator('main button', { hasText: 'Start the daemon' });
      await start.waitFor();
      check((await mainText(page)).includes("The daemon isn't running"), 'no offline text');
      await start.click();
      // The daemon answers from the moment it has been started.
      await waitFor('the start request', () => host.daemonStarted);
      daemon.unscript('GET', '/api/v1/status');
      await waitFor('the status', async () => (await heading(page)) === 'Serving');
      check(JSON.stringify(host.daemonStarted) === '{"defaultModel":"vane/qwen-7b"}', `start_daemon got ${JSON.stringify(host.daemonStarted)}`);
      check(!(await mainText(page)).includes('Start the daemon'), 'the start panel stayed');
    },
  },
  (() => {
    // The enrolment is answered once both presses of Enter are in.
    const enrolment = gate();
    return {
      name: 'an enrolment link fills the code, Enter enrols once, and success clears the invite',
      page: 'app',
      before({ daemon }) {
        daemon.data.status = sampleStatus({ enrolled: false });
        daemon.script('POST', '/api/v1/enroll', { until: enrolment.opened, body: { ok: true } });
      },
      async run({ page, daemon, host }) {
        await page.click(navEntry('Chat'));
        await host.acceptLink('CLAIM-2026-ABCD');
        const field = page.locator('input[placeholder="claim / invite code"]');
        await field.waitFor();
        await waitFor('the code from the link', async () => (await field.inputValue()) === 'CLAIM-2026-ABCD');
        check((await mainText(page)).includes('Opened from an invite link — check the code and click Join'), 'no invite line');

        await field.press('Enter');
        await field.press('Enter');
        await waitFor('the enrolment request', () => daemon.requests('/api/v1/enroll', 'POST').length > 0);
        daemon.data.status = sampleStatus({ enrolled: true });
        enrolment.release();
        await waitFor('the enrolment to finish', async () => (await mainText(page)).includes('re-enroll with a new code →'));
        const posts = daemon.requests('/api/v1/enroll', 'POST');
        check(posts.length === 1, `${posts.length} enrolment requests`);
        check(posts[0].body === '{"claim_code":"CLAIM-2026-ABCD"}', `body ${posts[0].body}`);

        // The invite is gone: Home opened again does not fill the code in.
        await page.click(navEntry('Chat'));
        await page.click(navEntry('Home'));
        await page.locator('main').getByText('re-enroll with a new code →').waitFor();
        check(!(await mainText(page)).includes('Opened from an invite link'), 'the invite came back');
        check((await hostCalls(page, 'take_deep_link')).length >= 1, 'the pending code was never taken');
      },
    };
  })(),
  {
    name: 'a daemon without the requests and activity endpoints offers the log tab alone',
    page: 'app',
    before({ daemon }) {
      daemon.script('GET', '/api/v1/requests', notFound);
      daemon.script('GET', '/api/v1/activity', notFound);
      daemon.data.logs = { logs: [{ time: new Date().toISOString(), level: 'info', message: 'serving on 127.0.0.1:7777' }] };
    },
    async run({ page, daemon }) {
      await waitFor('the endpoints to be asked', () => daemon.requests('/api/v1/activity').length > 0 && daemon.requests('/api/v1/requests').length > 0);
      await openActivity(page);
      await page.locator('main').getByText('serving on 127.0.0.1:7777').waitFor();
      check((await mainText(page)).includes("The daemon's live log — most recent 1,000 lines."), 'not the log description');
      check((await page.locator('main [role=group][aria-label="Activity view"]').count()) === 0, 'a tab switch shows');
    },
  },
  {
    name: 'the live table ticks the elapsed time of a running request',
    page: 'app',
    before({ daemon }) {
      daemon.data.status = sampleStatus({ inflight: 1, activity: { models: [{ model: 'm1', inflight: 1 }], operations: [] } });
      daemon.data.requests = {
        inflight: [{ id: 'r1', model: 'm1', started_at: new Date(Date.now() - 3000).toISOString(), kind: 'chat', origin: 'mesh', elapsed_ms: 3000, tokens: 12 }],
        recent: [],
      };
    },
    async run({ page }) {
      await openActivity(page);
      const cell = page.locator('main tbody tr', { hasText: 'the mesh' }).locator('td').nth(1);
      await cell.waitFor();
      const seconds = async () => Number(/^(\d+)s$/.exec((await cell.textContent()) ?? '')?.[1]);
      const first = await seconds();
      check(first >= 3, `elapsed ${first}`);
      await waitFor('the clock to tick', async () => (await seconds()) >= first + 2);
    },
  },
  {
    name: 'copy all puts the filtered log lines on the clipboard',
    page: 'app',
    before({ daemon }) {
      daemon.script('GET', '/api/v1/requests', notFound);
      daemon.data.logs = {
        logs: [
          { time: '2026-03-01T12:00:00Z', level: 'info', message: 'serving', attrs: 'port=7777' },
          { time: '2026-03-01T12:00:01Z', level: 'WARN', message: 'slow disk', attrs: 'took_ms=812' },
          { time: 'not a time', level: 'error', message: 'placement declined' },
          { time: '2026-03-01T12:00:03Z', level: 'debug', message: 'tick' },
        ],
      };
    },
    async run({ page }) {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await openActivity(page);
      await page.locator('main button', { hasText: 'daemon log' }).click();
      await page.locator('main').getByText('placement declined').waitFor();
      check((await mainText(page)).includes('not a time error placement declined'), 'a time that does not parse is not shown as sent');
      await page.locator('main [aria-label="Log level"] button', { hasText: 'warn' }).click();
      await page.locator('main button', { hasText: 'copy all' }).click();
      const want = '2026-03-01T12:00:01Z WARN slow disk took_ms=812\nnot a time error placement declined';
      await waitFor('the clipboard', async () => (await page.evaluate(() => navigator.clipboard.readText())) === want);
    },
  },
];

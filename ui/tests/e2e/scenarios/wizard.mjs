// Browser tests of the first-run wizard in the application page: a fresh
// profile from no daemon to Chat, skipping setup, and a daemon installed by
// hand while the wizard waits. With CORVANE_E2E_SHOTS set to a folder, each
// step leaves a screenshot there.
import path from 'node:path';
import { sampleCatalogEntry } from '../fake-daemon.mjs';
import { check, gate, hostCalls, sleep, waitFor } from '../lib.mjs';

const GiB = 1024 ** 3;
const shots = process.env.CORVANE_E2E_SHOTS;

const installState = (plan, installed = null) => ({
  bundled_version: '0.9.10',
  installed,
  plan,
  install_dir: '/home/u/.corvane/bin',
  active_corv: installed?.corv ?? null,
});

// No daemon answers until `comeUp` is called.
function daemonDown(daemon) {
  daemon.script('GET', '/api/v1/status', { status: 503, body: { error: { message: 'not running' } } });
}
const comeUp = (daemon) => daemon.unscript('GET', '/api/v1/status');

const pageText = (page) => page.locator('body').textContent();
const shows = (page, text) => waitFor(`the page to show "${text}"`, async () => (await pageText(page)).includes(text));

async function shot(page, name) {
  if (!shots) return;
  await sleep(300);
  await page.screenshot({ path: path.join(shots, `wizard-${name}.png`) });
}

export const scenarios = [
  {
    name: 'a fresh profile starts the daemon, downloads a suggested model, enrols from an invite and opens Chat',
    page: 'app',
    onboarded: false,
    before({ daemon }) {
      daemonDown(daemon);
      daemon.data.status.enrolled = false;
      daemon.data.status.default_model = null;
      daemon.data.catalog = {
        models: [sampleCatalogEntry('tiny-chat', GiB), sampleCatalogEntry('big-chat', 4 * GiB), sampleCatalogEntry('xl-chat', GiB / 2, { payout_class: 'xl' })],
      };
    },
    commands: {
      daemon_install_state: () => installState('install-bundled'),
      // The daemon answers once the start is done; the test may hold the start open.
      start_daemon: async (args, host) => {
        host.started = [...(host.started ?? []), args];
        await host.holdStart;
        host.onStarted?.();
        return { ok: true, output: 'vaned started', corv: '/home/u/.corvane/bin/corv', installed: true };
      },
    },
    async run({ page, daemon, host }) {
      await shows(page, 'Setup takes about two minutes.');
      await shot(page, '1-welcome');
      await page.getByRole('button', { name: 'Get started' }).click();
      const start = page.getByRole('button', { name: 'Install & start' });
      await start.waitFor();
      await shot(page, '2-daemon');
      host.onStarted = () => comeUp(daemon);
      const starting = gate();
      host.holdStart = starting.opened;
      await start.click();
      await shows(page, 'Installing…');
      starting.release();
      await shows(page, '✓ Running — v0.9.10');
      check(JSON.stringify(host.started) === JSON.stringify([{ defaultModel: 'none' }]), `start_daemon got ${JSON.stringify(host.started)}`);
      await shot(page, '2-daemon-running');

      // The model: smallest suggestion first, the largest payout class left out.
      await page.getByRole('button', { name: 'choose' }).first().waitFor();
      const names = await page.locator('li [title]').allTextContents();
      check(names.join('|') === 'tiny chat|big chat', `suggestions: ${names}`);
      await shot(page, '3-model');
      daemon.data.catalog.models[0] = {
        ...daemon.data.catalog.models[0],
        state: 'downloading',
        total_bytes: GiB,
        received_bytes: 0.25 * GiB,
        parts_done: 0,
        parts_total: 2,
      };
      await page.getByRole('button', { name: 'choose' }).first().click();
      await waitFor('the download request', () => daemon.requests('/api/v1/models/tiny-chat/download', 'POST').length === 1);
      await shows(page, '256 MB / 1.0 GB · 25% · part 1/2 — verified against its published hash file by file');
      await daemon.waitForStreams(1);
      daemon.data.catalog.models[0] = { ...daemon.data.catalog.models[0], received_bytes: 0.75 * GiB, parts_done: 1 };
      await daemon.pushEvent('model_progress', { id: 'tiny-chat', received_bytes: 0.75 * GiB });
      await shows(page, '768 MB / 1.0 GB · 75% · part 2/2');
      await shot(page, '3-model-downloading');
      daemon.data.models = { models: [{ id: 'tiny-chat', state: 'ready', loaded: false }] };
      await shows(page, '✓ tiny-chat is ready');
      await waitFor('the chosen model to load', () => daemon.requests('/api/v1/models/tiny-chat/load', 'POST').length === 1);
      await waitFor('the start with the chosen model', () => host.started?.length === 2);
      check(host.started[1].defaultModel === 'tiny-chat', `second start: ${JSON.stringify(host.started[1])}`);
      check((await page.evaluate(() => localStorage.getItem('corvane.defaultModel'))) === 'tiny-chat', 'default model not stored');
      await shot(page, '3-model-ready');
      await page.getByRole('button', { name: 'Continue' }).click();

      // The mesh: an invite link fills the code; a join enrols, and the step moves on.
      await shows(page, 'Sign in to connect this computer');
      await shot(page, '4-mesh');
      await host.acceptLink('INVITE-2468');
      const field = page.getByPlaceholder('your claim code');
      await field.waitFor();
      check((await field.inputValue()) === 'INVITE-2468', 'the invite code is not in the field');
      await shot(page, '4-mesh-invite');
      await field.press('Enter');
      await waitFor('the enrolment', () => daemon.requests('/api/v1/enroll', 'POST').length === 1);
      check(JSON.parse(daemon.requests('/api/v1/enroll', 'POST')[0].body).claim_code === 'INVITE-2468', 'wrong claim code');
      daemon.data.status.enrolled = true;
      daemon.data.status.default_model = 'tiny-chat';
      await shows(page, "You're on the mesh.");
      await shot(page, '5-done');
      await page.getByRole('button', { name: 'Open Corvane' }).click();
      await page.locator('.sidebar-surface').waitFor();
      await waitFor('the Chat screen', async () => (await page.locator('main').textContent()).startsWith('Chat'));
      check((await page.evaluate(() => localStorage.getItem('corvane.onboarded'))) === '1', 'onboarding not stored');
      check(daemon.requests('/api/v1/enroll', 'POST').length === 1, 'enrolled more than once');
    },
  },
  {
    name: 'skip setup opens Chat and starts nothing',
    page: 'app',
    onboarded: false,
    before: ({ daemon }) => daemonDown(daemon),
    commands: { daemon_install_state: () => installState('install-bundled') },
    async run({ page }) {
      await page.getByRole('button', { name: "skip setup — I know what I'm doing" }).click();
      await waitFor('the Chat screen', async () => (await page.locator('main').textContent()).startsWith('Chat'));
      check((await page.evaluate(() => localStorage.getItem('corvane.onboarded'))) === '1', 'onboarding not stored');
      check((await hostCalls(page, 'start_daemon')).length === 0, 'a start was made');
    },
  },
  {
    name: 'a daemon installed by hand while the wizard waits moves it on by itself',
    page: 'app',
    onboarded: false,
    before: ({ daemon }) => daemonDown(daemon),
    commands: { daemon_install_state: (_args, host) => host.install ?? installState('nothing') },
    async run({ page, daemon, host }) {
      await page.getByRole('button', { name: 'Get started' }).click();
      await shows(page, 'Install it, then come back — this step advances by itself:');
      await shot(page, '2-daemon-instructions');
      host.install = installState('use-installed', { corv: '/usr/local/bin/corv', vaned: '/usr/local/bin/vaned', version: '0.9.10', source: 'curl' });
      comeUp(daemon);
      await shows(page, '✓ Running — v0.9.10');
      await shows(page, 'A model');
      check((await hostCalls(page, 'start_daemon')).length === 0, 'the wizard started the daemon itself');
    },
  },
];

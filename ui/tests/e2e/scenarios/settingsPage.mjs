// Browser tests of the Settings screen in the application page against the fake
// daemon: a refused save lands on its field with the user's input kept, a saved
// setting that needs a restart shows it pending, an edited config.toml offers
// the restart, and "Run setup" brings the wizard back. With CORVANE_E2E_SHOTS
// set to a folder, the restart offer leaves a screenshot there.
import path from 'node:path';
import { check, hostCalls } from '../lib.mjs';
import { settingsSchema as schema, withSchema } from '../settingsData.mjs';

const shots = process.env.CORVANE_E2E_SHOTS;
const row = (p, key) => p.locator(`[data-setting="${key}"]`);
const named = (p, name) => p.getByRole('button', { name, exact: true });

/** The host's answers about the daemon's files and service; `file` is config.toml as the host sees it. */
function daemonFiles() {
  const file = { mtime: 1_700_000_000_000, text: 'data_dir = "/tmp/d"\n' };
  const commands = {
    daemon_config_mtime: () => file.mtime,
    read_daemon_config: () => file.text,
    daemon_service: () => ({
      kind: 'systemd-user',
      name: 'vaned.service',
      definition_path: '/tmp/h/.config/systemd/user/vaned.service',
      log_path: '/tmp/d/vaned.log',
    }),
    daemon_install_state: () => ({
      bundled_version: '0.9.10',
      installed: { corv: '/tmp/h/.corvane/bin/corv', vaned: '/tmp/h/.corvane/bin/vaned', version: '0.9.10', source: 'bundled' },
      plan: 'use-installed',
      install_dir: '/tmp/h/.corvane/bin',
      active_corv: '/tmp/h/.corvane/bin/corv',
    }),
    mcp_clients: () => ({
      corv: '/tmp/h/.corvane/bin/corv',
      claude_cli: null,
      clients: [
        { id: 'claude-desktop', path: '/tmp/h/.config/Claude/claude_desktop_config.json' },
        { id: 'cursor', path: '/tmp/h/.cursor/mcp.json' },
        { id: 'claude-code', path: '/tmp/h/.claude.json' },
      ],
    }),
    set_start_minimized: () => null,
    restart_daemon: () => ({ ok: true, output: '', corv: '/tmp/h/.corvane/bin/corv', installed: false }),
  };
  return { file, commands };
}

async function openSettings(page, waitFor) {
  await page.locator('.sidebar-surface nav button:has-text("Settings")').click();
  await waitFor('the Settings screen', () => page.getByText('App', { exact: true }).isVisible());
}

const restarts = (page) => hostCalls(page, 'restart_daemon');

const refused = daemonFiles();
const pending = daemonFiles();
const edited = daemonFiles();
const setup = daemonFiles();

export const scenarios = [
  {
    name: 'settings screen: a refused save lands on its field and the form keeps the policy and budget typed',
    page: 'app',
    commands: refused.commands,
    before({ daemon }) {
      daemon.data.limits = withSchema(schema);
      daemon.data.status = { ...daemon.data.status, memory: { used_mb: 2048, budget_mb: 8192, total_mb: 32768 } };
      const message = 'max_ram_mb: 12288 MB is more than this node may use (8192 MB)';
      daemon.script('PUT', '/api/v1/limits', { status: 400, body: { error: { message } } });
    },
    async run({ page: p, daemon, waitFor }) {
      await openSettings(p, waitFor);
      await p.getByRole('button', { name: /^Always/ }).click();
      const slider = row(p, 'max_ram_mb').getByRole('slider');
      await slider.focus();
      for (let i = 0; i < 12; i++) await p.keyboard.press('ArrowRight');
      await waitFor('two unsaved changes', () => p.getByText('2 unsaved changes. Only what you changed is sent.').isVisible());
      await named(p, 'Save').click();

      const message = 'max_ram_mb: 12288 MB is more than this node may use (8192 MB)';
      await waitFor('the message under the budget', async () => (await row(p, 'max_ram_mb').getByRole('alert').innerText()) === message);
      const puts = daemon.requests('/api/v1/limits', 'PUT').map((r) => JSON.parse(r.body));
      const want = { serve_policy: 'always', idle_after_seconds: 300, schedule: [], max_ram_mb: 12288 };
      check(JSON.stringify(puts) === JSON.stringify([want]), `sent ${JSON.stringify(puts)}`);
      check((await p.getByRole('button', { name: /^Always/ }).getAttribute('aria-pressed')) === 'true', 'the chosen policy was lost');
      check((await slider.inputValue()) === '12', 'the budget was lost');
      check(!(await named(p, 'Save').isDisabled()), 'Save must stay possible');
      // The page's own error box stays empty: the message belongs to the field.
      check((await p.getByRole('alert').count()) === 1, 'the message is shown twice');
    },
  },
  {
    name: 'settings screen: a saved setting that needs a restart shows it pending, and the restart clears it',
    page: 'app',
    commands: pending.commands,
    before({ daemon }) {
      daemon.data.limits = withSchema(schema);
    },
    async run({ page: p, daemon, waitFor }) {
      await openSettings(p, waitFor);
      await p.getByRole('spinbutton', { name: 'GPU layers' }).fill('40');
      daemon.data.limits = withSchema(schema.map((s) => (s.key === 'gpu_layers' ? { ...s, configured: 40, pending_restart: true } : s)));
      daemon.script('PUT', '/api/v1/limits', { status: 200, body: daemon.data.limits });
      await named(p, 'Save').click();
      await waitFor('the banner', () => p.getByText('Saved, and used from the next daemon start: GPU layers.').isVisible());
      await waitFor('the running value', () => row(p, 'gpu_layers').getByText('Running with 80 until the daemon restarts.').isVisible());

      daemon.unscript('PUT', '/api/v1/limits');
      daemon.data.limits = withSchema(schema.map((s) => (s.key === 'gpu_layers' ? { ...s, configured: 40, effective: 40 } : s)));
      await p.getByRole('status').getByRole('button', { name: 'Restart daemon' }).click();
      await waitFor('the banner to go', async () => (await p.getByText('Restart the daemon to apply').count()) === 0);
      await waitFor('the new running value', () => row(p, 'gpu_layers').getByText('Running with 40.').isVisible());
      check(JSON.stringify(await restarts(p)) === '[{}]', 'the restart was not asked for once, without a model');
    },
  },
  {
    name: 'settings screen: editing config.toml offers the restart, reloads the open view, and the restart runs',
    page: 'app',
    commands: edited.commands,
    async run({ page: p, waitFor }) {
      await p.evaluate(() => localStorage.setItem('corvane.defaultModel', 'qwen3-8b'));
      await openSettings(p, waitFor);
      await named(p, 'view').click();
      await waitFor('the file in the view', () => p.getByText('data_dir = "/tmp/d"').isVisible());
      check((await p.getByText('config.toml changed on disk').count()) === 0, 'a change before any edit');

      edited.file.text = 'data_dir = "/srv/corvane"\n';
      edited.file.mtime += 60_000;
      await waitFor('the restart offer', () => p.getByText('config.toml changed on disk').isVisible());
      await waitFor('the view to read the file again', () => p.getByText('data_dir = "/srv/corvane"').isVisible());
      check((await hostCalls(p, 'read_daemon_config')).length === 2, 'the file was read more than once per change');
      if (shots) {
        await p.getByText('config.toml changed on disk').scrollIntoViewIfNeeded();
        await p.screenshot({ path: path.join(shots, 'settings-screen-config-changed.png') });
      }

      await named(p, 'Restart daemon').click();
      await waitFor('the offer to go', async () => (await p.getByText('config.toml changed on disk').count()) === 0);
      check(JSON.stringify(await restarts(p)) === '[{"defaultModel":"qwen3-8b"}]', `restarts: ${JSON.stringify(await restarts(p))}`);
    },
  },
  {
    name: 'settings screen: "Run setup" brings the first-run wizard back',
    page: 'app',
    onboarded: false,
    commands: setup.commands,
    async run({ page: p, waitFor }) {
      // Onboarded once, by this page life only, so that the reload below starts from storage as it is.
      await p.evaluate(() => localStorage.setItem('corvane.onboarded', '1'));
      await p.reload();
      await openSettings(p, waitFor);
      await named(p, 'Run setup').click();
      await waitFor('the wizard', () => named(p, "skip setup — I know what I'm doing").isVisible());
      check((await p.evaluate(() => localStorage.getItem('corvane.onboarded'))) === null, 'the onboarding key is still set');
      check((await p.locator('.sidebar-surface').count()) === 0, 'the frame is still shown');
    },
  },
];

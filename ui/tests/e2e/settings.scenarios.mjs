// Browser tests of the settings forms (settings/ page) against the fake daemon:
// a refused save lands on its field with the user's input kept, a saved setting
// that needs a restart shows it pending, and the fixed form of an older daemon.
// With CORVANE_E2E_SHOTS set to a folder, the forms leave screenshots there.
import path from 'node:path';
import { defaultToken } from './fake-daemon.mjs';
import { gate } from './lib.mjs';
import { fixedLimits as fixed, settingsSchema as schema, withSchema } from './settingsData.mjs';

export const page = 'settings';

const conn = {
  base_url: 'http://127.0.0.1:7777',
  token: defaultToken,
  data_dir: '/tmp/d',
  token_path: '/tmp/d/local_api_token',
  config_path: '/tmp/c/config.toml',
  config_exists: true,
};

const shots = process.env.CORVANE_E2E_SHOTS;
const row = (p, key) => p.locator(`[data-setting="${key}"]`);

async function pressed(p, name) {
  return (await p.getByRole('button', { name: new RegExp(`^${name}`) }).getAttribute('aria-pressed')) === 'true';
}

export const scenarios = [
  {
    name: 'settings form: a refused save lands on its field and the form keeps the input',
    conn,
    async run({ page: p, daemon, waitFor }) {
      daemon.data.limits = withSchema(schema);
      daemon.data.status = { ...daemon.data.status, memory: { used_mb: 2048, budget_mb: 8192, total_mb: 32768 } };
      const message = 'max_ram_mb: 12288 MB is more than this node may use (8192 MB)';
      daemon.script('PUT', '/api/v1/limits', { status: 400, body: { error: { message } } });
      await p.reload();

      await p.getByRole('button', { name: /^Always/ }).click();
      const slider = row(p, 'max_ram_mb').getByRole('slider');
      await slider.focus();
      for (let i = 0; i < 12; i++) await p.keyboard.press('ArrowRight');
      await waitFor('the budget to read 12 GB', () => row(p, 'max_ram_mb').getByText('12 GB', { exact: true }).isVisible());
      await waitFor('two unsaved changes', () => p.getByText('2 unsaved changes. Only what you changed is sent.').isVisible());
      await p.getByRole('button', { name: 'Save', exact: true }).click();

      await waitFor('the message under the budget', async () => (await row(p, 'max_ram_mb').getByRole('alert').innerText()) === message);
      const puts = daemon.requests('/api/v1/limits', 'PUT').map((r) => JSON.parse(r.body));
      const want = { serve_policy: 'always', idle_after_seconds: 300, schedule: [], max_ram_mb: 12288 };
      if (JSON.stringify(puts) !== JSON.stringify([want])) throw new Error(`sent ${JSON.stringify(puts)}`);
      if (!(await pressed(p, 'Always'))) throw new Error('the chosen policy was lost');
      if ((await slider.inputValue()) !== '12') throw new Error('the budget was lost');
      if (!(await p.getByText('2 unsaved changes. Only what you changed is sent.').isVisible())) throw new Error('the edits were not restored');
      if (await p.getByRole('button', { name: 'Save', exact: true }).isDisabled()) throw new Error('Save must stay possible');
      if (shots) await p.screenshot({ path: path.join(shots, 'settings-form-refused.png'), fullPage: true });

      // Another edit of the budget clears its message.
      await slider.focus();
      await p.keyboard.press('ArrowLeft');
      await waitFor('the message to go', async () => (await row(p, 'max_ram_mb').getByRole('alert').count()) === 0);
    },
  },
  {
    name: 'settings form: a saved setting that needs a restart shows it pending until the restart',
    conn,
    async run({ page: p, daemon, waitFor }) {
      daemon.data.limits = withSchema(schema);
      await p.reload();
      const field = p.getByRole('spinbutton', { name: 'GPU layers' });
      await field.fill('40');
      const saved = withSchema(schema.map((s) => (s.key === 'gpu_layers' ? { ...s, configured: 40, pending_restart: true } : s)));
      const saving = gate();
      daemon.script('PUT', '/api/v1/limits', { status: 200, body: saved, until: saving.opened });
      await p.getByRole('button', { name: 'Save', exact: true }).click();
      await waitFor('the save to run', () => p.getByRole('button', { name: 'Saving…' }).isVisible());
      daemon.data.limits = saved;
      saving.release();

      await waitFor('the banner', () => p.getByText('Saved, and used from the next daemon start: GPU layers.').isVisible());
      await waitFor('the running value', () => row(p, 'gpu_layers').getByText('Running with 80 until the daemon restarts.').isVisible());
      if (!(await row(p, 'gpu_layers').getByText('needs a daemon restart').isVisible())) throw new Error('no restart badge');
      if (shots) await p.screenshot({ path: path.join(shots, 'settings-form-restart.png'), fullPage: true });

      await p.getByRole('button', { name: 'Restart daemon' }).first().click();
      await waitFor('the restart to run', () => p.getByRole('button', { name: 'Restarting…' }).first().isVisible());
      const restarts = await p.evaluate(() => window.__shim.calls.filter((c) => c.name === 'restart_daemon').length);
      if (restarts !== 1) throw new Error(`${restarts} restarts`);
      daemon.unscript('PUT', '/api/v1/limits');
      daemon.data.limits = withSchema(schema.map((s) => (s.key === 'gpu_layers' ? { ...s, configured: 40, effective: 40 } : s)));
      await p.evaluate(() => window.__finishRestart());
      await waitFor('the banner to go', async () => (await p.getByText('Restart the daemon to apply').count()) === 0);
      await waitFor('the new running value', () => row(p, 'gpu_layers').getByText('Running with 40.').isVisible());
    },
  },
  {
    name: 'fixed form: an older daemon gets the fixed form, its payload, and a refused save above it',
    conn,
    async run({ page: p, daemon, waitFor }) {
      daemon.data.limits = { ...fixed };
      daemon.data.status = {
        ...daemon.data.status,
        disk: { dir: '/m', models_bytes: 100 * 2 ** 30, partial_bytes: 0, budget_bytes: 0, free_bytes: 400 * 2 ** 30 },
      };
      await p.reload();
      await waitFor('the fixed form', () => p.getByText('Storage & memory', { exact: true }).isVisible());
      await p.getByRole('button', { name: /^On a schedule/ }).click();
      await p.getByRole('button', { name: 'Nights (22–08)' }).click();
      await p.getByRole('spinbutton', { name: 'Keep unused models for' }).fill('7');
      if (shots) await p.screenshot({ path: path.join(shots, 'settings-fixed-form.png'), fullPage: true });
      await p.getByRole('button', { name: 'Save', exact: true }).click();
      await waitFor('the save to finish', () => p.getByRole('button', { name: 'Save', exact: true }).isDisabled());
      const put = JSON.parse(daemon.requests('/api/v1/limits', 'PUT')[0].body);
      const want = { ...fixed, serve_policy: 'scheduled', schedule: ['22:00-08:00'], retention_days: 7 };
      delete want.mesh_managed;
      delete want.max_disk_mb;
      delete want.max_ram_mb;
      delete want.idle_unload_seconds;
      if (JSON.stringify(put) !== JSON.stringify(want)) throw new Error(`sent ${JSON.stringify(put)}`);

      daemon.script('PUT', '/api/v1/limits', { status: 400, body: { error: { message: 'max_temp_celsius must be at most 110' } } });
      await p.getByRole('spinbutton', { name: 'Max temperature (°C)' }).fill('120');
      await p.getByRole('button', { name: 'Save', exact: true }).click();
      await waitFor('the error box', async () => (await p.getByRole('alert').first().innerText()) === 'max_temp_celsius must be at most 110');
      if ((await p.getByRole('spinbutton', { name: 'Max temperature (°C)' }).inputValue()) !== '120') throw new Error('the input was lost');
      if (await p.getByRole('button', { name: 'Save', exact: true }).isDisabled()) throw new Error('the form must stay changed');
    },
  },
];

// Browser tests of the Decide and Models screens in the application page
// against the fake daemon, with live model actions and downloads; the mesh is
// answered by the test. With CORVANE_E2E_SHOTS set to a folder, the screens
// leave screenshots there.
import path from 'node:path';
import { check, waitFor } from '../lib.mjs';

async function shot(p, name) {
  if (process.env.CORVANE_E2E_SHOTS) await p.screenshot({ path: path.join(process.env.CORVANE_E2E_SHOTS, `${name}.png`) });
}

const meshOrigin = 'https://mesh.corvane.example';

const judge = {
  id: 'vane/judge-1',
  display_name: 'Judge One',
  family: 'judge',
  params_b: 2,
  quant: 'Q8_0',
  size_bytes: 2 * 1024 ** 3,
  installed: true,
  decision: true,
};
const record = (id, over = {}) => ({ id, state: 'ready', loaded: false, default: false, pinned: false, origin: 'operator', size_bytes: 1024 ** 3, ...over });

async function open(page, screen) {
  await page.locator(`.sidebar-surface nav button:has-text("${screen}")`).click();
  await waitFor(`the ${screen} screen`, async () => (await page.locator('main').textContent()).startsWith(screen));
}

/**
 * Serves the mesh with one decision model (and `extra` entries in its list),
 * answers every other mesh request with `other`, records what was asked, then
 * stores the API key, opens Decide and picks the mesh model.
 */
async function pickMeshJudge(page, waitFor, { extra = [], other }) {
  const seen = [];
  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type',
    'Access-Control-Allow-Methods': 'GET, POST',
  };
  await page.route(`${meshOrigin}/**`, (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    seen.push({ method: req.method(), url: req.url(), auth: req.headers().authorization, body: req.postData() });
    if (req.url().endsWith('/v1/models')) {
      return route.fulfill({
        status: 200,
        headers: { ...cors, 'Content-Type': 'application/json' },
        body: JSON.stringify({ data: [{ id: 'vane/judge-m', display_name: 'Mesh Judge', kind: 'decision' }, ...extra] }),
      });
    }
    return route.fulfill({ ...other, headers: { ...cors, ...other.headers } });
  });
  await page.evaluate(() => localStorage.setItem('corvane.prefs', JSON.stringify({ meshApiKey: 'key-1' })));
  await open(page, 'Decide');
  const picker = page.getByRole('combobox', { name: 'Decision model' });
  await waitFor('the mesh list', async () => (await picker.locator('option', { hasText: 'Mesh Judge' }).count()) === 1);
  await picker.selectOption('mesh:vane/judge-m');
  return { seen, picker };
}

const installedRow = (page, id) =>
  page.getByRole('table', { name: 'Installed models' }).locator('tr', { has: page.locator('.font-mono', { hasText: id }) });
const catalogRow = (page, id) =>
  page.getByRole('table', { name: 'Catalog models' }).locator('tr', { has: page.locator('.font-mono', { hasText: id }) });

const requests = (daemon, method, path) => daemon.log.filter((r) => r.method === method && r.path === path);

/** Waits for the daemon to see `method path` for the `n`-th time. */
const sent = (waitFor, daemon, method, path, n = 1) =>
  waitFor(`${method} ${path}`, () => requests(daemon, method, path).length >= n && requests(daemon, method, path).at(-1));

export const scenarios = [
  {
    name: 'decide: a decision runs on the local daemon and its answers are shown',
    page: 'app',
    before({ daemon }) {
      daemon.data.models.models = [record('vane/judge-1')];
      daemon.data.catalog.models = [judge];
    },
    async run({ page, daemon, waitFor }) {
      await open(page, 'Decide');
      const picker = page.getByRole('combobox', { name: 'Decision model' });
      await waitFor('the local model to be chosen', async () => (await picker.inputValue()) === 'local:vane/judge-1');
      await page.getByRole('button', { name: 'Run', exact: true }).click();
      const dept = page.getByRole('region', { name: 'Answer for department' });
      // A failure says whether the run reached the daemon: the runner's list of requests holds only the last few.
      await dept.waitFor().catch((e) => {
        throw new Error(`${e.message}\n  the daemon saw POST /v1/verdix ${requests(daemon, 'POST', '/v1/verdix').length} times`);
      });
      check((await dept.textContent()).includes('department → billing · confidence 55.0%'), await dept.textContent());
      await page.getByText(/^vane\/judge-1 · local · \d+\.\ds · 412 input tokens/).waitFor();

      const [post] = requests(daemon, 'POST', '/v1/verdix');
      check(post.headers.authorization === `Bearer ${daemon.token}`, 'the local run carries no token');
      check(
        post.body.startsWith('{"model":"vane/judge-1","state":"Subject: Payouts failing since Monday\\n\\nHi — my weekly') &&
          post.body.includes('"questions":{"department":{"type":"choice","instructions":"Which team should handle this ticket?","criteria":{"billing":'),
        `request body: ${post.body.slice(0, 200)}`,
      );

      await shot(page, 'decide-answer');
      // Leaving and coming back keeps the answers.
      await open(page, 'Models');
      await open(page, 'Decide');
      await page.getByRole('region', { name: 'Answer for escalate' }).waitFor();
    },
  },
  {
    name: 'decide: a decision on the mesh that the mesh does not serve is shown as unsupported',
    page: 'app',
    async run({ page, waitFor }) {
      const { seen } = await pickMeshJudge(page, waitFor, { extra: [null], other: { status: 405, body: '' } });
      await page.getByText('Runs on the Corvane mesh — input tokens are billed to your key.').waitFor();
      await page.getByRole('button', { name: 'Run', exact: true }).click();
      const alert = page.getByRole('alert');
      // A failure says whether the run reached the mesh.
      await alert.waitFor().catch((e) => {
        throw new Error(`${e.message}\n  the mesh saw: ${seen.map((s) => `${s.method} ${new URL(s.url).pathname}`).join(', ')}`);
      });
      const text = await alert.textContent();
      check(text.startsWith('Not available on the mesh yet'), `the failure reads: ${text}`);
      check(text.includes('The mesh does not serve decision models at this address yet'), `the failure reads: ${text}`);
      const post = seen.find((s) => s.method === 'POST');
      check(post?.url === `${meshOrigin}/v1/verdix` && post.auth === 'Bearer key-1', `mesh request: ${JSON.stringify(post)}`);
    },
  },
  {
    name: 'decide: a mesh model kept after the API key is removed in Settings stays the entry the picker shows',
    page: 'app',
    before({ daemon }) {
      daemon.data.models.models = [record('vane/judge-1')];
      daemon.data.catalog.models = [judge];
    },
    async run({ page, waitFor }) {
      const { seen, picker } = await pickMeshJudge(page, waitFor, {
        other: { status: 401, headers: { 'Content-Type': 'application/json' }, body: '{"error":{"message":"no key"}}' },
      });

      await page.locator('.sidebar-surface nav button:has-text("Settings")').click();
      await page.locator('input[placeholder="cvk_…"]').fill('');
      await waitFor('the key to be removed', async () => (await page.evaluate(() => localStorage.getItem('corvane.prefs'))).includes('"meshApiKey":""'));
      await open(page, 'Decide');
      const shown = () => picker.evaluate((s) => [s.value, s.options[s.selectedIndex]?.textContent]);
      await waitFor('the kept model to be shown', async () => JSON.stringify(await shown()) === JSON.stringify(['mesh:vane/judge-m', 'vane/judge-m · not listed']));
      await shot(page, 'decide-kept-mesh-model');
      await page.getByRole('button', { name: 'Run', exact: true }).click();
      await page.getByRole('alert').filter({ hasText: 'the mesh rejected your API key — set it in Settings' }).waitFor();
      const post = seen.find((s) => s.method === 'POST');
      check(post?.url === `${meshOrigin}/v1/verdix` && post.auth === undefined, `mesh request: ${JSON.stringify(post)}`);
      check(JSON.parse(post.body).model === 'vane/judge-m', `the run used ${JSON.parse(post.body).model}`);
    },
  },
  {
    name: 'models: a daemon that stops after the lists loaded leaves them with the error above each',
    page: 'app',
    before({ daemon }) {
      daemon.data.models.models = [record('qwen-1')];
      daemon.data.catalog.models = [{ id: 'gemma-2', family: 'gemma', params_b: 2, quant: 'Q4_K_M', size_bytes: 1024 ** 3, installed: false }];
    },
    async run({ page, daemon, waitFor }) {
      await open(page, 'Models');
      await installedRow(page, 'qwen-1').waitFor();
      await catalogRow(page, 'gemma-2').waitFor();
      daemon.script('GET', '/api/v1/models', { drop: true });
      daemon.script('GET', '/api/v1/catalog', { drop: true });
      await daemon.pushEvent('models_changed', {});
      const errors = page.getByRole('alert').filter({ hasText: /^cannot reach the daemon at / });
      await waitFor('both errors', async () => (await errors.count()) === 2);
      check((await installedRow(page, 'qwen-1').count()) === 1, 'the installed table went away');
      check((await catalogRow(page, 'gemma-2').count()) === 1, 'the catalogue went away');
      const above = await page.evaluate(() => {
        const alerts = Array.from(document.querySelectorAll('[role=alert]'));
        const tables = ['Installed models', 'Catalog models'].map((n) => document.querySelector(`table[aria-label="${n}"]`));
        return alerts.length === 2 && tables.every((t, i) => alerts[i].compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING);
      });
      check(above, 'an error is not above its table');
      await shot(page, 'models-stale-error');

      daemon.unscript('GET', '/api/v1/models');
      daemon.unscript('GET', '/api/v1/catalog');
      await daemon.pushEvent('models_changed', {});
      await waitFor('the errors to clear', async () => (await errors.count()) === 0);
    },
  },
  {
    name: 'models: actions reach the daemon, ids holding "/" as one path segment, and a refusal shows in the error box',
    page: 'app',
    before({ daemon }) {
      daemon.data.liveModels = true;
      daemon.data.models.models = [
        record('qwen-1', { loaded: true, default: true }),
        record('org/judge:q8', { path: '/models/judge.gguf' }),
        record('gemma-2'),
        record('lost-one', { state: 'missing' }),
      ];
      daemon.data.catalog.models = [{ ...judge, id: 'org/judge:q8' }];
    },
    async run({ page, daemon, waitFor }) {
      await open(page, 'Models');
      const enc = '/api/v1/models/org%2Fjudge%3Aq8';
      const row = installedRow(page, 'org/judge:q8');
      await row.getByRole('button', { name: 'load' }).click();
      await sent(waitFor, daemon, 'POST', `${enc}/load`);
      await row.getByRole('button', { name: 'unload' }).waitFor();
      check(!(await row.getByRole('button', { name: 'make default' }).count()), 'a decision model offers make default');
      await row.getByRole('button', { name: 'unload' }).click();
      await sent(waitFor, daemon, 'POST', `${enc}/unload`);
      await row.getByRole('button', { name: 'load' }).waitFor();

      await row.getByRole('button', { name: 'pin', exact: true }).click();
      const pin = await sent(waitFor, daemon, 'POST', `${enc}/pin`);
      check(pin.body === '{"pinned":true}', `pin body ${pin.body}`);
      await row.getByText('pinned', { exact: true }).waitFor();

      const gemma = installedRow(page, 'gemma-2');
      await gemma.getByRole('button', { name: 'load' }).click();
      await gemma.getByRole('button', { name: 'make default' }).click();
      await sent(waitFor, daemon, 'POST', '/api/v1/models/gemma-2/default');
      await gemma.getByText('default', { exact: true }).waitFor();

      await installedRow(page, 'lost-one').getByRole('button', { name: 'forget' }).click();
      await sent(waitFor, daemon, 'DELETE', '/api/v1/models/lost-one');
      await waitFor('the forgotten model to go', async () => (await installedRow(page, 'lost-one').count()) === 0);

      await row.getByRole('button', { name: 'remove' }).click();
      const dialog = page.getByRole('alertdialog');
      await dialog.getByText('Delete org/judge:q8 from disk?').waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      check(requests(daemon, 'DELETE', enc).length === 0, 'cancelled removal reached the daemon');
      await row.getByRole('button', { name: 'remove' }).click();
      await dialog.getByRole('button', { name: 'Delete from disk' }).click();
      await sent(waitFor, daemon, 'DELETE', enc);
      await waitFor('the removed model to go', async () => (await row.count()) === 0);

      daemon.script('POST', '/api/v1/models/qwen-1/unload', { status: 409, body: { error: { message: 'qwen-1 is serving a request' } } });
      await installedRow(page, 'qwen-1').getByRole('button', { name: 'unload' }).click();
      await page.getByRole('alert').filter({ hasText: 'qwen-1 is serving a request' }).waitFor();
    },
  },
  {
    name: 'models: a download shows its progress and parts, cancels, and downloads again',
    page: 'app',
    before({ daemon }) {
      daemon.data.liveModels = true;
      daemon.data.downloadStep = 0;
      daemon.data.catalog.models = [
        { id: 'big/model', display_name: 'Big Model', family: 'qwen', params_b: 32, quant: 'Q4_K_M', size_bytes: 8 * 1024 ** 3, parts_total: 4, installed: false },
        { id: 'small', family: 'gemma', params_b: 1, quant: 'Q4_K_M', size_bytes: 1024 ** 3, installed: false },
      ];
    },
    async run({ page, daemon, waitFor }) {
      await open(page, 'Models');
      await catalogRow(page, 'big/model').getByRole('button', { name: 'download' }).click();
      await sent(waitFor, daemon, 'POST', '/api/v1/models/big%2Fmodel/download');
      const installed = installedRow(page, 'big/model');
      await installed.getByText('downloading').waitFor();

      daemon.data.downloadStep = 0.3;
      await installed.getByText(/ · part 2\/4$/).waitFor();
      await catalogRow(page, 'big/model').getByText(/^\d+\.\d GB \/ 8\.0 GB · \d+% · part \d\/4$/).waitFor();
      daemon.data.downloadStep = 0;
      await shot(page, 'models-download');
      await page.getByRole('textbox', { name: 'Search models' }).fill('gemma');
      await waitFor('the filter', async () => (await catalogRow(page, 'small').count()) === 1 && (await catalogRow(page, 'big/model').count()) === 1);
      await shot(page, 'models-catalog-filtered');
      await page.getByRole('textbox', { name: 'Search models' }).fill('');

      await installed.getByRole('button', { name: 'cancel' }).click();
      await sent(waitFor, daemon, 'DELETE', '/api/v1/models/big%2Fmodel/download');
      await waitFor('the download to leave the table', async () => (await installed.count()) === 0);
      const again = catalogRow(page, 'big/model').getByRole('button', { name: 'download' });
      await again.click();
      await sent(waitFor, daemon, 'POST', '/api/v1/models/big%2Fmodel/download', 2);
      daemon.data.downloadStep = 0.5;
      await installedRow(page, 'big/model').getByRole('button', { name: 'load' }).waitFor();
      await waitFor('the catalog to drop the installed model', async () => (await catalogRow(page, 'big/model').count()) === 0);
    },
  },
];

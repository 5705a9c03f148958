// The Decide and Models screens inside the real window, against the fake daemon
// found through the user's configuration: both open without a page error, a
// decision comes back, and model loads from the Models page reach the daemon,
// an id holding "/" as one path segment. Screenshots go to
// $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, configureDaemon, makeUser, skipFirstRun, sleep, startXvfb, tearDown, waitFor } from './harness.mjs';

let xvfb, user, app, daemon;
const pageProblems = [];

const mainText = () => app.mainText();

const open = (label) => app.openScreen(label);

// The alerts of the Models page that say the daemon was not reached, and whether
// they stand above the two tables.
const layout = () =>
  app.eval(`(() => {
    const alerts = [...document.querySelectorAll('main [role=alert]')].filter((a) => a.textContent.startsWith('cannot reach the daemon at '));
    const tables = ['Installed models', 'Catalog models'].map((n) => document.querySelector('table[aria-label="' + n + '"]'));
    return { alerts: alerts.length, above: alerts.length === 2 && tables.every((t, i) => t && alerts[i].compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING) };
  })()`);

/** Clicks the button named `name` in the installed-models row of `id`. */
const clickInRow = (id, name) =>
  app.eval(`(() => {
    const rows = [...document.querySelectorAll('table[aria-label="Installed models"] tbody tr')];
    const row = rows.find((r) => [...r.querySelectorAll('.font-mono')].some((e) => e.textContent === ${JSON.stringify(id)}));
    const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent === ${JSON.stringify(name)});
    if (!button) return false;
    button.click();
    return true;
  })()`);

// The window as it is, after scrolling the first element holding `text` (in `selector`) to the top.
async function screenshot(name, [selector, text] = []) {
  const dir = process.env.CORVANE_SCREENSHOTS;
  if (!dir) return;
  if (selector) {
    await app.eval(
      `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.includes(${JSON.stringify(text)}))?.scrollIntoView({ block: 'start' })`,
    );
  }
  await sleep(400);
  mkdirSync(dir, { recursive: true });
  const { data } = await app.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(dir, `models-${name}.png`), Buffer.from(data, 'base64'));
}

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
const record = (id, over = {}) => ({
  id,
  state: 'ready',
  loaded: false,
  default: false,
  pinned: false,
  origin: 'operator',
  size_bytes: 1024 ** 3,
  ...over,
});

before(async () => {
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.liveModels = true;
  daemon.data.downloadStep = 0;
  daemon.data.status = {
    ...daemon.data.status,
    hardware: { cpu_model: 'Ryzen 9', cpu_cores: 16, ram_mb: 32_768, os: 'linux', arch: 'x86_64', gpus: [] },
    disk: { dir: '/home/u/.corvane/models', models_bytes: 9 * 1024 ** 3, partial_bytes: 2 * 1024 ** 3, budget_bytes: 100 * 1024 ** 3, free_bytes: 300 * 1024 ** 3 },
    memory: { used_mb: 5200, budget_mb: 16_384, total_mb: 32_768 },
  };
  daemon.data.models.models = [
    record('qwen3-8b', { loaded: true, loaded_mb: 4800, default: true, size_bytes: 5 * 1024 ** 3 }),
    record('vane/judge-1', { size_bytes: 2 * 1024 ** 3 }),
    record('gemma-3-4b', { origin: 'mesh', placement_reason: 'demand' }),
  ];
  daemon.data.catalog.models = [
    judge,
    { id: 'qwen3-8b', display_name: 'Qwen3 8B', family: 'qwen', params_b: 8, quant: 'Q4_K_M', size_bytes: 5 * 1024 ** 3, installed: true },
    { id: 'llama-3.3-70b', display_name: 'Llama 3.3 70B', family: 'llama', params_b: 70, quant: 'Q4_K_M', context_length: 131_072, license: 'llama3.3', size_bytes: 40 * 1024 ** 3, parts_total: 3, min_ram_mb: 48_000, installed: false },
    { id: 'gemma-3-12b', display_name: 'Gemma 3 12B', family: 'gemma', params_b: 12, quant: 'Q4_K_M', context_length: 32_768, size_bytes: 8 * 1024 ** 3, min_ram_mb: 20_000, installed: false },
    { id: 'gemma-3-1b', display_name: 'Gemma 3 1B', family: 'gemma', params_b: 1, quant: 'Q8_0', size_bytes: 1024 ** 3, installed: false },
    { id: 'mistral-small', display_name: 'Mistral Small 24B', family: 'mistral', params_b: 24, quant: 'Q4_K_M', size_bytes: 14 * 1024 ** 3, min_ram_mb: 18_000, installed: false },
  ];
  xvfb = await startXvfb({ windowManager: true });
  user = makeUser();
  configureDaemon(user, defaultToken);
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
  await skipFirstRun(app);
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('Decide and Models in the application', () => {
  it('runs a decision on the local daemon and shows its answers', async () => {
    await open('Decide');
    await waitFor(
      () => app.eval(`document.querySelector('select[aria-label="Decision model"]')?.value === 'local:vane/judge-1'`),
      { what: 'the local decision model to be chosen' },
    );
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent === 'Run').click()`);
    await waitFor(() => app.eval(`!!document.querySelector('section[aria-label="Answer for escalate"]')`), { what: 'the answers' });
    const [post] = daemon.requests('/v1/verdix', 'POST');
    assert.equal(JSON.parse(post.body).model, 'vane/judge-1');
    assert.equal(post.headers.authorization, `Bearer ${defaultToken}`);
    assert.match(await mainText(), /department → billing · confidence 55\.0%/);
    await screenshot('decide-answer', ['main section', 'Answers']);
  });

  it('loads models from the Models page, an id holding "/" as one path segment', async () => {
    await open('Models');
    await waitFor(() => clickInRow('vane/judge-1', 'load'), { what: 'the load button of vane/judge-1' });
    await waitFor(() => daemon.requests('/api/v1/models/vane%2Fjudge-1/load', 'POST').length === 1, {
      what: 'the load of vane/judge-1 at the daemon',
    });
    await waitFor(() => clickInRow('gemma-3-4b', 'load'), { what: 'the load button of gemma-3-4b' });
    await waitFor(() => daemon.requests('/api/v1/models/gemma-3-4b/load', 'POST').length === 1, {
      what: 'the load of gemma-3-4b at the daemon',
    });
    await waitFor(() => clickInRow('vane/judge-1', 'unload'), { what: 'vane/judge-1 to show as loaded' });
  });

  it('shows a download running and the catalogue filtered', async () => {
    await app.eval(`(() => {
      const row = [...document.querySelectorAll('table[aria-label="Catalog models"] tbody tr')].find((r) => r.textContent.includes('gemma-3-12b'));
      [...row.querySelectorAll('button')].find((b) => b.textContent === 'download').click();
    })()`);
    await waitFor(() => daemon.requests('/api/v1/models/gemma-3-12b/download', 'POST').length === 1, { what: 'the download' });
    // A tenth per read of the list: the screen, the tray and the stream's refreshes all read it,
    // so a larger step can finish the download between two looks at the page.
    daemon.data.downloadStep = 0.1;
    await waitFor(async () => /\d\.\d GB \/ 8\.0 GB · \d+%/.test(await mainText()), { what: 'the progress' });
    daemon.data.downloadStep = 0;
    await screenshot('download', ['table[aria-label="Installed models"] td', 'DOWNLOADING']);

    await app.eval(`(() => {
      const input = document.querySelector('input[aria-label="Search models"]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(input, 'gemma');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
    await waitFor(
      () => app.eval(`![...document.querySelectorAll('table[aria-label="Catalog models"] tbody tr')].some((r) => r.textContent.includes('llama-3.3-70b'))`),
      { what: 'the filter' },
    );
    await screenshot('catalog-filtered', ['main section', 'Catalog']);
  });

  it('keeps the lists with the error above each when the daemon stops answering', async () => {
    daemon.script('GET', '/api/v1/models', { drop: true });
    daemon.script('GET', '/api/v1/catalog', { drop: true });
    await daemon.pushEvent('models_changed', {});
    await waitFor(async () => (await layout()).alerts === 2, { what: 'the errors of both lists' });
    assert.deepEqual(await layout(), { alerts: 2, above: true });
    assert.match(await mainText(), /qwen3-8b/);
    await screenshot('stale-with-error', ['main section', 'Installed']);
    daemon.unscript('GET', '/api/v1/models');
    daemon.unscript('GET', '/api/v1/catalog');
    await daemon.pushEvent('models_changed', {});
    await waitFor(async () => (await layout()).alerts === 0, { what: 'the errors to clear' });
  });

  it('shows a kept decision model the lists no longer offer as the entry Run uses, and the billed tokens in full', async () => {
    await open('Decide');
    const picker = () => app.eval(`(() => { const s = document.querySelector('select[aria-label="Decision model"]'); return [s.value, s.options[s.selectedIndex]?.textContent]; })()`);
    await waitFor(async () => (await picker())[0] === 'local:vane/judge-1', { what: 'the local decision model' });
    // The lists change while Models is open, where each step shows: the catalogue
    // fails first, so that no answered pair of lists lets Decide choose again.
    await open('Models');
    daemon.script('GET', '/api/v1/catalog', { drop: true });
    await daemon.pushEvent('models_changed', {});
    await waitFor(async () => (await layout()).alerts === 1, { what: "the catalogue's error" });
    const models = daemon.data.models.models;
    daemon.data.models.models = models.filter((m) => m.id !== 'vane/judge-1');
    await daemon.pushEvent('models_changed', {});
    await waitFor(async () => !/vane\/judge-1/.test(await app.eval(`document.querySelector('table[aria-label="Installed models"]')?.textContent ?? 'vane/judge-1'`)), {
      what: 'the installed list without the decision model',
    });
    await open('Decide');
    await waitFor(async () => (await picker())[1] === 'vane/judge-1 · not listed', { what: 'the kept model as its own entry' });
    assert.deepEqual(await picker(), ['local:vane/judge-1', 'vane/judge-1 · not listed']);

    daemon.script('POST', '/v1/verdix', { body: { model: 'vane/judge-1', answers: {}, usage: { input_tokens: 12345, output_tokens: 0 } } });
    const before = daemon.requests('/v1/verdix', 'POST').length;
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent === 'Run').click()`);
    await waitFor(async () => /vane\/judge-1 · local · \d+\.\ds · 12,345 input tokens/.test(await mainText()), { what: 'the footer' });
    assert.equal(JSON.parse(daemon.requests('/v1/verdix', 'POST')[before].body).model, 'vane/judge-1');
    await screenshot('decide-kept-model', ['main header', 'Decide']);
    await screenshot('decide-tokens-in-full', ['main section', 'Answers']);

    daemon.unscript('POST', '/v1/verdix');
    daemon.unscript('GET', '/api/v1/catalog');
    daemon.data.models.models = models;
    await daemon.pushEvent('models_changed', {});
  });

  it('left no error in the page', () => {
    assert.deepEqual(pageProblems, []);
  });
});

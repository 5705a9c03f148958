import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import type React from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CatalogEntry, ModelRecord } from '../../src/data/records';
import { DiskCard } from '../../src/models/DiskCard';
import { MemoryCard } from '../../src/models/MemoryCard';
import { ModelsPage } from '../../src/models/ModelsPage';
import { daemonHost, unreachable, type DaemonHost } from './daemonHost';

const GB = 1024 ** 3;
const rec = (id: string, over: Partial<ModelRecord> = {}): ModelRecord => ({
  id,
  state: 'ready',
  loaded: false,
  default: false,
  pinned: false,
  origin: 'operator',
  size_bytes: 2 * GB,
  ...over,
});
const entry = (id: string, over: Partial<CatalogEntry> = {}): CatalogEntry => ({
  id,
  family: 'qwen',
  params_b: 7,
  quant: 'Q4_K_M',
  size_bytes: 4 * GB,
  installed: false,
  decision: false,
  ...over,
});

let host: DaemonHost;
afterEach(() => {
  cleanup();
  host?.shim.uninstall();
  host?.qc.clear();
  vi.useRealTimers();
});

function setup(models: ModelRecord[], catalog: CatalogEntry[] = [], answers: Record<string, unknown> = {}) {
  host = daemonHost({
    'GET /api/v1/models': { models },
    'GET /api/v1/catalog': { models: catalog },
    ...answers,
  });
  return host.render(<ModelsPage />);
}

const row = async (id: string) => (await screen.findByText(id, { selector: '.font-mono' })).closest('tr') as HTMLElement;
const button = (scope: HTMLElement, name: string) => within(scope).getByRole('button', { name }) as HTMLButtonElement;

describe('installed models', () => {
  it('groups the models by what they do, with the counts in the title', async () => {
    setup([
      rec('dl', { state: 'downloading', received_bytes: GB, size_bytes: 4 * GB, parts_done: 1, parts_total: 3 }),
      rec('q', { state: 'assigned' }),
      rec('a', { loaded: true, loaded_mb: 3000 }),
      rec('b', { loaded: true }),
      rec('gone', { state: 'missing', origin: 'mesh' }),
    ]);
    await row('a');
    const groups = Array.from(document.querySelectorAll('td[colspan="6"]')).map((td) => td.textContent);
    expect(groups).toEqual([
      'LOADED · 2 · 4.0 GB · 2.9 GB in memory — In memory and answering requests.',
      'DOWNLOADING · 1 · 1.0 GB',
      'QUEUED BY THE MESH · 1 — Downloads when the machine is on power and the queue reaches it.',
      'MISSING · 1 — The file is gone from disk.',
    ]);
    expect(await screen.findByText(/^3 installed · 5\.0 GB on disk · 0 loaded$/)).toBeTruthy();
    expect(within(await row('dl')).getByText('1.0 GB / 4.0 GB · 25% · part 2/3')).toBeTruthy();
    expect(within(await row('q')).getByText('2.0 GB needed')).toBeTruthy();
    expect(within(await row('gone')).getByText('Deleted outside the daemon. The mesh will re-fetch it.')).toBeTruthy();
  });

  it.each<[string, ModelRecord, boolean, string[]]>([
    ['the default model', rec('d', { loaded: true, default: true }), false, ['unload', 'pin', 'remove']],
    ['a loaded decision model', rec('j', { loaded: true }), true, ['unload', 'pin', 'remove']],
    ['a loaded chat model', rec('c', { loaded: true, pinned: true }), false, ['make default', 'unload', 'unpin', 'remove']],
    ['a model on disk', rec('k', { path: '/m/k.gguf' }), false, ['load', 'pin', 'Show in file manager', 'remove']],
    ['a mesh model gone missing', rec('mm', { state: 'missing', origin: 'mesh' }), false, ['forget']],
    ['a missing model of yours', rec('mine', { state: 'missing' }), false, ['re-download', 'forget']],
    ['a failed assignment', rec('f', { state: 'assigned', assignment: { state: 'failed', error: 'disk full' } }), false, ['retry']],
    ['a declined assignment', rec('x', { state: 'assigned', assignment: { state: 'declined' } }), false, []],
    ['a download', rec('dl', { state: 'downloading' }), false, ['cancel']],
  ])('offers the actions of %s', async (_name, m, decision, buttons) => {
    setup([m], decision ? [entry(m.id, { decision: true, installed: true })] : []);
    const r = await row(m.id);
    const names = within(r)
      .queryAllByRole('button')
      .map((b) => b.getAttribute('aria-label') ?? b.textContent)
      .filter((n) => n !== null && !n.startsWith('About'));
    expect(names).toEqual(buttons);
    if (m.default) {
      expect(button(r, 'remove').disabled).toBe(true);
      expect(button(r, 'remove').title).toBe("The default model can't be removed");
    }
  });

  it('shows why a ready model was declined and a failed one with its error', async () => {
    setup([
      rec('r', { assignment: { state: 'declined', error: 'over budget' } }),
      rec('f', { state: 'assigned', assignment: { state: 'failed', error: 'checksum' } }),
    ]);
    expect(within(await row('r')).getByText('declined: over budget')).toBeTruthy();
    expect(within(await row('f')).getAllByText('failed')).toHaveLength(1);
    expect(within(await row('f')).getByText('checksum')).toBeTruthy();
  });

  it('draws what a daemon that leaves fields out told, and nothing of what it did not', async () => {
    const odd = { assignment: { state: 'declined', error: { code: 1 } } } as unknown as Partial<ModelRecord>;
    setup(
      [rec('r', odd), rec('f', { ...odd, state: 'assigned', assignment: { state: 'failed', error: 42 } } as unknown as Partial<ModelRecord>)],
      [{ id: 'bare' } as CatalogEntry, { id: 'half', family: 'f', params_b: 'seven', quant: null } as unknown as CatalogEntry],
      { 'GET /api/v1/status': { state: 'serving', hardware: { cpu_model: 'C' } } },
    );
    expect(within(await row('r')).getByText('declined')).toBeTruthy();
    expect(within(await row('f')).getAllByText('failed')).toHaveLength(1);
    expect(await screen.findByText(/^1 installed · 2\.0 GB on disk$/)).toBeTruthy();
    expect(screen.getByText(/^0 loaded\. This daemon doesn't measure/)).toBeTruthy();
    const half = await row('half');
    expect(half.textContent).toMatch(/^half/);
    expect(within(half).getByText('f')).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/undefined|NaN|\[object Object\]/);
  });

  it('sends each action for the model, percent-encoding its id, and refreshes afterwards', async () => {
    const id = 'org/model:q4';
    const enc = '/api/v1/models/org%2Fmodel%3Aq4';
    setup([rec(id, { path: '/m/x.gguf' })], [], { [`POST ${enc}/load`]: {}, [`POST ${enc}/pin`]: {} });
    const r = await row(id);
    const before = host.hits('GET', '/api/v1/catalog').length;
    fireEvent.click(button(r, 'load'));
    await waitFor(() => expect(host.hits('POST', `${enc}/load`)).toHaveLength(1));
    await waitFor(() => expect(host.hits('GET', '/api/v1/catalog').length).toBeGreaterThan(before));
    fireEvent.click(button(r, 'pin'));
    await waitFor(() => expect(host.hits('POST', `${enc}/pin`)).toHaveLength(1));
    expect(host.hits('POST', `${enc}/pin`)[0].body).toBe('{"pinned":true}');
  });

  it('asks before deleting and deletes only on confirmation', async () => {
    setup([rec('mesh-one', { origin: 'mesh', placement_reason: 'demand' })], [], { 'DELETE /api/v1/models/mesh-one': {} });
    const r = await row('mesh-one');
    expect(within(r).getByText('requested by customers')).toBeTruthy();
    fireEvent.click(button(r, 'remove'));
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByText('Delete mesh-one from disk?')).toBeTruthy();
    expect(dialog.textContent).toContain('2.0 GB on disk. The mesh placed this model; it may place it again later.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.click(button(r, 'remove'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete from disk' }));
    await waitFor(() => expect(host.hits('DELETE', '/api/v1/models/mesh-one')).toHaveLength(1));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it.each<[string, string, unknown, string | null]>([
    ['a refusal in the error box', 'POST /api/v1/models/m/unload', { status: 409, body: { error: { message: 'model is busy' } } }, 'model is busy'],
    ['a missing endpoint as the fixed text', 'POST /api/v1/models/m/unload', { status: 404, body: 'not found' }, "This daemon doesn't support that yet — update vaned and restart."],
  ])('shows %s', async (_name, route, reply, text) => {
    setup([rec('m', { loaded: true })], [], { [route]: reply });
    fireEvent.click(button(await row('m'), 'unload'));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
  });

  it('counts a cancel of a finished download as done', async () => {
    setup([rec('d', { state: 'downloading' })], [], {
      'DELETE /api/v1/models/d/download': { status: 409, body: { error: { message: 'No Download In Flight for d' } } },
    });
    fireEvent.click(button(await row('d'), 'cancel'));
    await waitFor(() => expect(host.hits('DELETE', '/api/v1/models/d/download')).toHaveLength(1));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('reports a reveal that fails', async () => {
    setup([rec('k', { path: '/m/k.gguf' })]);
    const r = await row('k');
    host.shim.transport.call = ((call) => (name: string, args: string) =>
      name === 'opener|reveal_item_in_dir' ? Promise.resolve({ ok: false, payload: 'no file manager' }) : call(name, args))(
      host.shim.transport.call.bind(host.shim.transport),
    );
    fireEvent.click(within(r).getByRole('button', { name: 'Show in file manager' }));
    expect((await screen.findByRole('alert')).textContent).toBe("couldn't reveal the file: no file manager");
  });
});

describe('catalogue', () => {
  const catalog = [
    entry('qwen-7b', { display_name: 'Qwen 7B', context_length: 32_768, license: 'apache-2.0', min_ram_mb: 8_000 }),
    entry('gemma-27b', { family: 'gemma', display_name: 'Gemma 27B', min_vram_mb: 20_000, parts_total: 3 }),
    entry('judge', { family: 'judge', decision: true, context_length: 131_072 }),
    entry('have', { installed: true }),
    entry('pulling', { family: 'gemma', state: 'downloading', received_bytes: GB, total_bytes: 2 * GB, parts_done: 0, parts_total: 2 }),
  ];
  const status = {
    state: 'serving',
    version: '0.9.10',
    models_loaded: 0,
    stats: {},
    hardware: { cpu_model: 'c', cpu_cores: 8, ram_mb: 32_768, os: 'linux', arch: 'x86_64', gpus: [] },
  };

  it('lists downloads first, grades the fit and filters by chip and search', async () => {
    setup([], catalog, { 'GET /api/v1/status': status });
    // Without the hardware every entry fits: grade once the status has told it.
    const gemma = await row('gemma-27b');
    await waitFor(() => expect(within(gemma).getByText('too big')).toBeTruthy());
    const qwen = await row('qwen-7b');
    expect(within(qwen).getByText('qwen · 7B · Q4_K_M · 32k ctx · apache-2.0')).toBeTruthy();
    expect(within(qwen).getByText('fits')).toBeTruthy();
    expect(within(gemma).getByText('3 files')).toBeTruthy();
    expect(button(gemma, 'download').title).toBe("Larger than this machine's memory — download anyway at your own risk");
    expect(within(await row('judge')).getByText('judge · 7B · Q4_K_M · 128k ctx')).toBeTruthy();
    expect(within(await row('pulling')).getByText('1.0 GB / 2.0 GB · 50% · part 1/2')).toBeTruthy();
    expect(screen.queryByText('have', { selector: '.font-mono' })).toBeNull();

    const ids = () => Array.from(document.querySelectorAll('tbody td .selectable.font-mono')).map((e) => e.textContent);
    expect(ids()).toEqual(['pulling', 'qwen-7b', 'gemma-27b', 'judge']);
    const chips = screen.getAllByRole('button', { pressed: false }).concat(screen.getAllByRole('button', { pressed: true }));
    expect(chips.map((c) => c.textContent).sort()).toEqual(['All', 'Gemma', 'Judge', 'Qwen']);
    fireEvent.click(screen.getByRole('button', { name: 'Gemma' }));
    expect(ids()).toEqual(['pulling', 'gemma-27b']);
    fireEvent.click(screen.getByRole('button', { name: 'All' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Search models' }), { target: { value: '  QWEN ' } });
    expect(ids()).toEqual(['pulling', 'qwen-7b']);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search models' }), { target: { value: 'nothing' } });
    expect(ids()).toEqual(['pulling']);
  });

  it('downloads and cancels from the catalogue', async () => {
    setup([], catalog, { 'POST /api/v1/models/qwen-7b/download': {}, 'DELETE /api/v1/models/pulling/download': {} });
    fireEvent.click(button(await row('qwen-7b'), 'download'));
    await waitFor(() => expect(host.hits('POST', '/api/v1/models/qwen-7b/download')).toHaveLength(1));
    fireEvent.click(button(await row('pulling'), 'cancel'));
    await waitFor(() => expect(host.hits('DELETE', '/api/v1/models/pulling/download')).toHaveLength(1));
  });

  it.each<[string, CatalogEntry[], string]>([
    ['everything installed', [entry('a', { installed: true })], 'Everything in the catalog is already installed.'],
    ['a filter that matches nothing', [entry('a'), entry('b', { family: 'gemma' })], 'No catalog models match that filter.'],
  ])('says so when nothing is listed: %s', async (_name, list, text) => {
    setup([], list);
    if (list.length > 1) {
      fireEvent.change(await screen.findByRole('textbox', { name: 'Search models' }), { target: { value: 'zzz' } });
    }
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('explains a daemon without a catalogue and keeps the rest of the page', async () => {
    setup([rec('k')], [], { 'GET /api/v1/catalog': { status: 501, body: '' } });
    expect(await screen.findByText('Catalog downloads')).toBeTruthy();
    expect(screen.queryByRole('textbox', { name: 'Search models' })).toBeNull();
    expect(await row('k')).toBeTruthy();
  });

  it('refreshes the catalogue on request, and polls it every 4 s only while a download runs', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setup([rec('d', { state: 'downloading' })], catalog);
    await row('d');
    const count = () => host.hits('GET', '/api/v1/catalog').length;
    const start = count();
    await act(() => vi.advanceTimersByTimeAsync(8_500));
    expect(count() - start).toBeGreaterThanOrEqual(2);

    host.answers.set('GET /api/v1/models', { models: [rec('d')] });
    await act(() => vi.advanceTimersByTimeAsync(4_100));
    const settled = count();
    await act(() => vi.advanceTimersByTimeAsync(12_000));
    expect(count()).toBe(settled);

    fireEvent.click(screen.getByRole('button', { name: 'refresh catalog' }));
    await waitFor(() => expect(host.seen.some((s) => s.url.endsWith('/api/v1/catalog?refresh=true'))).toBe(true));
  });

  it('shows the daemon configuration file in the import guide', async () => {
    setup([]);
    expect(await screen.findByText(/# \/home\/u\/\.corvane\/config\.toml\s+\[models\]\s+default = "file:\/\/\/path\/to\/model\.gguf"/)).toBeTruthy();
  });
});

describe('a refresh that fails after the lists loaded', () => {
  it.each<[string, string, string, string]>([
    ['the installed table', 'GET /api/v1/models', 'models', 'Installed models'],
    ['the catalogue', 'GET /api/v1/catalog', 'catalog', 'Catalog models'],
  ])('keeps %s and shows the error above it until a refresh succeeds', async (_name, path, key, table) => {
    setup([rec('a')], [entry('c1')]);
    await row('a');
    await row('c1');
    const good = host.answers.get(path);
    host.answers.set(path, unreachable);
    await act(() => host.qc.invalidateQueries({ queryKey: [key] }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe('cannot reach the daemon at http://127.0.0.1:7777');
    const shown = screen.getByRole('table', { name: table });
    expect(alert.compareDocumentPosition(shown) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(within(shown).getByText(key === 'models' ? 'a' : 'c1', { selector: '.font-mono' })).toBeTruthy();

    host.answers.set(path, good);
    await act(() => host.qc.invalidateQueries({ queryKey: [key] }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.getByRole('table', { name: table })).toBeTruthy();
  });
});

describe('disk and memory cards', () => {
  const render = (ui: React.ReactElement) => {
    host = daemonHost();
    return host.render(ui);
  };

  it('says what an older daemon does not report', () => {
    render(
      <>
        <DiskCard disk={undefined} os="linux" />
        <MemoryCard
          memory={undefined}
          rows={[rec('a', { loaded: true }), rec('b')]}
          displayFor={() => undefined}
          hw={{ cpu_model: '', cpu_cores: 1, ram_mb: 32_768, os: 'linux', arch: 'x' }}
        />
      </>,
    );
    expect(screen.getByText(/^This daemon doesn't report model-store usage yet/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Open models folder' })).toBeNull();
    expect(screen.getByText(/^1 loaded · 32 GB on this machine\. This daemon doesn't measure model memory yet/)).toBeTruthy();
  });

  it('shows the disk against free space without a budget, tight below 5 GiB free', () => {
    render(<DiskCard disk={{ dir: '/d/models', models_bytes: 10 * GB, partial_bytes: GB, budget_bytes: 0, free_bytes: 4 * GB }} />);
    expect(screen.getByText('used · no budget set')).toBeTruthy();
    expect(screen.getByText('4.0 GB free on the volume').className).toContain('text-warn');
    expect(screen.getByTitle('models 10 GB').getAttribute('style')).toContain('width: 66.6');
    expect(screen.getByText('10 GB models · 1.0 GB partial downloads')).toBeTruthy();
  });

  it('shows a budget and what is left in it', () => {
    render(<DiskCard disk={{ dir: '/d', models_bytes: 20 * GB, partial_bytes: 0, budget_bytes: 100 * GB, free_bytes: 500 * GB }} />);
    expect(screen.getByText('of 100 GB budget')).toBeTruthy();
    expect(screen.getByText('500 GB free on the volume').className).not.toContain('text-warn');
    expect(screen.getByText('20 GB models · 80 GB left in budget')).toBeTruthy();
  });

  it('gives each measured model a shade and the rest to overhead', () => {
    const rows = [
      rec('a', { loaded: true, loaded_mb: 1000, idle_since: new Date(Date.now() - 120_000).toISOString() }),
      rec('b', { loaded: true }),
      ...['c', 'd', 'e', 'f', 'g'].map((id) => rec(id, { loaded: true, loaded_mb: 100 })),
    ];
    render(<MemoryCard memory={{ used_mb: 2000, budget_mb: 0, total_mb: 16_384 }} rows={rows} displayFor={(id) => (id === 'a' ? 'Alpha' : undefined)} />);
    const shades = ['Alpha', 'c', 'd', 'e', 'f', 'g'].map((n) => screen.getByTitle(new RegExp(`^${n} · `)).style.opacity);
    expect(shades).toEqual(['1', '0.8', '0.6', '0.45', '0.3', '1']);
    expect(screen.getByTitle('other 500 MB')).toBeTruthy();
    expect(screen.getByText('runtime overhead / unmeasured')).toBeTruthy();
    expect(screen.getByText('idle 2m')).toBeTruthy();
    expect(screen.getByText('used by loaded models')).toBeTruthy();
  });

  it('turns every model segment to the warning colour over 90 % of the budget', () => {
    render(
      <MemoryCard
        memory={{ used_mb: 9_500, budget_mb: 10_000, total_mb: 16_384 }}
        rows={[rec('a', { loaded: true, loaded_mb: 5_000 }), rec('b', { loaded: true, loaded_mb: 4_500 })]}
        displayFor={() => undefined}
      />,
    );
    expect(['a', 'b'].map((n) => screen.getByTitle(new RegExp(`^${n} · `)).style.background)).toEqual(['var(--warn)', 'var(--warn)']);
    expect(screen.getByText('of 9.8 GB budget')).toBeTruthy();
    expect(screen.queryByText('runtime overhead / unmeasured')).toBeNull();
  });
});

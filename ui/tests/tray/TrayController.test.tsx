import { focusManager, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConnectionProvider } from '../../src/data/connection';
import { loadPrefs, savePrefs } from '../../src/data/prefs';
import { emit } from '../../src/host/event';
import { TrayController } from '../../src/tray/TrayController';
import type { TrayItem, TrayModel } from '../../src/tray/trayModel';
import { dismissedKey } from '../../src/updates/UpdateBanner';
import { decideUpdate } from '../../src/updates/updateDecision';
import type { UpdateInfo } from '../../src/data/records';
import { trayHost, type TrayHost } from './trayHost';

// The decision the page reaches for a daemon update, with no install state and no application update.
const decideUpdateFor = (daemon: UpdateInfo) => ({ decision: decideUpdate({ daemon, app: null, install: null, running: daemon.current }) });

let host: TrayHost;

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const sentModels = () => host.calls('tray_apply').map((a) => a.model as TrayModel);
const lastModel = () => sentModels().at(-1)!;
const texts = (items: TrayItem[]): string[] =>
  items.flatMap((i) => (i.kind === 'item' ? [i.text] : i.kind === 'submenu' ? [i.text, ...texts(i.items)] : []));
const gets = (path: string) => host.requests.filter((r) => r.method === 'GET' && r.path === path).length;

function mount() {
  return render(
    <QueryClientProvider client={host.qc}>
      <ConnectionProvider>
        <TrayController />
      </ConnectionProvider>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse('2026-03-01T12:00:00Z') });
  localStorage.clear();
  host = trayHost();
  host.daemon.status = {
    state: 'serving',
    version: '0.9.10',
    node_id: 'n-1',
    models_loaded: 1,
    inflight: 0,
    memory: { used_mb: 3072, budget_mb: 0, total_mb: 16384 },
  };
  host.daemon.routes['GET /api/v1/models'] = () => ({
    status: 200,
    body: { models: [{ id: 'qwen-s', state: 'ready', loaded: true, default: true }, { id: 'llama-t', state: 'ready', loaded: false, size_bytes: 2 * 1024 ** 3 }] },
  });
  host.daemon.routes['GET /api/v1/catalog'] = () => ({
    status: 200,
    body: { models: [{ id: 'qwen-s', display_name: 'Qwen Small' }] },
  });
  focusManager.setFocused(true);
});
afterEach(() => {
  cleanup();
  host.qc.clear();
  host.shim.uninstall();
  vi.useRealTimers();
  focusManager.setFocused(undefined);
});

describe('TrayController', () => {
  it('sends the node state to the tray and follows a failed poll', async () => {
    mount();
    await advance(1500);
    const model = lastModel();
    expect(model.icon).toBe('serving');
    expect(model.tooltip).toBe('Corvane 0.9.10 · serving · 1 model · 3 GB');
    expect(texts(model.items)).toEqual(
      expect.arrayContaining(['Loaded models (1)', 'Qwen Small · serving · default', 'llama-t · 2.0 GB', 'Pause serving']),
    );

    host.daemon.up = false;
    await advance(2000);
    await advance(1000);
    expect(lastModel()).toMatchObject({ icon: 'attention', tooltip: 'Corvane · daemon not running' });
    host.daemon.up = true;
    await advance(3000);
    expect(lastModel().icon).toBe('serving');
  });

  it('keeps every source of the tray polling while the window is hidden', async () => {
    focusManager.setFocused(false);
    mount();
    await advance(100);
    const start = Object.fromEntries(
      ['status', 'models', 'limits', 'earnings', 'catalog'].map((n) => [n, gets(`/api/v1/${n}`)]),
    );
    await advance(60_000);
    expect({
      status: gets('/api/v1/status') - start.status,
      models: gets('/api/v1/models') - start.models,
      limits: gets('/api/v1/limits') - start.limits,
      earnings: gets('/api/v1/earnings') - start.earnings,
      catalog: gets('/api/v1/catalog') - start.catalog,
    }).toEqual({ status: 30, models: 6, limits: 4, earnings: 2, catalog: 0 });

    // A pause made elsewhere reaches the hidden tray with the next limits poll.
    host.daemon.limits = { ...host.daemon.limits, schedule: [] };
    host.daemon.status = { ...host.daemon.status, state: 'outside-schedule' };
    await advance(16_000);
    expect(texts(lastModel().items)).toContain('Resume serving');
  });

  it('carries out actions from the host and from the page, and stops at unmount', async () => {
    const view = mount();
    await advance(1500);
    host.shim.hostEvent('tray-action', 'pause');
    await advance(100);
    expect(host.puts()).toEqual([expect.objectContaining({ serve_policy: 'scheduled', schedule: [] })]);
    expect(loadPrefs().trayPausedFrom).toEqual({ serve_policy: 'scheduled', schedule: ['22:00-07:00'] });

    await act(() => emit('tray-action', 'resume'));
    await advance(100);
    expect(host.puts()).toHaveLength(2);
    expect(host.daemon.limits.schedule).toEqual(['22:00-07:00']);

    view.unmount();
    host.shim.hostEvent('tray-action', 'pause');
    await advance(100);
    expect(host.puts()).toHaveLength(2);
  });

  it('rebuilds on every tick but sends only what changed', async () => {
    const time = new Date(Date.now() - 50_000).toISOString();
    host.daemon.routes['GET /api/v1/activity'] = () => ({
      status: 200,
      body: { events: [{ time, kind: 'loaded', actor: 'daemon', message: 'qwen-s loaded' }] },
    });
    mount();
    await advance(1500);
    expect(texts(lastModel().items)).toContain('<1m · qwen-s loaded');
    const before = sentModels().length;
    await advance(30_000);
    expect(texts(lastModel().items)).toContain('1m · qwen-s loaded');
    expect(sentModels()).toHaveLength(before + 1);
    await advance(29_000);
    expect(sentModels()).toHaveLength(before + 1);
  });

  it('lists model events with an odd field, and no entry that is not an event', async () => {
    const time = new Date(Date.now() - 5 * 60_000).toISOString();
    host.daemon.routes['GET /api/v1/activity'] = () => ({
      status: 200,
      body: {
        events: [
          { time, kind: 'loaded', actor: 'daemon', message: 'loaded without a model', model: null },
          null,
          { time, kind: 'evicted', actor: 'mesh', message: 'evicted with an odd detail', model: 'm2', detail: 5 },
        ],
      },
    });
    mount();
    await advance(1500);
    const items = texts(lastModel().items);
    expect(items.filter((t) => t.startsWith('5m · '))).toEqual(['5m · loaded without a model', '5m · evicted with an odd detail']);
  });

  it('follows the title mode saved anywhere in the page', async () => {
    mount();
    await advance(1500);
    expect(lastModel().title).toBe('1 model');
    act(() => savePrefs({ ...loadPrefs(), trayTitle: 'memory' }));
    await advance(1000);
    expect(lastModel().title).toBe('3 GB');
  });

  it('offers the update and turns to attention until the offer is dismissed', async () => {
    const update = { available: true, below_minimum: false, current: '0.9.10', latest: '0.9.12', url: '', checked_at: '' };
    host.daemon.status = { ...host.daemon.status, update };
    mount();
    await advance(1500);
    const offer = lastModel();
    expect(offer.icon).toBe('attention');
    const item = offer.items.find((i) => i.kind === 'item' && i.id === 'update-now');
    expect(item).toEqual({ kind: 'item', id: 'update-now', text: 'Update to vaned 0.9.12…', enabled: true });

    const { decision } = decideUpdateFor(update);
    localStorage.setItem(dismissedKey, decision.dismissToken!);
    await advance(30_000);
    expect(lastModel().icon).toBe('serving');
    expect(lastModel().items).toContainEqual(item);
  });
});

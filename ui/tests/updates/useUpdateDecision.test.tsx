import { focusManager, QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FetchFn } from '../../src/data/client';
import { ConnectionProvider } from '../../src/data/connection';
import type { InstallState, UpdateInfo } from '../../src/data/records';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { useUpdateDecision } from '../../src/updates/useUpdateDecision';

const managed: InstallState = {
  bundled_version: '0.9.10',
  installed: { corv: '/c', vaned: '/v', version: '0.9.9', source: 'bundled' },
  plan: 'use-installed',
  install_dir: '/i',
  active_corv: '/c',
};
const below: UpdateInfo = { available: true, below_minimum: true, current: '0.9.10', latest: '0.9.12', minimum: '0.9.11' };
const offer = { rid: 1, current_version: '0.2.22', version: '0.2.23', date: null, notes: '' };

let qc: QueryClient;
let shim: BrowserShim;
let status: () => Response;
let installState: () => unknown;
let appOffer: () => unknown;

const fetchFn: FetchFn = async (url) => {
  if (new URL(url).pathname === '/api/v1/status') return status();
  throw new Error('refused');
};

function wrapper({ children }: { children?: ReactNode }) {
  return (
    <QueryClientProvider client={qc}>
      <ConnectionProvider fetch={fetchFn}>{children}</ConnectionProvider>
    </QueryClientProvider>
  );
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const count = (name: string) => shim.calls.filter((c) => c.name === name).length;

beforeEach(() => {
  vi.useFakeTimers();
  qc = new QueryClient();
  status = () => new Response(JSON.stringify({ state: 'serving', version: '0.9.10', update: below }));
  installState = () => managed;
  appOffer = () => null;
  shim = installBrowserShim({
    commands: {
      node_connection: () => ({ base_url: 'http://127.0.0.1:7777', token: 't', data_dir: '', token_path: '', config_path: '', config_exists: false }),
      daemon_install_state: () => installState(),
      updater_enabled: () => true,
    },
    services: { 'updater|check': () => appOffer() },
  });
  focusManager.setFocused(true);
});
afterEach(() => {
  qc.clear();
  shim.uninstall();
  vi.useRealTimers();
  focusManager.setFocused(undefined);
});

describe('useUpdateDecision', () => {
  it('decides from the status, the install state and the feed', async () => {
    appOffer = () => offer;
    const { result } = renderHook(() => useUpdateDecision(), { wrapper });
    expect(result.current.decision.show).toBe(false);
    await tick(100);
    expect(result.current.facts).toEqual({
      daemon: below,
      app: { current: '0.2.22', latest: '0.2.23' },
      install: managed,
      running: '0.9.10',
    });
    expect(result.current.decision).toMatchObject({ critical: true, route: 'app', appShown: true });
    expect(result.current.app?.update.rid).toBe(1);
    expect(result.current.install).toEqual(managed);
  });

  it('checks the feed every five minutes while only a later app release can help', async () => {
    const { result } = renderHook(() => useUpdateDecision(), { wrapper });
    await tick(100);
    expect(result.current.decision).toMatchObject({ route: 'wait', fastAppCheck: true });
    expect(count('updater|check')).toBe(1);
    await tick(300_000);
    expect(count('updater|check')).toBe(2);

    // Once the daemon is back above the minimum, hourly again.
    status = () => new Response(JSON.stringify({ state: 'serving', version: '0.9.11', update: { ...below, below_minimum: false, current: '0.9.11' } }));
    await tick(2_000);
    expect(result.current.decision.fastAppCheck).toBe(false);
    const before = count('updater|check');
    await tick(600_000);
    expect(count('updater|check')).toBe(before);
  });

  it('keeps both checks running while the window is hidden', async () => {
    renderHook(() => useUpdateDecision(), { wrapper });
    await tick(100);
    act(() => focusManager.setFocused(false));
    const install = count('daemon_install_state');
    const feed = count('updater|check');
    await tick(300_000);
    expect(count('daemon_install_state')).toBeGreaterThanOrEqual(install + 5);
    expect(count('updater|check')).toBeGreaterThan(feed);
  });

  it('reads a failed install query as null and a failed status as no daemon facts', async () => {
    installState = () => {
      throw new Error('probe failed');
    };
    status = () => new Response('down', { status: 500 });
    const { result } = renderHook(() => useUpdateDecision(), { wrapper });
    await tick(100);
    expect(result.current.install).toBeNull();
    expect(result.current.facts.daemon).toBeNull();
    expect(result.current.facts.running).toBeNull();
    expect(result.current.decision.show).toBe(false);
  });
});

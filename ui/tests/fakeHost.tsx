// A page root's surroundings for component tests: the browser shim as the host,
// a scripted daemon behind its HTTP service, and fresh query caches.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { cleanup, render, type RenderResult } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { ConnectionProvider } from '../src/data/connection';
import { installBrowserShim, type BrowserShim, type CommandHandler } from '../src/host/shim';

export const token = 'tok';

/** Daemon answers by path; a value of `unreachable` makes the request fail. */
export type DaemonAnswers = Record<string, unknown>;
export const unreachable = Symbol('unreachable');

export interface FakeHost {
  shim: BrowserShim;
  daemon: DaemonAnswers;
  qc: QueryClient;
  /** Menus the page popped, as the menu service got them. */
  menus(): unknown[][];
  /** Payloads the page emitted as "tray-action". */
  trayActions(): unknown[];
  render(ui: ReactElement): RenderResult;
  /** Unmounts what was rendered while the host is still there (listeners go away through it), then removes the host. */
  dispose(): void;
}

export interface FakeHostOptions {
  daemon?: DaemonAnswers;
  commands?: Record<string, CommandHandler>;
  /** Picks a menu item by its text (a disabled one cannot be picked); dismissed otherwise. */
  pick?: (texts: string[]) => string | null;
}

export function fakeHost(options: FakeHostOptions = {}): FakeHost {
  const daemon: DaemonAnswers = {
    '/api/v1/status': { state: 'serving', version: '0.9.10', inflight: 0, stats: { tokens_per_sec_1m: 0 } },
    '/api/v1/requests': { inflight: [], recent: [] },
    '/api/v1/activity': { events: [] },
    '/api/v1/limits': { serve_policy: 'idle-only', schedule: [] },
    ...options.daemon,
  };
  const shim = installBrowserShim({
    commands: {
      node_connection: () => ({
        base_url: 'http://127.0.0.1:7777',
        token,
        data_dir: '/d',
        token_path: '/d/local_api_token',
        config_path: '/c/config.toml',
        config_exists: true,
      }),
      take_deep_link: () => null,
      ...options.commands,
    },
    fetch: async (input) => {
      const path = new URL(String(input)).pathname;
      const answer = daemon[path];
      if (answer === undefined || answer === unreachable) throw new TypeError('connection refused');
      return new Response(JSON.stringify(answer), { status: 200, headers: { 'Content-Type': 'application/json' } });
    },
    popup: (items) => {
      const entries = items as { id?: string; text?: string; enabled?: boolean }[];
      const text = options.pick?.(entries.map((i) => i.text ?? '-'));
      return entries.find((i) => text != null && i.text === text && i.enabled !== false)?.id ?? null;
    },
  });
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const wrap = (ui: ReactNode) => (
    <QueryClientProvider client={qc}>
      <ConnectionProvider>{ui}</ConnectionProvider>
    </QueryClientProvider>
  );
  return {
    shim,
    daemon,
    qc,
    menus: () => shim.calls.filter((c) => c.name === 'menu|new').map((c) => c.args.items as unknown[]),
    trayActions: () =>
      shim.calls.filter((c) => c.name === 'event|emit' && c.args.event === 'tray-action').map((c) => c.args.payload),
    render: (ui) => render(wrap(ui)),
    dispose: () => {
      cleanup();
      shim.uninstall();
    },
  };
}

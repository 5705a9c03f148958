// The Settings screen's surroundings: the browser shim as the host, with the
// host's answers held in a record the test changes, and a scripted daemon
// behind its HTTP service. The query cache has the library's defaults (retries
// included), so a query of the page that retries shows in the test.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { ConnectionProvider } from '../../src/data/connection';
import type { DaemonService, InstallState, NodeConnection, NodeStatus } from '../../src/data/records';
import { installBrowserShim, type ShimOptions } from '../../src/host/shim';
import { fixedLimits } from '../e2e/settingsData.mjs';

export const baseUrl = 'http://127.0.0.1:7777';
export const configPath = '/home/u/.corvane/config.toml';

/** One answer of the daemon: a JSON body with its status, or a request that fails. */
export type DaemonAnswer = { status: number; body: unknown } | 'unreachable';

export interface PageHostOptions {
  limits?: unknown;
  status?: Partial<NodeStatus> | null;
  autostart?: boolean;
  /** Service commands answered in place of the shim's own (an opener that fails, ...). */
  services?: ShimOptions['services'];
}

export { fixedLimits };

export const sampleStatus = {
  state: 'serving',
  version: '0.9.10',
  inflight: 0,
  stats: { tokens_per_sec_1m: 0 },
  hardware: { os: 'linux', arch: 'x86_64', cpu_model: 'Test CPU', cpu_cores: 8, ram_mb: 32768, gpus: [] },
};

/** The host's side: each command's answer, or a function of its arguments; a thrown error is the call's error text. */
export interface HostAnswers {
  conn: NodeConnection;
  mtime: number | null;
  config: string | Error;
  service: DaemonService | Error;
  install: InstallState | Error;
  startMinimized: boolean | Error;
  setStartMinimized: (minimized: boolean) => void;
  restart: (args: Record<string, unknown>) => unknown;
}

export function pageHost(options: PageHostOptions = {}) {
  const daemon: Record<string, DaemonAnswer> = {
    'GET /api/v1/status': options.status === null ? 'unreachable' : { status: 200, body: { ...sampleStatus, ...options.status } },
    'GET /api/v1/limits': { status: 200, body: options.limits ?? fixedLimits },
    'POST /api/v1/update/check': { status: 200, body: { available: false, current: '0.9.10', latest: '0.9.10' } },
  };
  const host: HostAnswers = {
    conn: {
      base_url: baseUrl,
      token: 'tok',
      data_dir: '/home/u/.corvane/data',
      token_path: '/home/u/.corvane/data/local_api_token',
      config_path: configPath,
      config_exists: true,
    },
    mtime: 1000,
    config: 'data_dir = "/home/u/.corvane/data"\n',
    service: {
      kind: 'systemd-user',
      name: 'vaned.service',
      definition_path: '/home/u/.config/systemd/user/vaned.service',
      log_path: '/home/u/.corvane/data/vaned.log',
    },
    install: {
      bundled_version: '0.9.12',
      installed: { corv: '/home/u/.corvane/bin/corv', vaned: '/home/u/.corvane/bin/vaned', version: '0.9.10', source: 'bundled' },
      plan: 'use-installed',
      install_dir: '/home/u/.corvane/bin',
      active_corv: '/home/u/.corvane/bin/corv',
    },
    startMinimized: false,
    setStartMinimized: () => {},
    restart: () => ({ ok: true, output: '', corv: '/home/u/.corvane/bin/corv', installed: false }),
  };
  const answer = <T,>(value: T | Error): T => {
    if (value instanceof Error) throw value;
    return value;
  };
  const shim = installBrowserShim({
    autostart: options.autostart,
    services: options.services,
    commands: {
      node_connection: () => host.conn,
      daemon_config_mtime: () => host.mtime,
      read_daemon_config: () => answer(host.config),
      daemon_service: () => answer(host.service),
      daemon_install_state: () => answer(host.install),
      get_start_minimized: () => answer(host.startMinimized),
      set_start_minimized: (args) => {
        host.setStartMinimized(args.minimized as boolean);
        return null;
      },
      restart_daemon: (args) => host.restart(args),
      updater_enabled: () => false,
      mcp_clients: () => ({
        corv: '/home/u/.corvane/bin/corv',
        claude_cli: null,
        clients: [
          { id: 'claude-desktop', path: '/home/u/.config/Claude/claude_desktop_config.json' },
          { id: 'cursor', path: '/home/u/.cursor/mcp.json' },
          { id: 'claude-code', path: '/home/u/.claude.json' },
        ],
      }),
    },
    fetch: async (input, init) => {
      const path = new URL(String(input)).pathname;
      const reply = daemon[`${init?.method ?? 'GET'} ${path}`];
      if (reply === undefined || reply === 'unreachable') throw new TypeError('connection refused');
      return new Response(JSON.stringify(reply.body), { status: reply.status, headers: { 'Content-Type': 'application/json' } });
    },
  });
  const qc = new QueryClient();
  const calls = (name: string) => shim.calls.filter((c) => c.name === name).map((c) => c.args);
  const daemonCalls = (method: string, path: string) =>
    shim.calls.filter(
      (c) =>
        c.name === 'http|fetch' &&
        (c.args.clientConfig as { method?: string }).method === method &&
        new URL(String((c.args.clientConfig as { url?: string }).url)).pathname === path,
    ).length;
  const wrap = (ui: ReactElement) => (
    <QueryClientProvider client={qc}>
      <ConnectionProvider>{ui}</ConnectionProvider>
    </QueryClientProvider>
  );
  return { shim, qc, daemon, host, calls, daemonCalls, render: (ui: ReactElement) => render(wrap(ui)), wrap };
}

// Surroundings of a monitoring screen in component tests: the browser shim as
// the host, a daemon scripted per path behind the client's transport (any status,
// a refused or never-answered request), and a fresh query cache.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, type RenderResult } from '@testing-library/react';
import type { ReactElement } from 'react';
import type { FetchFn } from '../../src/data/client';
import { ConnectionProvider } from '../../src/data/connection';
import type { NodeConnection, NodeStatus } from '../../src/data/records';
import { installBrowserShim, type BrowserShim, type CommandHandler } from '../../src/host/shim';

export const token = 'tok';

const replyTag = Symbol('reply');
export const unreachable = Symbol('unreachable');
export const hang = Symbol('hang');

export interface Reply {
  [replyTag]: true;
  status: number;
  body: string;
}

/** An answer with its own status; a body that is not text is sent as JSON. */
export function reply(status: number, body: unknown): Reply {
  return { [replyTag]: true, status, body: typeof body === 'string' ? body : JSON.stringify(body) };
}

export interface DaemonRequest {
  method: string;
  path: string;
  body: unknown;
}

/** A JSON value, a `reply`, `unreachable`, `hang`, or a function of the request giving (or promising) one of those. */
export type Answer = unknown;

export function connection(over: Partial<NodeConnection> = {}): NodeConnection {
  return {
    base_url: 'http://127.0.0.1:7777',
    token,
    data_dir: '/d',
    token_path: '/d/local_api_token',
    config_path: '/c/config.toml',
    config_exists: true,
    ...over,
  };
}

export function sampleStatus(over: Partial<NodeStatus> = {}): NodeStatus {
  return {
    state: 'serving',
    version: '0.9.10',
    node_id: 'node-7f3a',
    uptime_seconds: 7200,
    standalone: false,
    enrolled: true,
    default_model: 'vane/llama-3.1-8b-q4',
    models_loaded: 1,
    inflight: 0,
    temp_celsius: 0,
    on_battery: false,
    stats: { tokens_per_sec_1m: 12.34, requests_per_min: 3, total_requests: 1234, total_tokens: 56_789, earned_microcredits: 0 },
    hardware: { cpu_model: 'Ryzen 9 7950X', cpu_cores: 16, ram_mb: 65_536, os: 'linux', arch: 'amd64', gpus: [] },
    activity: { models: [], operations: [] },
    ...over,
  };
}

export interface ScreenHost {
  shim: BrowserShim;
  daemon: Record<string, Answer>;
  requests: DaemonRequest[];
  qc: QueryClient;
  /** Requests the page made to `path` (and `method`, when given). */
  hits(path: string, method?: string): DaemonRequest[];
  /** Arguments of each call of a host command. */
  commandCalls(name: string): Record<string, unknown>[];
  trayActions(): unknown[];
  /** Menus the page popped: item texts, "-" for a separator, " (disabled)" marked. */
  menus(): string[][];
  /** The text of the menu item the next popup picks, once; null dismisses it. */
  pickNext: string | null;
  render(ui: ReactElement): RenderResult;
}

export interface ScreenHostOptions {
  daemon?: Record<string, Answer>;
  commands?: Record<string, CommandHandler>;
  conn?: NodeConnection;
}

export function screenHost(options: ScreenHostOptions = {}): ScreenHost {
  const daemon: Record<string, Answer> = {
    '/api/v1/status': sampleStatus(),
    '/api/v1/requests': { inflight: [], recent: [] },
    '/api/v1/activity': { events: [] },
    '/api/v1/limits': { serve_policy: 'idle-only', schedule: [] },
    '/api/v1/earnings': { source: 'estimate', est_usd: 0.42, earned_credits: 0.42 },
    '/api/v1/logs': { logs: [] },
    ...options.daemon,
  };
  const requests: DaemonRequest[] = [];
  const shim = installBrowserShim({
    commands: {
      node_connection: () => options.conn ?? connection(),
      take_deep_link: () => null,
      daemon_install_state: () => ({
        bundled_version: null,
        installed: { corv: '/usr/bin/corv', vaned: '/usr/bin/vaned', version: '0.9.10', source: 'path' },
        plan: 'use-installed',
        install_dir: '/home/u/.corvane/bin',
        active_corv: '/usr/bin/corv',
      }),
      ...options.commands,
    },
    popup: (items) => {
      const want = host.pickNext;
      host.pickNext = null;
      const entries = items as { id?: string; text?: string; enabled?: boolean }[];
      return entries.find((i) => want !== null && i.text === want && i.enabled !== false)?.id ?? null;
    },
  });
  const fetchFn: FetchFn = async (input, init) => {
    const url = new URL(input);
    const request = { method: init?.method ?? 'GET', path: url.pathname, body: init?.body ? JSON.parse(init.body) : undefined };
    requests.push(request);
    let answer = daemon[url.pathname];
    if (typeof answer === 'function') answer = await answer(request);
    if (answer === undefined || answer === unreachable) throw new TypeError('connection refused');
    if (answer === hang) return new Promise<Response>(() => {});
    const r = (answer as Reply)[replyTag] ? (answer as Reply) : reply(200, answer);
    return new Response(r.body, { status: r.status });
  };
  const qc = new QueryClient();
  const host: ScreenHost = {
    shim,
    daemon,
    requests,
    qc,
    hits: (path, method) => requests.filter((r) => r.path === path && (!method || r.method === method)),
    commandCalls: (name) => shim.calls.filter((c) => c.name === name).map((c) => c.args),
    trayActions: () =>
      shim.calls.filter((c) => c.name === 'event|emit' && c.args.event === 'tray-action').map((c) => c.args.payload),
    menus: () =>
      shim.calls
        .filter((c) => c.name === 'menu|new')
        .map((c) =>
          (c.args.items as { kind: string; text?: string; enabled?: boolean }[]).map((i) =>
            i.kind === 'separator' ? '-' : `${i.text}${i.enabled === false ? ' (disabled)' : ''}`,
          ),
        ),
    pickNext: null,
    render: (ui) =>
      render(
        <QueryClientProvider client={qc}>
          <ConnectionProvider fetch={fetchFn}>{ui}</ConnectionProvider>
        </QueryClientProvider>,
      ),
  };
  return host;
}

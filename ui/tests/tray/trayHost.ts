// The surroundings of the tray and the wizard in tests: the browser shim as the
// host, recording the calls, and a daemon behind its HTTP service whose answers
// a test changes.
import { QueryClient } from '@tanstack/react-query';
import type { Limits } from '../../src/data/records';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';

export const baseUrl = 'http://127.0.0.1:7777';
export const token = 'tok';

export interface DaemonRequest {
  method: string;
  path: string;
  body: Record<string, unknown> | undefined;
}

export interface Answer {
  status: number;
  body: unknown;
}

/** A route's answer (or a promise of it): status and body, or null for a refused connection. */
export type Route = (body: Record<string, unknown> | undefined) => Answer | null | Promise<Answer | null>;

export const scheduled: Limits = {
  serve_policy: 'scheduled',
  idle_after_seconds: 120,
  yield_grace_seconds: 5,
  serve_on_battery: false,
  max_temp_celsius: 85,
  schedule: ['22:00-07:00'],
  max_disk_mb: 50_000,
};

export const connection = {
  base_url: baseUrl,
  token,
  data_dir: '/d',
  token_path: '/d/local_api_token',
  config_path: '/c/config.toml',
  config_exists: true,
};

export const ok = (body: unknown): Answer => ({ status: 200, body });

type Handler = (args: Record<string, unknown>) => unknown;

export function trayHost(options: { commands?: Record<string, Handler>; services?: Record<string, Handler> } = {}) {
  const requests: DaemonRequest[] = [];
  const daemon = {
    up: true,
    status: { state: 'serving', version: '0.9.10', node_id: 'n-1', models_loaded: 1, inflight: 0 } as Record<string, unknown>,
    limits: { ...scheduled } as Record<string, unknown>,
    routes: {} as Record<string, Route>,
  };
  const defaults: Record<string, Route> = {
    'GET /api/v1/status': () => ok(daemon.status),
    'GET /api/v1/limits': () => ok(daemon.limits),
    'PUT /api/v1/limits': (body) => {
      daemon.limits = { ...daemon.limits, ...body };
      return ok(daemon.limits);
    },
    'GET /api/v1/models': () => ok({ models: [] }),
    'GET /api/v1/catalog': () => ok({ models: [] }),
    'GET /api/v1/earnings': () => ok({ source: 'estimate', est_usd: 0, earned_credits: 0 }),
    'GET /api/v1/activity': () => ok({ events: [] }),
    'GET /api/v1/requests': () => ok({ inflight: [], recent: [] }),
    'POST /api/v1/update/check': () => ok({ available: false, below_minimum: false, current: '0.9.10', latest: '0.9.10' }),
  };
  const shim: BrowserShim = installBrowserShim({
    commands: {
      node_connection: () => connection,
      tray_apply: () => null,
      show_window: () => null,
      updater_enabled: () => false,
      daemon_install_state: () => null,
      ...options.commands,
    },
    services: options.services,
    fetch: async (input, init) => {
      const url = new URL(String(input));
      const method = init?.method ?? 'GET';
      const raw = init?.body ? new TextDecoder().decode(init.body as Uint8Array) : '';
      const body = raw ? (JSON.parse(raw) as Record<string, unknown>) : undefined;
      requests.push({ method, path: url.pathname, body });
      const key = `${method} ${url.pathname}`;
      const route = daemon.routes[key] ?? defaults[key] ?? (() => ok(null));
      const answer = daemon.up ? await route(body) : null;
      if (!answer) throw new TypeError('connection refused');
      return new Response(JSON.stringify(answer.body), {
        status: answer.status,
        headers: { 'Content-Type': 'application/json' },
      });
    },
  });
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return {
    shim,
    qc,
    daemon,
    requests,
    /** The bodies of every PUT of the limits, in order. */
    puts: () => requests.filter((r) => r.method === 'PUT' && r.path === '/api/v1/limits').map((r) => r.body),
    /** The notifications shown, as [title, body]. */
    notices: () =>
      shim.calls
        .filter((c) => c.name === 'notification|notify')
        .map((c) => {
          const o = c.args.options as { title: string; body?: string };
          return [o.title, o.body ?? ''];
        }),
    calls: (name: string) => shim.calls.filter((c) => c.name === name).map((c) => c.args),
  };
}

export type TrayHost = ReturnType<typeof trayHost>;

// The Chat screen's surroundings for component tests: the browser shim with a
// real SQLite database (sql.js, the real migrations), a scripted daemon behind
// its HTTP service, completions the test streams piece by piece, and a fresh
// query cache.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, type RenderResult } from '@testing-library/react';
import initSqlJs, { type SqlJsStatic } from 'sql.js';
import type { ReactElement } from 'react';
import { ConnectionProvider } from '../../src/data/connection';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { resetChatDb } from '../../src/chat/store';

let SQL: Promise<SqlJsStatic> | null = null;

export interface Completion {
  body: Record<string, unknown>;
  headers: Record<string, string>;
  write(text: string): void;
  end(): void;
  aborted: boolean;
}

/** Daemon answers by "METHOD /path" or "/path": a value, or a function of the request body. */
export type Answers = Record<string, unknown | ((body: unknown) => unknown)>;

export const delta = (d: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  `data: ${JSON.stringify({ choices: [{ delta: d, finish_reason: null }], ...extra })}\n`;

export const model = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  state: 'ready',
  loaded: true,
  default: false,
  pinned: false,
  origin: 'user',
  ...over,
});

export interface ChatHost {
  shim: BrowserShim;
  qc: QueryClient;
  daemon: Answers;
  completions: Completion[];
  /** The n-th completions request, once it was made. */
  completion(n: number): Promise<Completion>;
  /** The next completions request answers with this status and body instead of a stream. */
  failNext(status: number, body: string): void;
  requests(method: string, path: string): unknown[];
  render(ui: ReactElement): RenderResult;
}

export async function chatHost(answers: Answers = {}): Promise<ChatHost> {
  SQL ??= initSqlJs();
  resetChatDb();
  const daemon: Answers = {
    '/api/v1/status': { state: 'serving', version: '0.9.10', default_model: 'm1', inflight: 0, stats: { tokens_per_sec_1m: 0 } },
    '/api/v1/models': { models: [model('m1')] },
    '/api/v1/catalog': { models: [] },
    '/api/v1/requests': { inflight: [], recent: [] },
    '/api/v1/activity': { events: [] },
    '/api/v1/limits': { serve_policy: 'idle-only', idle_after_seconds: 300, yield_grace_seconds: 2, serve_on_battery: false, max_temp_celsius: 90, schedule: [], max_ram_mb: 8000, settings: [] },
    ...answers,
  };
  const completions: Completion[] = [];
  const waiters: (() => void)[] = [];
  const failures: { status: number; body: string }[] = [];
  const log: { method: string; path: string; body: unknown }[] = [];
  const enc = new TextEncoder();

  const shim = installBrowserShim({
    sql: await SQL,
    commands: {
      node_connection: () => ({
        base_url: 'http://127.0.0.1:7777',
        token: 'tok',
        data_dir: '/d',
        token_path: '/d/local_api_token',
        config_path: '/c/config.toml',
        config_exists: true,
      }),
    },
    fetch: async (input, init) => {
      const url = new URL(String(input));
      const method = init?.method ?? 'GET';
      const text = init?.body ? new TextDecoder().decode(init.body as Uint8Array) : '';
      const body = text ? JSON.parse(text) : null;
      log.push({ method, path: url.pathname, body });
      if (url.pathname === '/v1/chat/completions') {
        const failure = failures.shift();
        if (failure) return new Response(failure.body, { status: failure.status });
        let ctl!: ReadableStreamDefaultController<Uint8Array>;
        const stream = new ReadableStream<Uint8Array>({ start: (c) => void (ctl = c) });
        const c: Completion = {
          body,
          headers: Object.fromEntries(Array.from(new Headers(init?.headers).entries(), ([k, v]) => [k.toLowerCase(), v])),
          write: (t) => ctl.enqueue(enc.encode(t)),
          end: () => ctl.close(),
          aborted: false,
        };
        init?.signal?.addEventListener('abort', () => (c.aborted = true));
        completions.push(c);
        waiters.splice(0).forEach((w) => w());
        return new Response(stream, { status: 200, headers: { 'content-type': 'text/event-stream' } });
      }
      const answer = daemon[`${method} ${url.pathname}`] ?? daemon[url.pathname];
      if (answer === undefined) return new Response('404 page not found', { status: 404 });
      const value = typeof answer === 'function' ? (answer as (b: unknown) => unknown)(body) : answer;
      if (value instanceof Response) return value;
      return new Response(JSON.stringify(value), { status: 200, headers: { 'content-type': 'application/json' } });
    },
  });
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return {
    shim,
    qc,
    daemon,
    completions,
    async completion(n) {
      while (completions.length <= n) await new Promise<void>((r) => waiters.push(r));
      return completions[n];
    },
    failNext: (status, body) => failures.push({ status, body }),
    requests: (method, path) => log.filter((r) => r.method === method && r.path === path).map((r) => r.body),
    render: (ui) =>
      render(
        <QueryClientProvider client={qc}>
          <ConnectionProvider>{ui}</ConnectionProvider>
        </QueryClientProvider>,
      ),
  };
}

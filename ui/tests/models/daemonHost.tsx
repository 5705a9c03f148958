// Screens of the Models folder rendered against the browser shim as the host,
// with a scripted daemon (and mesh) behind its HTTP service.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, type RenderResult } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { ConnectionProvider } from '../../src/data/connection';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';

export const base = 'http://127.0.0.1:7777';
export const token = 'tok';

export interface Seen {
  method: string;
  /** The path as sent, percent-encoding kept. */
  path: string;
  url: string;
  headers: Record<string, string>;
  body: string;
}

/** An answer: a JSON value (status 200), a full answer, or a function of the request. */
export type Answer = unknown | { status: number; body?: unknown } | ((req: Seen) => Reply | Promise<Reply>);
export type Reply = { status: number; body?: unknown };

export const unreachable = Symbol('unreachable');

export interface DaemonHost {
  shim: BrowserShim;
  qc: QueryClient;
  /** Answers by "METHOD /path" or "/path" (any method); change them at any time. */
  answers: Map<string, Answer>;
  seen: Seen[];
  hits(method: string, path: string): Seen[];
  render(ui: ReactElement): RenderResult;
  wrap(ui: ReactNode): ReactElement;
}

const isReply = (v: unknown): v is Reply =>
  typeof v === 'object' && v !== null && typeof (v as Reply).status === 'number' && Object.keys(v).every((k) => k === 'status' || k === 'body');

export interface DaemonHostOptions {
  /** The host answers node_connection only once this settles. */
  connectionAfter?: Promise<unknown>;
}

export function daemonHost(answers: Record<string, Answer> = {}, options: DaemonHostOptions = {}): DaemonHost {
  const table = new Map<string, Answer>(
    Object.entries({
      'GET /api/v1/status': { state: 'serving', version: '0.9.10', models_loaded: 0, inflight: 0, stats: {} },
      'GET /api/v1/models': { models: [] },
      'GET /api/v1/catalog': { models: [] },
      ...answers,
    }),
  );
  const seen: Seen[] = [];
  const shim = installBrowserShim({
    commands: {
      node_connection: async () => {
        await options.connectionAfter;
        return {
          base_url: base,
          token,
          data_dir: '/d',
          token_path: '/d/local_api_token',
          config_path: '/home/u/.corvane/config.toml',
          config_exists: true,
        };
      },
    },
    fetch: async (input, init) => {
      const url = String(input);
      const u = new URL(url);
      const path = url.slice(url.indexOf(u.host) + u.host.length).split('?')[0];
      const headers: Record<string, string> = {};
      new Headers(init?.headers).forEach((v, k) => (headers[k.toLowerCase()] = v));
      const body = typeof init?.body === 'string' ? init.body : init?.body ? new TextDecoder().decode(init.body as ArrayBuffer) : '';
      const req: Seen = { method: init?.method ?? 'GET', path, url, headers, body };
      seen.push(req);
      let answer = table.get(`${req.method} ${path}`) ?? table.get(path);
      if (answer === undefined || answer === unreachable) throw new TypeError('connection refused');
      if (typeof answer === 'function') answer = await answer(req);
      const reply = isReply(answer) ? answer : { status: 200, body: answer };
      const text = reply.body === undefined ? '' : typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
      if (init?.signal?.aborted) throw new DOMException('aborted', 'AbortError');
      return new Response(text, { status: reply.status, headers: { 'Content-Type': 'application/json' } });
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
    qc,
    answers: table,
    seen,
    hits: (method, path) => seen.filter((s) => s.method === method && s.path === path),
    render: (ui) => render(wrap(ui)),
    wrap,
  };
}

// The settings forms' surroundings: the browser shim as the host, a scripted
// daemon behind its HTTP service that answers and records limits requests, and
// holders that hand the forms their data the way the Settings page does.
import { QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import { useState, type ReactElement } from 'react';
import { useConn, ConnectionProvider } from '../../src/data/connection';
import { limitsQuery } from '../../src/data/queries';
import type { Limits, NodeStatus } from '../../src/data/records';
import { installBrowserShim } from '../../src/host/shim';
import { LegacyForm } from '../../src/settings/LegacyForm';
import { SettingsForm, type RestartHandle } from '../../src/settings/SettingsForm';
import { parseSettings } from '../../src/settings/schema';

export const baseUrl = 'http://127.0.0.1:7777';

export interface DaemonRequest {
  method: string;
  path: string;
  body: unknown;
}

export interface Answer {
  status: number;
  body: unknown;
}

export interface FormHostOptions {
  limits: unknown;
  status?: Partial<NodeStatus>;
  /** The answer to a PUT of the limits; by default the body laid over the limits. */
  put?: (body: Record<string, unknown>) => Answer | Promise<Answer>;
}

const json = (a: Answer) =>
  new Response(JSON.stringify(a.body), { status: a.status, headers: { 'Content-Type': 'application/json' } });

export function formHost(options: FormHostOptions) {
  const requests: DaemonRequest[] = [];
  const daemon = { limits: options.limits };
  const status = { state: 'serving', version: '0.9.10', inflight: 0, stats: { tokens_per_sec_1m: 0 }, ...options.status };
  const shim = installBrowserShim({
    commands: {
      node_connection: () => ({
        base_url: baseUrl,
        token: 'tok',
        data_dir: '/d',
        token_path: '/d/local_api_token',
        config_path: '/c/config.toml',
        config_exists: true,
      }),
    },
    fetch: async (input, init) => {
      const path = new URL(String(input)).pathname;
      const method = init?.method ?? 'GET';
      const raw = init?.body ? new TextDecoder().decode(init.body as Uint8Array) : '';
      const body = raw ? (JSON.parse(raw) as Record<string, unknown>) : undefined;
      requests.push({ method, path, body });
      if (path === '/api/v1/status') return json({ status: 200, body: status });
      if (path === '/api/v1/limits' && method === 'GET') return json({ status: 200, body: daemon.limits });
      if (path === '/api/v1/limits' && method === 'PUT') {
        const answer = options.put
          ? await options.put(body!)
          : { status: 200, body: { ...(daemon.limits as object), ...body } };
        if (answer.status === 200) daemon.limits = answer.body;
        return json(answer);
      }
      throw new TypeError('connection refused');
    },
  });
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const puts = () => requests.filter((r) => r.method === 'PUT').map((r) => r.body as Record<string, unknown>);
  const cachedLimits = () => qc.getQueryData(['limits', baseUrl]) as Limits | undefined;
  const renderIn = (ui: ReactElement) =>
    render(
      <QueryClientProvider client={qc}>
        <ConnectionProvider>{ui}</ConnectionProvider>
      </QueryClientProvider>,
    );
  return { shim, qc, daemon, requests, puts, cachedLimits, render: renderIn };
}

export const idleRestart: RestartHandle = { run: () => {}, pending: false, error: null };

/** What the Settings page does for the schema form: re-parse the cached limits on every change. */
export function SchemaHolder({ restart = idleRestart, status }: { restart?: RestartHandle; status?: NodeStatus | null }) {
  const { api } = useConn();
  const limits = useQuery(limitsQuery(api));
  const settings = parseSettings(limits.data);
  if (!settings) return <div>no schema</div>;
  return (
    <SettingsForm
      settings={settings}
      status={status}
      restart={restart}
      configPath="/c/config.toml"
      configExists={false}
      onOpenConfig={() => {}}
    />
  );
}

/** What the Settings page does for the fixed form: a working copy set from the first answer. */
export function LegacyHolder({ status, onSaveError }: { status?: NodeStatus | null; onSaveError?: (e: unknown) => void }) {
  const { api } = useConn();
  const limits = useQuery(limitsQuery(api));
  const [form, setForm] = useState<Limits | null>(null);
  if (form === null && limits.data) setForm(limits.data);
  if (!form) return <div>loading</div>;
  return <LegacyForm form={form} setForm={setForm} status={status} reported={limits.data} onSaveError={onSaveError} />;
}

// The daemon log or the live requests table, alone in a window, over an in-page
// daemon. ?view=log: 1,000 log lines of mixed levels and long attributes, and
// window.__bench.refresh() adds 50 and refreshes the view. ?view=requests: 200
// requests running and 200 finished, their clock ticking every second.
// window.__bench.prepare() adds 50 lines to the log; refresh() shows them.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import type { FetchFn } from '../../../ui/src/data/client';
import { ConnectionProvider } from '../../../ui/src/data/connection';
import { logsKey } from '../../../ui/src/data/keys';
import type { FinishedRequest, InflightRequest, LogLine } from '../../../ui/src/data/records';
import '../../../ui/src/index.css';
import { DaemonLog } from '../../../ui/src/monitor/DaemonLog';
import { LiveRequests } from '../../../ui/src/monitor/LiveRequests';

declare global {
  interface Window {
    __bench: { prepare(): void; refresh(): Promise<number> };
  }
}

const base = 'http://127.0.0.1:7777';
const params = new URLSearchParams(location.search);
const view = params.get('view') ?? 'log';
const running = Number(params.get('running') ?? 200);

// A fixed pseudo-random sequence, so every run logs the same lines.
let seed = 7;
const rand = () => ((seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31) / 2 ** 31);
const pick = <T,>(list: readonly T[]) => list[Math.floor(rand() * list.length)];

const levels = ['info', 'info', 'info', 'info', 'info', 'info', 'INFO', 'debug', 'debug', 'warn', 'WARNING', 'error'];
const words = ['request', 'served', 'model', 'vane/llama-3.1-8b-q4', 'mesh', 'placement', 'download', 'part', 'evicted', 'heartbeat', 'coordinator', 'latency'];
let lineNo = 0;
function logLine(): LogLine {
  const n = lineNo++;
  const message = Array.from({ length: 3 + Math.floor(rand() * 12) }, () => pick(words)).join(' ') + ` #${n}`;
  const attrs = Array.from({ length: 4 + Math.floor(rand() * 20) }, (_, i) => `k${i}=${pick(words)}-${Math.floor(rand() * 1e6)}`).join(' ');
  return { time: new Date(Date.UTC(2026, 2, 1, 12, 0, 0) + n * 37).toISOString(), level: pick(levels), message, attrs };
}
const log: LogLine[] = Array.from({ length: 1000 }, logLine);

const now = Date.now();
const models = ['vane/llama-3.1-8b-q4', 'vane/qwen-2.5-14b-q4', 'vane/mistral-7b-q5'];
const origins = ['local', 'mesh', 'challenge'] as const;
const inflight: InflightRequest[] = Array.from({ length: running }, (_, i) => ({
  id: `run-${i}`,
  model: models[i % 3],
  started_at: new Date(now - i * 1500).toISOString(),
  kind: 'chat',
  origin: origins[i % 3],
  elapsed_ms: i * 1500,
  tokens: i * 7,
}));
const recent: FinishedRequest[] = Array.from({ length: 200 }, (_, i) => ({
  id: `done-${i}`,
  model: models[i % 3],
  started_at: new Date(now - 600_000 - i * 4000).toISOString(),
  kind: i % 5 ? 'chat' : 'embedding',
  origin: origins[i % 3],
  duration_ms: 400 + i * 13,
  prompt_tokens: 100 + i,
  completion_tokens: 300 + i,
  outcome: i % 17 ? 'ok' : 'error',
}));

// The log's answer is written when lines are added, so a refresh measures the page and not this stand-in.
let logBody = new Uint8Array();
const writeLogBody = () => (logBody = new TextEncoder().encode(JSON.stringify({ logs: log.slice(-1000) })));
writeLogBody();

// Fixed answers, written once: the polls of the page cost the page, not this stand-in.
const answers: Record<string, () => unknown> = {
  '/api/v1/status': () => ({
    state: 'serving',
    version: '0.9.10',
    node_id: 'node-bench',
    inflight: inflight.length,
    stats: { tokens_per_sec_1m: 40 },
    activity: {
      models: models.map((model) => ({ model, inflight: inflight.filter((r) => r.model === model).length })),
      operations: [],
    },
  }),
  '/api/v1/requests': () => ({ inflight, recent }),
  '/api/v1/activity': () => ({ events: [] }),
};

const bodies = new Map(Object.entries(answers).map(([path, answer]) => [path, new TextEncoder().encode(JSON.stringify(answer()))]));

const fetchFn: FetchFn = async (url) => {
  const path = new URL(url).pathname;
  const body = path === '/api/v1/logs' ? logBody : bodies.get(path);
  return body ? new Response(body, { status: 200 }) : new Response('404 page not found', { status: 404 });
};

// The running dots step on the clock's beat; held at rest, a beat changes only the times.
if (view === 'requests' && params.has('still')) {
  const style = document.createElement('style');
  style.textContent = 'tbody .rounded-full.bg-accent { opacity: 1 !important; }';
  document.head.append(style);
}

const invoke = async <T,>(cmd: string): Promise<T> => {
  if (cmd !== 'node_connection') throw new Error(`command ${cmd} not found`);
  return {
    base_url: base,
    token: 'bench',
    data_dir: '/d',
    token_path: '/d/local_api_token',
    config_path: '/c/config.toml',
    config_exists: true,
  } as T;
};

const qc = new QueryClient();

window.__bench = {
  // The daemon's side: 50 more lines, in a task of its own before the refresh is timed.
  prepare() {
    for (let i = 0; i < 50; i++) log.push(logLine());
    log.splice(0, log.length - 1000);
    writeLogBody();
  },
  async refresh() {
    const want = log[log.length - 1].message;
    const start = performance.now();
    performance.mark('refresh-start');
    await qc.refetchQueries({ queryKey: logsKey(base) });
    // Until the new last line is on the page, then until the frame that shows it is drawn.
    const box = document.querySelector('[data-testid="daemon-log"]');
    while (!box?.lastElementChild?.textContent?.includes(want)) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    performance.mark('refresh-end');
    const took = performance.now() - start;
    // Following: the newest line must be in view once the frame is drawn.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const el = box as HTMLElement;
    const last = el.lastElementChild!.getBoundingClientRect();
    if (last.bottom > el.getBoundingClientRect().bottom + 1) throw new Error('the newest line is out of view');
    return took;
  },
};

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={qc}>
    <ConnectionProvider invoke={invoke} fetch={fetchFn}>
      <div className="flex h-full flex-col p-6">{view === 'log' ? <DaemonLog /> : <LiveRequests />}</div>
    </ConnectionProvider>
  </QueryClientProvider>,
);

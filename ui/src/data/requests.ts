// The request history (in flight and recently finished), its merges for the
// event stream, and the one-line summary of what the node is doing.
import type { Tone } from './texts';
import {
  isFinishedRequest,
  isInflightRequest,
  isPlainObject,
  type FinishedRequest,
  type InflightRequest,
  type NodeActivity,
  type Operation,
} from './records';

export const requestHistoryCap = 200;

export interface RequestHistory {
  inflight: InflightRequest[];
  recent: FinishedRequest[];
}

export const emptyHistory: RequestHistory = Object.freeze({
  inflight: [],
  recent: [],
}) as RequestHistory;

export function normalizeRequests(body: unknown): RequestHistory {
  if (!isPlainObject(body)) return { inflight: [], recent: [] };
  const inflight = Array.isArray(body.inflight) ? body.inflight.filter(isInflightRequest) : [];
  const recent = Array.isArray(body.recent)
    ? body.recent.filter(isFinishedRequest).slice(0, requestHistoryCap)
    : [];
  return { inflight, recent };
}

const hasId = (list: { id: string }[], id: string) => list.some((r) => r.id === id);

export function addStartedRequest(history: RequestHistory, request: InflightRequest): RequestHistory {
  if (hasId(history.inflight, request.id) || hasId(history.recent, request.id)) return history;
  return { inflight: [...history.inflight, request], recent: history.recent };
}

export function addFinishedRequest(history: RequestHistory, request: FinishedRequest): RequestHistory {
  const inflight = hasId(history.inflight, request.id)
    ? history.inflight.filter((r) => r.id !== request.id)
    : history.inflight;
  if (hasId(history.recent, request.id)) {
    return inflight === history.inflight ? history : { inflight, recent: history.recent };
  }
  const recent = [request, ...history.recent.slice(0, requestHistoryCap - 1)];
  return { inflight, recent };
}

export function activityOf(status: unknown): NodeActivity | undefined {
  if (!isPlainObject(status)) return undefined;
  const a = status.activity;
  if (!isPlainObject(a) || !Array.isArray(a.models) || !Array.isArray(a.operations)) return undefined;
  return a as unknown as NodeActivity;
}

const positiveCount = (v: unknown) => (typeof v === 'number' && v > 0 ? v : 0);

export function inflightTotal(activity: NodeActivity): number {
  return activity.models.reduce((sum, m) => sum + positiveCount(m?.inflight), 0);
}

export function requestsOutOfStep(activity: NodeActivity | undefined, history: RequestHistory): boolean {
  if (!activity) return false;
  return inflightTotal(activity) !== history.inflight.length;
}

// Texts and formats of requests.

const kindNouns: Record<string, [string, string]> = {
  chat: ['chat', 'chats'],
  completion: ['completion', 'completions'],
  embedding: ['embedding', 'embeddings'],
  decision: ['decision', 'decisions'],
};

export function kindNoun(kind: string | undefined, count = 1): string {
  const [one, many] = (kind !== undefined && kindNouns[kind]) || ['request', 'requests'];
  return count === 1 ? one : many;
}

export function originLabel(origin: string): string {
  switch (origin) {
    case 'local':
      return 'this machine';
    case 'mesh':
      return 'the mesh';
    case 'challenge':
      return 'mesh verification check';
    case '':
      return 'unknown';
    default:
      return origin;
  }
}

export function outcomeBadge(outcome: string): { label: string; tone: Tone } {
  switch (outcome) {
    case 'ok':
      return { label: 'ok', tone: 'good' };
    case 'cancelled':
      return { label: 'cancelled', tone: 'dim' };
    case 'invalid_input':
      return { label: 'input rejected', tone: 'warn' };
    case 'error':
      return { label: 'error', tone: 'bad' };
    default:
      return { label: outcome || 'unknown', tone: 'dim' };
  }
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000)) || 0;
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${two(s % 60)}s`;
  return `${Math.floor(m / 60)}h ${two(m % 60)}m`;
}

export function formatDuration(ms: number): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '—';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 10_000) return `${(ms / 1000).toFixed(1)}s`;
  return formatElapsed(ms);
}

export function elapsedSince(start: string, now: number): number {
  const t = Date.parse(start);
  if (Number.isNaN(t)) return 0;
  return Math.max(0, now - t);
}

export function downloadPercent(op: Pick<Operation, 'received_bytes' | 'total_bytes'>): string {
  const total = op.total_bytes;
  if (typeof total !== 'number' || !(total > 0)) return '';
  const received = typeof op.received_bytes === 'number' ? op.received_bytes : 0;
  return `${Math.min(100, Math.floor((received / total) * 100))}%`;
}

export function tokenCell(r: Pick<FinishedRequest, 'prompt_tokens' | 'completion_tokens'>): string {
  if (r.prompt_tokens === 0 && r.completion_tokens === 0) return '—';
  return `${r.prompt_tokens} in · ${r.completion_tokens} out`;
}

// What the node is doing.

export interface DoingSummary {
  busy: boolean;
  what: 'requests' | 'operation' | 'idle';
  text: string;
  detail: string[];
}

interface RequestGroup {
  model: string;
  n: number;
  byKind: Map<string, number>;
  origins: Set<string>;
  oldest: number | undefined;
  only: InflightRequest | undefined;
}

function groupRequests(activity: NodeActivity, inflight: InflightRequest[]): RequestGroup[] {
  const groups = new Map<string, RequestGroup>();
  for (const r of inflight) {
    let g = groups.get(r.model);
    if (!g) {
      g = { model: r.model, n: 0, byKind: new Map(), origins: new Set(), oldest: undefined, only: undefined };
      groups.set(r.model, g);
    }
    g.n += 1;
    g.byKind.set(r.kind, (g.byKind.get(r.kind) ?? 0) + 1);
    g.origins.add(r.origin);
    const t = Date.parse(r.started_at);
    if (!Number.isNaN(t) && (g.oldest === undefined || t < g.oldest)) g.oldest = t;
    g.only = g.n === 1 ? r : undefined;
  }
  for (const m of activity.models) {
    if (!(positiveCount(m?.inflight) > 0)) continue;
    // A count whose model the daemon left out is kept, under no name.
    const model = m.model ?? '';
    if (groups.has(model)) continue;
    const byKind = new Map<string, number>();
    for (const [kind, count] of Object.entries(m.inflight_by_kind ?? {})) {
      if (positiveCount(count) > 0) byKind.set(kind, count);
    }
    groups.set(model, { model, n: m.inflight, byKind, origins: new Set(), oldest: undefined, only: undefined });
  }
  return [...groups.values()].sort((a, b) => {
    if (a.n !== b.n) return b.n - a.n;
    if (a.oldest !== b.oldest) {
      if (a.oldest === undefined) return 1;
      if (b.oldest === undefined) return -1;
      return a.oldest - b.oldest;
    }
    return a.model.localeCompare(b.model);
  });
}

const originOrder: [string, string][] = [
  ['local', 'this machine'],
  ['mesh', 'the mesh'],
  ['challenge', 'verification'],
];

/** "<model>: " before a line, or nothing for a model without a name. */
const modelPrefix = (model: string) => (model === '' ? '' : `${model}: `);

function groupLine(g: RequestGroup, now: number | undefined): string {
  const elapsed = now !== undefined && g.only ? `, ${formatElapsed(elapsedSince(g.only.started_at, now))}` : '';
  const origins = [...g.origins];
  if (origins.length === 1 && origins[0] === 'challenge') {
    const what = g.n === 1 ? 'mesh verification check' : `${g.n} mesh verification checks`;
    return `${modelPrefix(g.model)}${what}${elapsed}`;
  }
  const kinds = [...g.byKind.keys()];
  const noun = kindNoun(kinds.length === 1 ? kinds[0] : undefined, g.n);
  const work = g.n === 1 ? noun : `${g.n} ${noun}`;
  let whom = '';
  if (origins.length === 1 && origins[0] === 'local') whom = ' from this machine';
  else if (origins.length === 1 && origins[0] === 'mesh') whom = ' for the mesh';
  else if (origins.length >= 2) {
    whom = ` for ${originOrder
      .filter(([o]) => g.origins.has(o))
      .map(([, name]) => name)
      .join(' and ')}`;
  }
  return `${modelPrefix(g.model)}${work}${whom}${elapsed}`;
}

function operationLine(op: Operation): string {
  const model = op.model ? ` ${op.model}` : '';
  if (op.op === 'downloading') {
    const pct = downloadPercent(op);
    return `downloading${model}${pct ? ` ${pct}` : '…'}`;
  }
  return `loading${model}…`;
}

export function summarizeDoing(
  activity: NodeActivity | undefined | null,
  options: { inflight?: InflightRequest[]; now?: number } = {},
): DoingSummary | null {
  if (!activity || !Array.isArray(activity.models) || !Array.isArray(activity.operations)) return null;
  const groups = groupRequests(activity, options.inflight ?? []);
  const lines = [
    ...groups.map((g) => groupLine(g, options.now)),
    ...activity.operations.map(operationLine),
  ];
  if (lines.length === 0) return { busy: false, what: 'idle', text: 'nothing running', detail: [] };
  const more = lines.length - 1;
  return {
    busy: true,
    what: groups.length > 0 ? 'requests' : 'operation',
    text: more > 0 ? `${lines[0]} +${more} more` : lines[0],
    detail: lines,
  };
}

import { describe, expect, it } from 'vitest';
import { readStatus, type FinishedRequest, type InflightRequest, type NodeActivity } from '../../src/data/records';
import {
  addFinishedRequest,
  addStartedRequest,
  downloadPercent,
  emptyHistory,
  formatDuration,
  formatElapsed,
  normalizeRequests,
  originLabel,
  outcomeBadge,
  requestsOutOfStep,
  summarizeDoing,
  tokenCell,
  kindNoun,
} from '../../src/data/requests';

const T0 = Date.parse('2026-03-01T12:00:00Z');
const at = (offsetS: number) => new Date(T0 + offsetS * 1000).toISOString();

function started(id: string, over: Partial<InflightRequest> = {}): InflightRequest {
  return { id, model: 'm', started_at: at(0), kind: 'chat', origin: 'local', elapsed_ms: 0, tokens: 0, ...over };
}
function finished(id: string, over: Partial<FinishedRequest> = {}): FinishedRequest {
  return {
    id,
    model: 'm',
    started_at: at(0),
    kind: 'chat',
    origin: 'local',
    duration_ms: 5,
    prompt_tokens: 1,
    completion_tokens: 2,
    outcome: 'ok',
    ...over,
  };
}
const activity = (models: NodeActivity['models'] = [], operations: NodeActivity['operations'] = []) => ({
  models,
  operations,
});

describe('request history', () => {
  it('normalises bodies, dropping bad entries one by one and capping the finished list', () => {
    for (const body of [[], null, 'text', 3]) expect(normalizeRequests(body)).toEqual(emptyHistory);
    const recent = Array.from({ length: 250 }, (_, i) => finished(`f${i}`));
    const h = normalizeRequests({ inflight: [started('a'), { id: 'bad' }, started('b')], recent });
    expect(h.inflight.map((r) => r.id)).toEqual(['a', 'b']);
    expect(h.recent).toHaveLength(200);
    expect(h.recent[0].id).toBe('f0');
  });

  it('adds a started request once, keeping the same value for a repeat', () => {
    const h = { inflight: [started('a')], recent: [finished('done')] };
    expect(addStartedRequest(h, started('a'))).toBe(h);
    expect(addStartedRequest(h, started('done'))).toBe(h);
    expect(addStartedRequest(h, started('b')).inflight.map((r) => r.id)).toEqual(['a', 'b']);
  });

  it('moves a finished request to the head of the finished list', () => {
    const h = { inflight: [started('a'), started('b')], recent: [finished('old')] };
    const next = addFinishedRequest(h, finished('a'));
    expect(next.inflight.map((r) => r.id)).toEqual(['b']);
    expect(next.recent.map((r) => r.id)).toEqual(['a', 'old']);
    // Already finished: nothing changes, and the very same value comes back.
    expect(addFinishedRequest(next, finished('a'))).toBe(next);
    // Known as finished but still listed in flight: only the in-flight entry goes.
    const stale = { inflight: [started('old')], recent: [finished('old')] };
    expect(addFinishedRequest(stale, finished('old'))).toEqual({ inflight: [], recent: stale.recent });
    // Never seen: put at the head, the list kept at 200.
    const full = { inflight: [], recent: Array.from({ length: 200 }, (_, i) => finished(`f${i}`)) };
    const grown = addFinishedRequest(full, finished('new'));
    expect(grown.recent).toHaveLength(200);
    expect(grown.recent[0].id).toBe('new');
    expect(grown.recent[199].id).toBe('f198');
  });

  it('tells when the history is out of step with the status counters', () => {
    const h = { inflight: [started('a')], recent: [] };
    expect(requestsOutOfStep(undefined, h)).toBe(false);
    expect(requestsOutOfStep(activity([{ model: 'm', inflight: 1 }]), h)).toBe(false);
    expect(requestsOutOfStep(activity([{ model: 'm', inflight: 2 }, { model: 'q', inflight: -3 }]), h)).toBe(true);
    expect(requestsOutOfStep(activity(), h)).toBe(true);
  });
});

describe('summarizeDoing', () => {
  const now = T0 + 75_000;
  it.each([
    ['one local chat with a clock', [started('1')], now, 'm: chat from this machine, 1m 15s'],
    ['one local chat without one', [started('1')], undefined, 'm: chat from this machine'],
    ['two mesh completions', [started('1', { model: 'q', kind: 'completion', origin: 'mesh' }), started('2', { model: 'q', kind: 'completion', origin: 'mesh' })], now, 'q: 2 completions for the mesh'],
    ['a local and a mesh chat', [started('1'), started('2', { origin: 'mesh' })], now, 'm: 2 chats for this machine and the mesh'],
    ['a chat and a challenge decision', [started('1'), started('2', { origin: 'challenge', kind: 'decision' })], now, 'm: 2 requests for this machine and verification'],
    ['three challenges', ['1', '2', '3'].map((id) => started(id, { origin: 'challenge' })), now, 'm: 3 mesh verification checks'],
    ['one challenge with a clock', [started('1', { origin: 'challenge' })], now, 'm: mesh verification check, 1m 15s'],
  ])('%s', (_name, inflight, when, text) => {
    const s = summarizeDoing(activity(), { inflight, now: when });
    expect(s).toMatchObject({ busy: true, what: 'requests', text });
  });

  it('counts requests the daemon reports but the list lacks', () => {
    const s = summarizeDoing(activity([{ model: 'm', inflight: 2, inflight_by_kind: { chat: 2, decision: 0 } }]));
    expect(s?.text).toBe('m: 2 chats');
  });

  it('puts operations after groups and counts the further lines', () => {
    const s = summarizeDoing(
      activity([], [{ op: 'downloading', model: 'big', started_at: at(0), received_bytes: 50, total_bytes: 100 }]),
      { inflight: [started('1', { model: 'a' }), started('2', { model: 'b' })] },
    );
    expect(s?.text).toBe('a: chat from this machine +2 more');
    expect(s?.detail).toEqual(['a: chat from this machine', 'b: chat from this machine', 'downloading big 50%']);
  });

  it('describes operations alone, idleness, and no activity', () => {
    expect(summarizeDoing(activity([], [{ op: 'loading', model: 'x', started_at: at(0) }]))).toMatchObject({
      busy: true,
      what: 'operation',
      text: 'loading x…',
    });
    expect(summarizeDoing(activity([], [{ op: 'downloading', model: 'x', started_at: at(0) }]))?.text).toBe('downloading x…');
    expect(summarizeDoing(activity())).toEqual({ busy: false, what: 'idle', text: 'nothing running', detail: [] });
    expect(summarizeDoing({ models: [] } as unknown as NodeActivity)).toBeNull();
    expect(summarizeDoing(undefined)).toBeNull();
  });

  it('summarises a status read from odd lists, showing what is known of each entry', () => {
    const status = readStatus({
      state: 'serving',
      activity: {
        models: [null, 7, 'm', [], { model: 'a', inflight: 1 }, { model: 5, inflight: 2 }, { model: 'b', inflight: 'x' }],
        operations: [null, 3, 'loading', { op: 'loading' }, { op: 'downloading', model: 'big', total_bytes: 'lots' }, { model: {} }],
      },
    });
    expect(summarizeDoing(status?.activity)?.detail).toEqual([
      '2 requests',
      'a: request',
      'loading…',
      'downloading big…',
      'loading…',
    ]);
  });

  it('orders groups by count, then oldest start, then model id', () => {
    const inflight = [
      started('1', { model: 'late', started_at: at(10) }),
      started('2', { model: 'late', started_at: at(10) }),
      started('3', { model: 'early', started_at: at(0) }),
      started('4', { model: 'early', started_at: at(5) }),
      started('5', { model: 'solo' }),
    ];
    expect(summarizeDoing(activity(), { inflight })?.detail.map((l) => l.split(':')[0])).toEqual(['early', 'late', 'solo']);
    const unknownStarts = summarizeDoing(activity([{ model: 'zed', inflight: 2 }, { model: 'abe', inflight: 2 }]));
    expect(unknownStarts?.detail.map((l) => l.split(':')[0])).toEqual(['abe', 'zed']);
  });
});

describe('request texts', () => {
  it('formats elapsed times and durations', () => {
    expect([0, 59_999, 65_000, 3_600_000, 7_380_000, -5].map(formatElapsed)).toEqual(['0s', '59s', '1m 05s', '1h 00m', '2h 03m', '0s']);
    expect([999.6, 400, 2500, 9999, 61_000, -1, NaN].map(formatDuration)).toEqual([
      '1000 ms',
      '400 ms',
      '2.5s',
      '10.0s',
      '1m 01s',
      '—',
      '—',
    ]);
  });

  it('labels kinds, origins, outcomes, tokens and download progress', () => {
    expect([kindNoun('chat'), kindNoun('decision', 2), kindNoun('image', 1), kindNoun(undefined, 3)]).toEqual(['chat', 'decisions', 'request', 'requests']);
    expect(['local', 'mesh', 'challenge', 'other', ''].map(originLabel)).toEqual(['this machine', 'the mesh', 'mesh verification check', 'other', 'unknown']);
    expect(outcomeBadge('invalid_input')).toEqual({ label: 'input rejected', tone: 'warn' });
    expect(outcomeBadge('')).toEqual({ label: 'unknown', tone: 'dim' });
    expect(tokenCell({ prompt_tokens: 0, completion_tokens: 0 })).toBe('—');
    expect(tokenCell({ prompt_tokens: 12, completion_tokens: 3 })).toBe('12 in · 3 out');
    expect(downloadPercent({ received_bytes: 150, total_bytes: 100 })).toBe('100%');
    expect(downloadPercent({ received_bytes: 1, total_bytes: 0 })).toBe('');
    expect(downloadPercent({ total_bytes: 100 })).toBe('0%');
  });
});

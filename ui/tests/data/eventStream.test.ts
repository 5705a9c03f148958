// @vitest-environment node
import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthError, DaemonClient, NotSupportedError, UnreachableError, type FetchFn } from '../../src/data/client';
import { createStreamMerger, prependActivity, startEventStream } from '../../src/data/eventStream';
import { activityKey, catalogKey, modelsKey, requestsKey, statusKey } from '../../src/data/keys';
import type { ActivityEvent, ActivityList, InflightRequest, NodeStatus } from '../../src/data/records';
import type { RequestHistory } from '../../src/data/requests';

const base = 'http://127.0.0.1:7777';
const api = { baseUrl: base, token: 'tok' };
const stKey = statusKey(base, 'tok');

let qc: QueryClient;
beforeEach(() => {
  qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
});
afterEach(() => qc.clear());

const activity = (n: number, over: Partial<ActivityEvent> = {}): ActivityEvent => ({
  time: `2026-03-01T00:00:${String(n).padStart(2, '0')}Z`,
  kind: 'loaded',
  actor: 'daemon',
  message: `event ${n}`,
  ...over,
});
const started = (id: string): InflightRequest => ({
  id,
  model: 'm',
  started_at: '2026-03-01T00:00:00Z',
  kind: 'chat',
  origin: 'local',
  elapsed_ms: 0,
  tokens: 0,
});
const invalidated = (key: readonly unknown[]) => qc.getQueryState(key)?.isInvalidated ?? false;

describe('stream merges', () => {
  it('replaces the status with an object payload and drops anything else', () => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    merge('status', { state: 'serving' });
    expect(qc.getQueryData(stKey)).toEqual({ state: 'serving' });
    for (const bad of [null, [1], 'idle', 3]) merge('status', bad);
    expect(qc.getQueryData(stKey)).toEqual({ state: 'serving' });
    // Read as a fetched status is: odd entries and fields of the wrong type left out.
    merge('status', { state: 'idle', version: 9, activity: { models: [null, 'm'], operations: [1, { op: 'loading', model: {} }] } });
    expect(qc.getQueryData(stKey)).toStrictEqual({ state: 'idle', activity: { models: [], operations: [{ op: 'loading' }] } });
  });

  it.each([
    ['found no daemon', new UnreachableError('gone'), true],
    // At start the events are asked for before the token is known.
    ['had its token refused', new AuthError('401'), true],
    ['was not supported', new NotSupportedError('404'), false],
  ])('asks for the model events again with a status when their last request %s: %s', (_name, error, asked) => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    qc.getQueryCache().build(qc, { queryKey: activityKey(base) }).setState({ status: 'error', error });
    merge('status', { state: 'serving' });
    expect(invalidated(activityKey(base))).toBe(asked);
  });

  it('refetches the history when the status counts other requests in flight', () => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    qc.setQueryData<RequestHistory>(requestsKey(base), { inflight: [started('a')], recent: [] });
    merge('status', { activity: { models: [{ model: 'm', inflight: 1 }], operations: [] } });
    expect(invalidated(requestsKey(base))).toBe(false);
    merge('status', { activity: { models: [{ model: 'm', inflight: 2 }], operations: [] } });
    expect(invalidated(requestsKey(base))).toBe(true);
  });

  it('merges started and finished requests only into a cached history', () => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    merge('request_started', started('a'));
    expect(qc.getQueryData(requestsKey(base))).toBeUndefined();
    qc.setQueryData<RequestHistory>(requestsKey(base), { inflight: [], recent: [] });
    merge('request_started', started('a'));
    merge('request_started', { ...started('b'), kind: 'image' });
    merge('request_finished', { ...started('a'), duration_ms: 5, prompt_tokens: 1, completion_tokens: 1, outcome: 'ok' });
    const h = qc.getQueryData<RequestHistory>(requestsKey(base))!;
    expect(h.inflight).toEqual([]);
    expect(h.recent.map((r) => r.id)).toEqual(['a']);
  });

  it('fetches a history that failed before the daemon came up when a request event arrives', async () => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    const answers: Array<() => Promise<RequestHistory>> = [
      () => Promise.reject(new UnreachableError('cannot reach the daemon')),
      async () => ({ inflight: [started('a')], recent: [] }),
    ];
    const observer = new QueryObserver(qc, { queryKey: requestsKey(base), queryFn: () => answers.shift()!(), retry: false });
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(qc.getQueryState(requestsKey(base))?.status).toBe('error'));
    merge('request_started', started('a'));
    await vi.waitFor(() => expect(qc.getQueryData<RequestHistory>(requestsKey(base))?.inflight.map((r) => r.id)).toEqual(['a']));
    unsubscribe();
  });

  it('keeps a finish that arrives while a fetch of the history is under way', async () => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    const finished = { ...started('a'), duration_ms: 5, prompt_tokens: 1, completion_tokens: 1, outcome: 'ok' as const };
    let daemonHistory: RequestHistory = { inflight: [started('a')], recent: [] };
    let answerFirst: (h: RequestHistory) => void = () => {};
    let calls = 0;
    const observer = new QueryObserver(qc, {
      queryKey: requestsKey(base),
      queryFn: () => {
        calls++;
        if (calls === 2) return new Promise<RequestHistory>((resolve) => (answerFirst = resolve));
        return Promise.resolve(daemonHistory);
      },
      retry: false,
    });
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(qc.getQueryData<RequestHistory>(requestsKey(base))?.inflight).toHaveLength(1));
    // A poll starts while the request runs; the daemon answers it only after the finish event.
    void qc.refetchQueries({ queryKey: requestsKey(base) });
    const stale = daemonHistory;
    daemonHistory = { inflight: [], recent: [finished] };
    merge('request_finished', finished);
    answerFirst(stale);
    await vi.waitFor(() => expect(qc.getQueryState(requestsKey(base))?.fetchStatus).toBe('idle'));
    const h = qc.getQueryData<RequestHistory>(requestsKey(base))!;
    expect(h.inflight).toEqual([]);
    expect(h.recent.map((r) => r.id)).toEqual(['a']);
    unsubscribe();
  });

  it('leaves the history alone for a daemon without the requests endpoint', async () => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    let calls = 0;
    const observer = new QueryObserver(qc, {
      queryKey: requestsKey(base),
      queryFn: () => {
        calls++;
        return Promise.reject(new NotSupportedError('not supported'));
      },
      retry: false,
    });
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(qc.getQueryState(requestsKey(base))?.status).toBe('error'));
    merge('request_started', started('a'));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toBe(1);
    unsubscribe();
  });

  it('puts new activity first, once, up to 200 events, and notifies only what it added', () => {
    const notify = vi.fn(async () => {});
    const merge = createStreamMerger(qc, api, { notifyMeshChange: notify });
    merge('activity', activity(1));
    merge('activity', activity(1, { detail: 'other detail', actor: 'mesh' }));
    merge('activity', { ...activity(2), model: null });
    expect(qc.getQueryData<ActivityList>(activityKey(base))?.events).toHaveLength(1);
    expect(notify).toHaveBeenCalledTimes(1);
    for (let i = 2; i <= 201; i++) merge('activity', activity(i % 60, { message: `event ${i}` }));
    const events = qc.getQueryData<ActivityList>(activityKey(base))!.events;
    expect(events).toHaveLength(200);
    expect(events[0].message).toBe('event 201');
    expect(events[199].message).toBe('event 2');
    expect(notify).toHaveBeenCalledTimes(201);
  });

  it('keeps the other members of the cached activity answer', () => {
    qc.setQueryData(activityKey(base), { events: [activity(1)], more: true });
    expect(prependActivity(qc, base, activity(1))).toBe(false);
    expect(prependActivity(qc, base, activity(2))).toBe(true);
    expect(qc.getQueryData(activityKey(base))).toMatchObject({ more: true, events: [activity(2), activity(1)] });
  });

  it('merges a valid update into a cached status', () => {
    const merge = createStreamMerger(qc, api, { notifyMeshChange: async () => {} });
    const update = { available: true, current: '0.9.0', latest: '0.9.10' };
    merge('update_available', update);
    expect(qc.getQueryData(stKey)).toBeUndefined();
    qc.setQueryData(stKey, { state: 'serving' } as NodeStatus);
    merge('update_available', { available: true, latest: '1.0.0' });
    expect(qc.getQueryData<NodeStatus>(stKey)?.update).toBeUndefined();
    merge('update_available', update);
    expect(qc.getQueryData<NodeStatus>(stKey)).toEqual({ state: 'serving', update });
  });

  it('refreshes models and catalog at most once a second on progress, always on a change', async () => {
    let now = 10_000;
    const merge = createStreamMerger(qc, api, { now: () => now, notifyMeshChange: async () => {} });
    const refreshes: string[] = [];
    // Observed entries of two base URLs: invalidation by prefix refetches both.
    for (const key of [modelsKey(base), catalogKey(base), modelsKey('http://localhost:7777')]) {
      new QueryObserver(qc, { queryKey: key, queryFn: () => refreshes.push(String(key)), staleTime: Infinity }).subscribe(() => {});
    }
    const send = async (name: string) => {
      merge(name, {});
      await new Promise((r) => setTimeout(r, 0));
    };
    const count = () => refreshes.splice(0).length;
    await send('nothing');
    count();
    for (let i = 0; i < 25; i++) {
      await send('model_progress');
      now += 100;
    }
    expect(count()).toBe(3 * 3);
    await send('models_changed');
    await send('models_changed');
    expect(count()).toBe(2 * 3);
    await send('model_progress');
    expect(count()).toBe(0);
    await send('model_assignment');
    expect(count()).toBe(2);
  });
});

describe('stream connection loop', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function controlledFetch() {
    const opened: { url: string; signal?: AbortSignal; push(text: string): void; end(): void }[] = [];
    const fetchFn: FetchFn = async (url, init) => {
      let ctl!: ReadableStreamDefaultController<Uint8Array>;
      const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctl = c) });
      opened.push({
        url,
        signal: init?.signal,
        push: (t) => ctl.enqueue(new TextEncoder().encode(t)),
        end: () => ctl.close(),
      });
      return new Response(body, { status: 200 });
    };
    return { opened, fetchFn };
  }

  it('does nothing without a token', async () => {
    const fetchFn = vi.fn<FetchFn>();
    const stop = startEventStream(qc, new DaemonClient(base, null, fetchFn));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetchFn).not.toHaveBeenCalled();
    stop();
  });

  it('merges events, and reconnects 3 s after an end with the history refetched', async () => {
    const { opened, fetchFn } = controlledFetch();
    const stop = startEventStream(qc, new DaemonClient(base, 'a b&c', fetchFn), { notifyMeshChange: async () => {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(opened.map((o) => o.url)).toEqual([`${base}/api/v1/events?token=a%20b%26c`]);
    opened[0].push('event: status\ndata: {"state":"idle"}\n');
    await vi.advanceTimersByTimeAsync(0);
    expect(qc.getQueryData(statusKey(base, 'a b&c'))).toEqual({ state: 'idle' });

    qc.setQueryData(requestsKey(base), { inflight: [], recent: [] });
    opened[0].end();
    await vi.advanceTimersByTimeAsync(0);
    expect(invalidated(requestsKey(base))).toBe(true);
    await vi.advanceTimersByTimeAsync(2999);
    expect(opened).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(opened).toHaveLength(2);
    stop();
    expect(opened[1].signal?.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(opened).toHaveLength(2);
  });

  it('tries again every 3 s after a refused stream, and stops during the wait', async () => {
    const fetchFn = vi.fn<FetchFn>(async () => new Response('no', { status: 401 }));
    const refetches = vi.fn();
    qc.setQueryData(requestsKey(base), { inflight: [], recent: [] });
    new QueryObserver(qc, { queryKey: requestsKey(base), queryFn: refetches, staleTime: Infinity }).subscribe(() => {});
    const stop = startEventStream(qc, new DaemonClient(base, 'tok', fetchFn));
    await vi.advanceTimersByTimeAsync(9_100);
    expect(fetchFn).toHaveBeenCalledTimes(4);
    expect(refetches).toHaveBeenCalledTimes(4);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetchFn).toHaveBeenCalledTimes(4);
  });

  it('drops a connection whose line never ends and opens a new one', async () => {
    const { opened, fetchFn } = controlledFetch();
    const stop = startEventStream(qc, new DaemonClient(base, 'tok', fetchFn));
    await vi.advanceTimersByTimeAsync(0);
    const chunk = 'x'.repeat(64 * 1024);
    for (let i = 0; i < 17; i++) opened[0].push(chunk);
    await vi.advanceTimersByTimeAsync(3000);
    expect(opened).toHaveLength(2);
    stop();
  });
});

import { focusManager, QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DaemonClient, FetchFn, FetchInit } from '../../src/data/client';
import { ConnectionProvider, useConn, type InvokeFn } from '../../src/data/connection';
import { useEventStream } from '../../src/data/eventStream';
import { catalogKey, statusKey } from '../../src/data/keys';
import { useActivity, useRequests, useStatus } from '../../src/data/queries';
import type { NodeConnection } from '../../src/data/records';

const def = 'http://127.0.0.1:7777';
const resolved = 'http://localhost:7777';

function connection(token: string | null, base_url = resolved): NodeConnection {
  return { base_url, token, data_dir: '/d', token_path: '/d/t', config_path: '/c', config_exists: true };
}

/** A fake of the host: command answers and the daemon's HTTP answers, both logged. */
function fakeHost() {
  const calls: { url: string; init?: FetchInit }[] = [];
  const answers = new Map<string, () => Response>();
  const answer = (path: string, status: number, body: unknown) =>
    answers.set(path, () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }));
  answer('/api/v1/status', 200, { state: 'serving' });
  answer('/api/v1/activity', 200, { events: [] });
  answer('/api/v1/requests', 200, { inflight: [], recent: [] });
  const fetchFn: FetchFn = async (url, init) => {
    calls.push({ url, init });
    const path = new URL(url).pathname;
    const make = answers.get(path);
    if (!make) throw new Error('refused');
    return make();
  };
  const hits = (path: string) => calls.filter((c) => new URL(c.url).pathname === path);
  return { calls, answer, fetchFn, hits };
}

let qc: QueryClient;
let host: ReturnType<typeof fakeHost>;
let invoke: ReturnType<typeof vi.fn>;

function wrapper({ children }: { children?: ReactNode }) {
  return (
    <QueryClientProvider client={qc}>
      <ConnectionProvider invoke={invoke as unknown as InvokeFn} fetch={host.fetchFn}>
        {children}
      </ConnectionProvider>
    </QueryClientProvider>
  );
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  qc = new QueryClient();
  host = fakeHost();
  invoke = vi.fn();
  focusManager.setFocused(true);
});
afterEach(() => {
  qc.clear();
  vi.useRealTimers();
  focusManager.setFocused(undefined);
});

describe('connection provider', () => {
  it('asks every 2 s until a token comes, polling the resolved base meanwhile', async () => {
    invoke.mockResolvedValueOnce(connection(null)).mockResolvedValueOnce(connection('')).mockResolvedValue(connection('tok'));
    const { result } = renderHook(() => ({ conn: useConn(), status: useStatus() }), { wrapper });
    expect(result.current.conn.api.baseUrl).toBe(def);
    await tick(0);
    expect(result.current.conn.api).toMatchObject({ baseUrl: resolved, token: null });
    await tick(2000);
    expect(invoke).toHaveBeenCalledTimes(2);
    const before = host.hits('/api/v1/status').filter((c) => c.url.startsWith(resolved));
    expect(before.length).toBeGreaterThan(0);
    expect(before.every((c) => c.init?.headers?.Authorization === undefined)).toBe(true);
    await tick(2000);
    expect(result.current.conn.api.token).toBe('tok');
    expect(qc.getQueryData(statusKey(resolved, 'tok'))).toEqual({ state: 'serving' });
    expect(host.calls.at(-1)?.init?.headers?.Authorization).toBe('Bearer tok');
    await tick(10_000);
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(invoke).toHaveBeenCalledWith('node_connection');
  });

  it('keeps polling the default base while the host fails', async () => {
    invoke.mockRejectedValue(new Error('no config'));
    renderHook(() => useStatus(), { wrapper });
    await tick(6000);
    expect(invoke).toHaveBeenCalledTimes(4);
    const urls = new Set(host.hits('/api/v1/status').map((c) => new URL(c.url).origin));
    expect([...urls]).toEqual([def]);
    expect(host.hits('/api/v1/status').length).toBeGreaterThanOrEqual(3);
  });

  it('keeps the same client for a repeated answer', async () => {
    invoke.mockResolvedValue(connection(null));
    const seen = new Set<DaemonClient>();
    renderHook(() => seen.add(useConn().api), { wrapper });
    await tick(0);
    await tick(6000);
    expect(invoke).toHaveBeenCalledTimes(4);
    expect(seen.size).toBe(2);
  });

  it('stops asking when unmounted and drops a late answer', async () => {
    let answer!: (c: NodeConnection) => void;
    invoke.mockReturnValue(new Promise((r) => (answer = r)));
    const { unmount } = renderHook(() => useConn(), { wrapper });
    unmount();
    answer(connection(null));
    await tick(10_000);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('asks again with the token what went without it: a refusal, and an answer still on its way', async () => {
    // A list without polling, like the catalogue.
    function useList() {
      const { api } = useConn();
      return useQuery({ queryKey: catalogKey(api.baseUrl), queryFn: () => api.catalog(), retry: false });
    }
    const withToken = (c: { init?: FetchInit }) => c.init?.headers?.Authorization === 'Bearer tok';
    const plain = host.fetchFn;
    let held: (() => void) | null = null;
    host.fetchFn = async (url, init) => {
      if (!url.endsWith('/api/v1/catalog')) return plain(url, init);
      host.calls.push({ url, init });
      if (init?.headers?.Authorization !== 'Bearer tok') {
        // The first request without the token hangs until released; later ones are refused.
        if (held === null) await new Promise<void>((r) => (held = r));
        return new Response('{"error":"no token"}', { status: 401 });
      }
      return new Response(JSON.stringify({ models: [{ id: 'm' }] }));
    };

    for (const still of [false, true]) {
      held = null;
      qc.clear();
      host.calls.length = 0;
      let give!: (c: NodeConnection) => void;
      invoke.mockReset();
      invoke.mockResolvedValueOnce(connection(null)).mockReturnValueOnce(new Promise((r) => (give = r)));
      const { result, unmount } = renderHook(() => ({ ...useList() }), { wrapper });
      await tick(0);
      if (!still) {
        held!();
        await tick(0);
        expect(result.current.error?.name).toBe('AuthError');
      }
      await tick(2000);
      give(connection('tok'));
      await tick(0);
      if (still) held!();
      await tick(0);
      expect(host.hits('/api/v1/catalog').filter(withToken)).toHaveLength(1);
      expect(result.current.data).toEqual({ models: [{ id: 'm' }] });
      unmount();
    }
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useConn())).toThrow('useConn outside ConnectionProvider');
  });
});

describe('data hooks', () => {
  it('polls the status every 2 s and only while the page is visible', async () => {
    invoke.mockResolvedValue(connection('tok'));
    renderHook(() => useStatus(), { wrapper });
    await tick(0);
    const n = () => host.hits('/api/v1/status').length;
    const start = n();
    await tick(6000);
    expect(n() - start).toBe(3);
    act(() => focusManager.setFocused(false));
    await tick(10_000);
    expect(n() - start).toBe(3);
    act(() => focusManager.setFocused(true));
    await tick(0);
    expect(n() - start).toBe(4);
  });

  it('does not fetch requests without a token; fetches once and waits while nothing is in flight', async () => {
    invoke.mockResolvedValue(connection(null));
    const { rerender } = renderHook(() => useRequests(), { wrapper });
    await tick(5000);
    expect(host.hits('/api/v1/requests')).toHaveLength(0);

    invoke.mockResolvedValue(connection('tok'));
    await tick(2000);
    expect(host.hits('/api/v1/requests')).toHaveLength(1);
    await tick(10_000);
    rerender();
    act(() => focusManager.setFocused(false));
    act(() => focusManager.setFocused(true));
    await tick(0);
    expect(host.hits('/api/v1/requests')).toHaveLength(1);
  });

  it('polls requests every 2 s while one is in flight', async () => {
    invoke.mockResolvedValue(connection('tok'));
    host.answer('/api/v1/requests', 200, {
      inflight: [{ id: 'r', model: 'm', started_at: 't', kind: 'chat', origin: 'local', elapsed_ms: 1, tokens: 1 }],
      recent: [],
    });
    // Read both members while rendering, so that either change renders again.
    const { result } = renderHook(() => ({ ...useRequests() }), { wrapper });
    await tick(10);
    const n = () => host.hits('/api/v1/requests').length;
    const first = n();
    await tick(4000);
    expect(n() - first).toBe(2);
    expect(result.current.data?.inflight).toHaveLength(1);
    host.answer('/api/v1/requests', 501, '');
    await tick(2100);
    expect(result.current.error?.name).toBe('NotSupportedError');
    expect(result.current.data?.inflight).toHaveLength(1);
    const failed = n();
    await tick(10_000);
    expect(n()).toBe(failed);
  });

  it('stops polling activity on a daemon without it until the page is shown again', async () => {
    invoke.mockResolvedValue(connection('tok'));
    host.answer('/api/v1/activity', 404, '404 page not found');
    const { result } = renderHook(() => ({ ...useActivity() }), { wrapper });
    await tick(10);
    expect(result.current.error?.message).toBe('404 page not found');
    const n = host.hits('/api/v1/activity').length;
    await tick(120_000);
    expect(host.hits('/api/v1/activity')).toHaveLength(n);
    host.answer('/api/v1/activity', 200, { events: [] });
    act(() => focusManager.setFocused(false));
    act(() => focusManager.setFocused(true));
    await tick(0);
    expect(host.hits('/api/v1/activity')).toHaveLength(n + 1);
    expect(result.current.error).toBeNull();
    await tick(30_000);
    expect(host.hits('/api/v1/activity')).toHaveLength(n + 2);
  });
});

describe('event stream hook', () => {
  it('opens the stream once a token is known and merges into the status', async () => {
    invoke.mockResolvedValue(connection('tok'));
    let push!: (t: string) => void;
    const plain = host.fetchFn;
    host.fetchFn = async (url, init) => {
      if (!url.includes('/api/v1/events')) return plain(url, init);
      const body = new ReadableStream<Uint8Array>({
        start: (c) => void (push = (t) => c.enqueue(new TextEncoder().encode(t))),
      });
      return new Response(body);
    };
    function Probe() {
      useEventStream();
      const s = useStatus();
      return <p>{s.data?.state}</p>;
    }
    const { container } = render(<Probe />, { wrapper });
    await tick(0);
    push('event: status\ndata: {"state":"draining"}\n');
    await tick(0);
    expect(container.textContent).toBe('draining');
  });
});

import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type HostReply, type Transport } from '../../src/host/transport';
import { isEnrollInvite, useDeepLinkInvite } from '../../src/data/useDeepLinkInvite';

/**
 * A host whose pending code and listener registration the test steps through:
 * take_deep_link answers from `pending` (and empties it, as the host does);
 * event|listen waits until `finishListen` unless `listenAtOnce`.
 */
function steppedHost({ listenAtOnce = true, takeFails = false } = {}) {
  let pending: string | null = null;
  let subscriber: ((name: string, payload: string) => void) | null = null;
  let finishListen: (() => void) | null = null;
  const calls: string[] = [];
  const transport: Transport = {
    async call(name): Promise<HostReply> {
      calls.push(name);
      if (name === 'take_deep_link') {
        if (takeFails) return { ok: false, payload: 'bridge down' };
        const code = pending;
        pending = null;
        return { ok: true, payload: JSON.stringify(code === null ? null : { kind: 'enroll', code }) };
      }
      if (name === 'event|listen') {
        if (!listenAtOnce) await new Promise<void>((resolve) => (finishListen = resolve));
        return { ok: true, payload: '1' };
      }
      return { ok: true, payload: 'null' };
    },
    subscribe(handler) {
      subscriber = handler;
      return () => (subscriber = null);
    },
  };
  setTransport(transport);
  return {
    calls,
    /** A link the host accepted: stored as pending, then announced. */
    accept(code: string, announce = true) {
      pending = code;
      if (announce) subscriber?.('deep-link', JSON.stringify({ kind: 'enroll', code }));
    },
    announce(payload: unknown) {
      subscriber?.('deep-link', JSON.stringify(payload));
    },
    get pending() {
      return pending;
    },
    finishListen: () => finishListen?.(),
  };
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('isEnrollInvite', () => {
  it.each([
    [{ kind: 'enroll', code: 'ABCDEFGH' }, true],
    [{ kind: 'enroll', code: '  ' }, false],
    [{ kind: 'enroll', code: 12345678 }, false],
    [{ kind: 'join', code: 'ABCDEFGH' }, false],
    [null, false],
    ['ABCDEFGH', false],
  ])('%j → %s', (payload, want) => expect(isEnrollInvite(payload)).toBe(want));
});

describe('useDeepLinkInvite', () => {
  it('takes the code the host held at start', async () => {
    const host = steppedHost();
    host.accept('STARTCODE', false);
    const { result } = renderHook(() => useDeepLinkInvite());
    await flush();
    expect(result.current[0]).toEqual({ kind: 'enroll', code: 'STARTCODE' });
    act(() => result.current[1]());
    expect(result.current[0]).toBeNull();
  });

  it('takes an announced code and drains it from the host, so a reload finds nothing', async () => {
    const host = steppedHost();
    const first = renderHook(() => useDeepLinkInvite());
    await flush();
    host.accept('EVENTCODE');
    await flush();
    expect(first.result.current[0]).toEqual({ kind: 'enroll', code: 'EVENTCODE' });
    expect(host.pending).toBeNull();
    first.unmount();
    const reloaded = renderHook(() => useDeepLinkInvite());
    await flush();
    expect(reloaded.result.current[0]).toBeNull();
  });

  it('a newer code replaces the one held; malformed payloads leave it alone', async () => {
    const host = steppedHost();
    const { result } = renderHook(() => useDeepLinkInvite());
    await flush();
    host.accept('FIRSTCODE');
    await flush();
    for (const bad of [{ kind: 'enroll', code: '' }, { kind: 'other', code: 'X1234567' }, 'text', null]) host.announce(bad);
    await flush();
    expect(result.current[0]?.code).toBe('FIRSTCODE');
    host.accept('SECONDCODE');
    await flush();
    expect(result.current[0]?.code).toBe('SECONDCODE');
  });

  it('makes the same code announced again a new invite, which the drain that follows keeps', async () => {
    const host = steppedHost();
    const { result } = renderHook(() => useDeepLinkInvite());
    await flush();
    host.accept('SAMECODE1');
    await flush();
    const first = result.current[0];
    host.accept('SAMECODE1');
    await flush();
    const second = result.current[0];
    expect(second).toEqual({ kind: 'enroll', code: 'SAMECODE1' });
    expect(second).not.toBe(first);
    // The host still held the code when the page drained it: no further invite came of that.
    expect(host.calls.filter((c) => c === 'take_deep_link')).toHaveLength(4);
    await flush();
    expect(result.current[0]).toBe(second);
  });

  it('asks again once the listener is registered, so a link accepted meanwhile is not lost', async () => {
    const host = steppedHost({ listenAtOnce: false });
    const { result } = renderHook(() => useDeepLinkInvite());
    await flush();
    host.accept('MEANWHILE1');
    await flush();
    expect(result.current[0]).toBeNull();
    host.finishListen();
    await flush();
    expect(result.current[0]).toEqual({ kind: 'enroll', code: 'MEANWHILE1' });
    expect(host.calls.filter((c) => c === 'take_deep_link')).toHaveLength(2);
  });

  it('removes a registration that completes after unmount', async () => {
    const host = steppedHost({ listenAtOnce: false });
    const { unmount } = renderHook(() => useDeepLinkInvite());
    await flush();
    unmount();
    host.finishListen();
    await flush();
    expect(host.calls).toContain('event|unlisten');
    expect(host.calls.filter((c) => c === 'take_deep_link')).toHaveLength(1);
  });

  it('ignores a failing host', async () => {
    const host = steppedHost({ takeFails: true });
    const { result } = renderHook(() => useDeepLinkInvite());
    await flush();
    expect(result.current[0]).toBeNull();
    host.announce({ kind: 'enroll', code: 'EVENTONLY' });
    await flush();
    expect(result.current[0]?.code).toBe('EVENTONLY');
  });
});

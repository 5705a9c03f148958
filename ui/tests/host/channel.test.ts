// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createChannelTransport } from '../../src/host/channel';
import { HostError, invoke } from '../../src/host/core';
import { emit, listen } from '../../src/host/event';
import { fetch } from '../../src/host/http';
import { setTransport } from '../../src/host/transport';
import { FakeHostObject } from './fake-channel';

const b64 = (text: string) => Buffer.from(text).toString('base64');

let host: FakeHostObject;

beforeEach(() => {
  host = new FakeHostObject();
  setTransport(createChannelTransport(Promise.resolve(host)));
});

afterEach(() => setTransport(null));

describe('web-channel transport', () => {
  it('matches replies to calls by id, whatever their order', async () => {
    const slow = invoke('start_daemon', { defaultModel: 'm' });
    const fast = invoke('get_start_minimized');
    const [a, b] = [await host.next('start_daemon'), await host.next('get_start_minimized')];
    expect(a.args).toEqual({ defaultModel: 'm' });
    expect(b.args).toEqual({});
    expect(b.id).toBeGreaterThan(a.id);

    host.reply(b.id, true, false);
    await expect(fast).resolves.toBe(false);
    host.reply(a.id, true, { ok: true, output: 'up', corv: null, installed: false });
    await expect(slow).resolves.toEqual({ ok: true, output: 'up', corv: null, installed: false });
  });

  it('leaves a call alone when the host answers a call of the page before a reload', async () => {
    const before = createChannelTransport(Promise.resolve(host));
    void before.call('start_daemon', '{}');
    const stale = await host.next('start_daemon');
    const now = invoke('get_start_minimized');
    const current = await host.next('get_start_minimized');
    expect(current.id).not.toBe(stale.id);
    host.reply(stale.id, true, 'the earlier page');
    host.reply(current.id, true, false);
    await expect(now).resolves.toBe(false);
  });

  it('rejects with a HostError carrying the host text unchanged', async () => {
    const call = invoke('read_daemon_config');
    host.reply((await host.next('read_daemon_config')).id, false, 'Permission denied (os error 13)\nsecond line');
    const err = await call.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HostError);
    expect((err as HostError).message).toBe('Permission denied (os error 13)\nsecond line');
  });

  it('delivers host events and the page own emits to listeners until unlistened', async () => {
    let ids = 0;
    host.auto = (call) => {
      if (call.name === 'event|listen') return { ok: true, value: ++ids };
      if (call.name === 'event|emit') {
        queueMicrotask(() => host.emit(String(call.args.event), call.args.payload));
        return { ok: true, value: null };
      }
      return { ok: true, value: null };
    };
    const seen: unknown[] = [];
    const stop = await listen<string>('tray-action', (e) => seen.push(e.payload));
    await listen('deep-link', (e) => seen.push(e.payload));

    host.emit('deep-link', { kind: 'enroll', code: 'abcdefgh' });
    await emit('tray-action', 'pause');
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([{ kind: 'enroll', code: 'abcdefgh' }, 'pause']);

    stop();
    host.emit('tray-action', 'resume');
    expect(seen).toHaveLength(2);
    expect((await host.next('event|unlisten')).args).toEqual({ event: 'tray-action', eventId: 1 });
  });
});

describe('http over the channel', () => {
  const url = 'http://127.0.0.1:7777/api/v1/events?token=t';
  const head = (status = 200) => ({ status, statusText: 'OK', url, headers: [['content-type', 'text/event-stream']] });
  const http = () => host.sent.filter((c) => c.name.startsWith('http|'));
  const settled = () => new Promise((r) => setTimeout(r, 0));

  it('makes a request with one call and takes its head, body and end from one push', async () => {
    const pending = fetch('http://localhost:7777/api/v1/models', { method: 'post', headers: { accept: 'application/json' }, body: '{"a":1}' });
    const start = await host.next('http|fetch');
    expect(start.args).toEqual({
      clientConfig: {
        method: 'POST',
        url: 'http://localhost:7777/api/v1/models',
        headers: [['accept', 'application/json']],
        data: b64('{"a":1}'),
      },
      push: true,
    });
    host.reply(start.id, true, 4);
    await settled();
    host.emit('http-response', [{ rid: 4, head: { ...head(401), statusText: 'Unauthorized' }, data: b64('{"error":"token"}'), end: true }]);
    const res = await pending;
    expect(res.ok).toBe(false);
    expect(res.status).toBe(401);
    expect(res.statusText).toBe('Unauthorized');
    expect(res.url).toBe(url);
    expect(res.headers.get('content-type')).toBe('text/event-stream');
    expect(await res.json()).toEqual({ error: 'token' });
    expect(http()).toHaveLength(1);
  });

  it('streams pushed pieces as they come and cancels the body midway', async () => {
    const controller = new AbortController();
    const pending = fetch(url, { signal: controller.signal });
    host.reply((await host.next('http|fetch')).id, true, 9);
    await settled();
    // Pushes carry other requests' entries too; each goes to its own request.
    host.emit('http-response', [{ rid: 8, data: b64('not ours') }, { rid: 9, head: head() }]);
    const reader = (await pending).body!.getReader();
    host.emit('http-response', [{ rid: 9, data: b64('data: 1\n\n') }]);
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('data: 1\n\n');
    host.emit('http-response', [{ rid: 9, data: b64('data: 2\n\n') }]);
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('data: 2\n\n');

    const third = reader.read();
    controller.abort();
    await expect(third).rejects.toMatchObject({ name: 'AbortError' });
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
    host.emit('http-response', [{ rid: 9, data: b64('late'), end: true }]);
    await settled();
    expect(http().map((c) => c.name)).toEqual(['http|fetch', 'http|fetch_cancel_body']);
  });

  it('keeps pushes that come before the request learned its id', async () => {
    const pending = fetch(url);
    const start = await host.next('http|fetch');
    host.emit('http-response', [{ rid: 5, head: head(), data: b64('early') }]);
    host.reply(start.id, true, 5);
    const res = await pending;
    host.emit('http-response', [{ rid: 5, end: true }]);
    expect(await res.text()).toBe('early');
  });

  it('cancels a request whose head has not arrived, also one aborted while it started', async () => {
    for (const [nth, when] of [[1, 'before the head'], [2, 'while starting']] as const) {
      const controller = new AbortController();
      const outcome = fetch('http://127.0.0.1:7777/api/v1/status', { signal: controller.signal }).catch((e: unknown) => e);
      const start = await host.next('http|fetch', nth);
      if (when === 'while starting') controller.abort();
      host.reply(start.id, true, 4);
      await settled();
      if (when === 'before the head') controller.abort();
      expect(await outcome).toMatchObject({ name: 'AbortError' });
      expect((await host.next('http|fetch_cancel', nth)).args).toEqual({ rid: 4 });
    }
  });

  it('rejects with the host text when the URL is refused or the request fails before its head', async () => {
    host.auto = (call) =>
      call.name === 'http|fetch' ? { ok: false, value: 'http|fetch not allowed: the url is outside its scope' } : undefined;
    await expect(fetch('http://127.0.0.1:7778/')).rejects.toThrow('http|fetch not allowed: the url is outside its scope');

    host.auto = (call) => (call.name === 'http|fetch' ? { ok: true, value: 6 } : undefined);
    const failed = fetch('http://127.0.0.1:7777/api/v1/status');
    await host.next('http|fetch', 2);
    await settled();
    host.emit('http-response', [{ rid: 6, error: 'error sending request: connection refused' }]);
    const err = await failed.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HostError);
    expect((err as Error).message).toBe('error sending request: connection refused');
  });

  it('fails the body with the host text when it breaks midway', async () => {
    const pending = fetch(url);
    host.reply((await host.next('http|fetch')).id, true, 3);
    await settled();
    host.emit('http-response', [{ rid: 3, head: head(), data: b64('par') }]);
    const text = (await pending).text();
    host.emit('http-response', [{ rid: 3, data: b64('tial'), error: 'error sending request: connection closed before the answer' }]);
    await expect(text).rejects.toThrow('connection closed before the answer');
  });

  it('gives a body-less status no body and lets the host drop what it still holds', async () => {
    for (const [nth, entry, cancels] of [
      [1, { head: head(204), end: true }, 0],
      [2, { head: head(304) }, 1],
    ] as const) {
      const pending = fetch(url);
      host.reply((await host.next('http|fetch', nth)).id, true, 7);
      await settled();
      host.emit('http-response', [{ rid: 7, ...entry }]);
      const res = await pending;
      expect(res.body).toBeNull();
      await settled();
      expect(host.sent.filter((c) => c.name === 'http|fetch_cancel_body')).toHaveLength(cancels);
    }
  });
});

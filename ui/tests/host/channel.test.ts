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
  it('streams the body chunk by chunk and cancels it midway', async () => {
    const controller = new AbortController();
    const pending = fetch('http://127.0.0.1:7777/api/v1/events?token=t', {
      headers: { accept: 'text/event-stream' },
      signal: controller.signal,
    });
    const start = await host.next('http|fetch');
    expect(start.args).toEqual({
      clientConfig: {
        method: 'GET',
        url: 'http://127.0.0.1:7777/api/v1/events?token=t',
        headers: [['accept', 'text/event-stream']],
        data: null,
      },
    });
    host.reply(start.id, true, 9);
    const send = await host.next('http|fetch_send');
    expect(send.args).toEqual({ rid: 9 });
    host.reply(send.id, true, { status: 200, statusText: 'OK', url: 'http://127.0.0.1:7777/api/v1/events?token=t',
      headers: [['content-type', 'text/event-stream']], rid: 9 });
    const res = await pending;
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('text/event-stream');
    expect(res.url).toBe('http://127.0.0.1:7777/api/v1/events?token=t');

    const reader = res.body!.getReader();
    const first = reader.read();
    host.reply((await host.next('http|fetch_read_body')).id, true, { data: b64('data: 1\n\n'), done: false });
    expect(new TextDecoder().decode((await first).value)).toBe('data: 1\n\n');

    const second = reader.read();
    host.reply((await host.next('http|fetch_read_body', 2)).id, true, { data: b64('data: 2\n\n'), done: false });
    expect(new TextDecoder().decode((await second).value)).toBe('data: 2\n\n');

    const third = reader.read();
    await host.next('http|fetch_read_body', 3);
    controller.abort();
    await expect(third).rejects.toMatchObject({ name: 'AbortError' });
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
    expect(host.sent.filter((c) => c.name === 'http|fetch_read_body')).toHaveLength(3);
  });

  it('cancels a request whose head has not arrived', async () => {
    const controller = new AbortController();
    const pending = fetch('http://127.0.0.1:7777/api/v1/status', { signal: controller.signal });
    host.reply((await host.next('http|fetch')).id, true, 4);
    const send = await host.next('http|fetch_send');
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect((await host.next('http|fetch_cancel')).args).toEqual({ rid: 4 });
    // The host then fails the send; that failure goes nowhere.
    host.reply(send.id, false, 'request cancelled');
    await new Promise((r) => setTimeout(r, 0));
  });

  it('answers non-2xx as a Response and sends the body as base64', async () => {
    host.auto = (call) => {
      if (call.name === 'http|fetch') return { ok: true, value: 1 };
      if (call.name === 'http|fetch_send')
        return { ok: true, value: { status: 401, statusText: 'Unauthorized', url: 'u', headers: [], rid: 1 } };
      if (call.name === 'http|fetch_read_body') return { ok: true, value: { data: b64('{"error":"token"}'), done: true } };
      return undefined;
    };
    const res = await fetch('http://localhost:7777/api/v1/models', { method: 'post', body: '{"a":1}' });
    expect(res.ok).toBe(false);
    expect(res.status).toBe(401);
    expect(await res.json()).toEqual({ error: 'token' });
    expect(host.sent[0].args.clientConfig).toMatchObject({ method: 'POST', data: b64('{"a":1}') });
  });

  it('rejects with the host text when the URL is refused or the connection fails', async () => {
    host.auto = (call) =>
      call.name === 'http|fetch' ? { ok: false, value: 'http|fetch not allowed: the url is outside its scope' } : undefined;
    await expect(fetch('http://127.0.0.1:7778/')).rejects.toThrow('http|fetch not allowed: the url is outside its scope');
  });
});

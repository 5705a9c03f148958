// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChannelTransport } from '../../src/host/channel';
import { fetch } from '../../src/host/http';
import { setTransport } from '../../src/host/transport';
import { FakeHostObject } from './fake-channel';

const BODY_URL = 'app://localhost/__body/9/0123456789abcdef0123456789abcdef';
const text = (bytes: Uint8Array | undefined) => new TextDecoder().decode(bytes);

/** The engine's side of a body URL: a body the test feeds, which fails on abort as the engine's does. */
class BodyUrlFetch {
  calls: { url: string; signal: AbortSignal | null }[] = [];
  controller!: ReadableStreamDefaultController<Uint8Array>;
  cancelled = false;
  refuse = false;

  handle = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const signal = init?.signal ?? null;
    this.calls.push({ url: String(input), signal });
    if (this.refuse) throw new TypeError('Failed to fetch');
    const body = new ReadableStream<Uint8Array>({
      start: (c) => {
        this.controller = c;
        signal?.addEventListener('abort', () => c.error(new DOMException('The operation was aborted.', 'AbortError')));
      },
      cancel: () => void (this.cancelled = true),
    });
    return new Response(body);
  };

  push(piece: string) {
    this.controller.enqueue(new TextEncoder().encode(piece));
  }
}

let host: FakeHostObject;
let engine: BodyUrlFetch;

beforeEach(() => {
  host = new FakeHostObject();
  engine = new BodyUrlFetch();
  vi.spyOn(globalThis, 'fetch').mockImplementation(engine.handle);
  setTransport(createChannelTransport(Promise.resolve(host)));
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

/** Starts a request and answers its head: status 200 unless told. */
async function started(signal?: AbortSignal, status = 200): Promise<Response> {
  const nth = host.sent.filter((c) => c.name === 'http|fetch').length + 1;
  const pending = fetch('http://127.0.0.1:7777/api/v1/events', { signal });
  host.reply((await host.next('http|fetch', nth)).id, true, 9);
  host.reply((await host.next('http|fetch_send', nth)).id, true, {
    status,
    statusText: status === 200 ? 'OK' : 'Not Found',
    url: 'http://127.0.0.1:7777/api/v1/events',
    headers: [['content-type', 'text/event-stream']],
    rid: 9,
  });
  return pending;
}

/** Answers the body read with the body URL, once asked. */
async function giveBodyUrl(): Promise<void> {
  const read = await host.next('http|fetch_read_body');
  expect(read.args).toEqual({ rid: 9, stream: true });
  host.reply(read.id, true, { url: BODY_URL });
  await vi.waitFor(() => expect(engine.calls).toHaveLength(1));
  expect(engine.calls[0].url).toBe(BODY_URL);
}

describe('http body through its URL', () => {
  it('hands over each piece as it arrives, then ends', async () => {
    const res = await started();
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('text/event-stream');
    expect(res.url).toBe('http://127.0.0.1:7777/api/v1/events');
    await giveBodyUrl();

    const reader = res.body!.getReader();
    const first = reader.read();
    engine.push('data: 1\n\n');
    expect(text((await first).value)).toBe('data: 1\n\n');
    const second = reader.read();
    engine.push('data: 2\n\n');
    expect(text((await second).value)).toBe('data: 2\n\n');
    engine.controller.close();
    expect((await reader.read()).done).toBe(true);

    expect(host.sent.filter((c) => c.name === 'http|fetch_read_body')).toHaveLength(1);
    expect(host.sent.some((c) => c.name === 'http|fetch_cancel_body')).toBe(false);
  });

  it('keeps non-2xx a Response with its body', async () => {
    const res = await started(undefined, 404);
    await giveBodyUrl();
    engine.push('{"error":"no such thing"}');
    engine.controller.close();
    expect(res.ok).toBe(false);
    expect(await res.json()).toEqual({ error: 'no such thing' });
  });

  it('aborts both the body URL fetch and the host request', async () => {
    const controller = new AbortController();
    const res = await started(controller.signal);
    await giveBodyUrl();
    const reader = res.body!.getReader();
    const first = reader.read();
    engine.push('data: 1\n\n');
    expect(text((await first).value)).toBe('data: 1\n\n');

    const pending = reader.read();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(engine.calls[0].signal?.aborted).toBe(true);
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });

  it('cancels both when the reader lets go', async () => {
    const res = await started();
    await giveBodyUrl();
    await res.body!.cancel();
    expect(engine.calls[0].signal?.aborted).toBe(true);
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });

  it('rejects the read when the body fails midway or its URL is refused', async () => {
    const res = await started();
    await giveBodyUrl();
    const reader = res.body!.getReader();
    const first = reader.read();
    engine.push('part');
    expect(text((await first).value)).toBe('part');
    engine.controller.error(new TypeError('network error'));
    await expect(reader.read()).rejects.toThrow('network error');
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });

    engine = new BodyUrlFetch();
    engine.refuse = true;
    vi.mocked(globalThis.fetch).mockImplementation(engine.handle);
    const refused = await started();
    const read = await host.next('http|fetch_read_body', 2);
    host.reply(read.id, true, { url: BODY_URL });
    await expect(refused.text()).rejects.toThrow('Failed to fetch');
    expect((await host.next('http|fetch_cancel_body', 2)).args).toEqual({ rid: 9 });
  });
});

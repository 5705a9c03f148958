// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChannelTransport } from '../../src/host/channel';
import { fetch } from '../../src/host/http';
import { setTransport } from '../../src/host/transport';
import { FakeHostObject, type SentCall } from './fake-channel';

const segmentUrl = (n: number) => `app://localhost/__body/9/${String(n).padStart(32, '0')}`;
const text = (bytes: Uint8Array | undefined) => new TextDecoder().decode(bytes);

/** The engine's XMLHttpRequest for body URLs: the test answers each request. */
class FakeXhr {
  static made: FakeXhr[] = [];
  url = '';
  responseType = '';
  status = 0;
  response: ArrayBuffer | null = null;
  aborted = false;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;

  constructor() {
    FakeXhr.made.push(this);
  }
  open(method: string, url: string) {
    expect(method).toBe('GET');
    this.url = url;
  }
  send() {}
  abort() {
    this.aborted = true;
    this.onabort?.();
  }
  answer(body: string) {
    this.status = 200;
    this.response = new TextEncoder().encode(body).buffer as ArrayBuffer;
    this.onload?.();
  }
  fail() {
    this.onerror?.();
  }
}

let host: FakeHostObject;

beforeEach(() => {
  FakeXhr.made = [];
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  host = new FakeHostObject();
  setTransport(createChannelTransport(Promise.resolve(host)));
});

afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

/** Starts a request and answers its head: status 200 unless told. */
async function started(signal?: AbortSignal, status = 200): Promise<Response> {
  const pending = fetch('http://127.0.0.1:7777/api/v1/events', { signal });
  host.reply((await host.next('http|fetch')).id, true, 9);
  host.reply((await host.next('http|fetch_send')).id, true, {
    status,
    statusText: status === 200 ? 'OK' : 'Not Found',
    url: 'http://127.0.0.1:7777/api/v1/events',
    headers: [['content-type', 'text/event-stream']],
    rid: 9,
  });
  return pending;
}

const reads = () => host.sent.filter((c) => c.name === 'http|fetch_read_body');

/** Answers the nth body read with a segment URL and returns the request made for it. */
async function giveSegment(nth: number): Promise<FakeXhr> {
  const read: SentCall = await host.next('http|fetch_read_body', nth);
  expect(read.args).toEqual({ rid: 9, stream: true });
  host.reply(read.id, true, { url: segmentUrl(nth) });
  await vi.waitFor(() => expect(FakeXhr.made).toHaveLength(nth));
  const xhr = FakeXhr.made[nth - 1];
  expect(xhr.url).toBe(segmentUrl(nth));
  expect(xhr.responseType).toBe('arraybuffer');
  return xhr;
}

describe('http body through segment URLs', () => {
  it('hands over each segment as it comes, then ends at the host answer', async () => {
    const res = await started();
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('text/event-stream');
    expect(res.url).toBe('http://127.0.0.1:7777/api/v1/events');

    const reader = res.body!.getReader();
    const first = reader.read();
    (await giveSegment(1)).answer('data: 1\n\n');
    expect(text((await first).value)).toBe('data: 1\n\n');

    // An empty segment delivers nothing and the read goes on.
    const second = reader.read();
    (await giveSegment(2)).answer('');
    (await giveSegment(3)).answer('data: 2\n\n');
    expect(text((await second).value)).toBe('data: 2\n\n');

    const end = reader.read();
    host.reply((await host.next('http|fetch_read_body', 4)).id, true, { data: '', done: true });
    expect((await end).done).toBe(true);
    expect(host.sent.some((c) => c.name === 'http|fetch_cancel_body')).toBe(false);
  });

  it('keeps non-2xx a Response with its body', async () => {
    const res = await started(undefined, 404);
    const body = res.text();
    (await giveSegment(1)).answer('{"error":"no such thing"}');
    host.reply((await host.next('http|fetch_read_body', 2)).id, true, { data: '', done: true });
    expect(res.ok).toBe(false);
    expect(JSON.parse(await body)).toEqual({ error: 'no such thing' });
  });

  it('aborts the segment request and the host request', async () => {
    const controller = new AbortController();
    const res = await started(controller.signal);
    const reader = res.body!.getReader();
    const first = reader.read();
    (await giveSegment(1)).answer('data: 1\n\n');
    expect(text((await first).value)).toBe('data: 1\n\n');

    const pending = reader.read();
    const segment = await giveSegment(2);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(segment.aborted).toBe(true);
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });

  it('cancels both when the reader lets go', async () => {
    const res = await started();
    const reader = res.body!.getReader();
    void reader.read().catch(() => {});
    const segment = await giveSegment(1);
    await reader.cancel();
    expect(segment.aborted).toBe(true);
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });

  it('rejects the read with the host text when the body fails', async () => {
    const res = await started();
    const reader = res.body!.getReader();
    const first = reader.read();
    (await giveSegment(1)).answer('part');
    expect(text((await first).value)).toBe('part');
    const failed = reader.read();
    host.reply((await host.next('http|fetch_read_body', 2)).id, false, 'error sending request: connection closed before the answer');
    await expect(failed).rejects.toThrow('connection closed before the answer');
    expect(reads()).toHaveLength(2);
  });

  it('asks the host how the body ended when a segment fails, and cancels it when it reads on', async () => {
    // The host reads on: the segment failed on its own.
    let body = (await started()).text();
    (await giveSegment(1)).fail();
    host.reply((await host.next('http|fetch_read_body', 2)).id, true, { url: segmentUrl(2) });
    await expect(body).rejects.toThrow('the response body could not be read');
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
    expect(FakeXhr.made).toHaveLength(1);

    // The host ended the segment with nothing in it: its answer decides.
    for (const [ok, answer, outcome] of [
      [false, 'request cancelled', 'rejects'],
      [true, { data: '', done: true }, 'resolves'],
    ] as const) {
      host = new FakeHostObject();
      setTransport(createChannelTransport(Promise.resolve(host)));
      FakeXhr.made = [];
      body = (await started()).text();
      (await giveSegment(1)).fail();
      host.reply((await host.next('http|fetch_read_body', 2)).id, ok, answer);
      if (outcome === 'rejects') await expect(body).rejects.toThrow('request cancelled');
      else await expect(body).resolves.toBe('');
      expect(host.sent.some((c) => c.name === 'http|fetch_cancel_body')).toBe(false);
    }
  });
});

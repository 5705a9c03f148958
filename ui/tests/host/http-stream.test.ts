// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChannelTransport } from '../../src/host/channel';
import { acknowledgeBytes, fetch, type PushedEntry } from '../../src/host/http';
import { setTransport } from '../../src/host/transport';
import { FakeHostObject } from './fake-channel';

const segmentUrl = (n: number) => `app://localhost/__body/9/${String(n).padStart(32, '0')}`;
const text = (bytes: Uint8Array | undefined) => new TextDecoder().decode(bytes);
const b64 = (s: string) => Buffer.from(s).toString('base64');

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
  answer(body: string | Uint8Array) {
    this.status = 200;
    const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
    this.response = bytes.slice().buffer as ArrayBuffer;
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

const push = (...entries: Omit<PushedEntry, 'rid'>[]) => host.emit('http-response', entries.map((e) => ({ rid: 9, ...e })));
const head = { status: 200, statusText: 'OK', url: 'http://127.0.0.1:7777/api/v1/events', headers: [] as [string, string][] };
const sent = (name: string) => host.sent.filter((c) => c.name === name);

/** Starts a request as request 9 and pushes its head. */
async function started(signal?: AbortSignal): Promise<Response> {
  const pending = fetch('http://127.0.0.1:7777/api/v1/events', { signal });
  host.reply((await host.next('http|fetch')).id, true, 9);
  await new Promise((r) => setTimeout(r, 0));
  push({ head });
  return pending;
}

/** The nth request made for a body URL, once made. */
async function segment(nth: number): Promise<FakeXhr> {
  await vi.waitFor(() => expect(FakeXhr.made.length).toBeGreaterThanOrEqual(nth));
  const xhr = FakeXhr.made[nth - 1];
  expect(xhr.url).toBe(segmentUrl(nth));
  expect(xhr.responseType).toBe('arraybuffer');
  return xhr;
}

describe('http bodies by segment URL', () => {
  it('reads each segment in its place among the inline pieces, then ends', async () => {
    const reader = (await started()).body!.getReader();
    push({ url: segmentUrl(1) }, { data: b64(' and inline') });
    const first = reader.read();
    (await segment(1)).answer('a segment');
    expect(text((await first).value)).toBe('a segment');
    expect(text((await reader.read()).value)).toBe(' and inline');
    // An empty segment delivers nothing; the end comes with the last one.
    push({ url: segmentUrl(2) }, { url: segmentUrl(3), end: true });
    (await segment(2)).answer('');
    (await segment(3)).answer('last');
    expect(text((await reader.read()).value)).toBe('last');
    expect((await reader.read()).done).toBe(true);
    expect(sent('http|fetch_cancel_body')).toHaveLength(0);
  });

  it('delivers a segment before the failure the host reports after it', async () => {
    const reader = (await started()).body!.getReader();
    push({ url: segmentUrl(1) }, { error: 'error sending request: connection closed before the answer' });
    const first = reader.read();
    (await segment(1)).answer('partial');
    expect(text((await first).value)).toBe('partial');
    await expect(reader.read()).rejects.toThrow('connection closed before the answer');
  });

  it('aborts the segment request and the host request', async () => {
    const controller = new AbortController();
    const reader = (await started(controller.signal)).body!.getReader();
    push({ url: segmentUrl(1) });
    const pending = reader.read();
    const xhr = await segment(1);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(xhr.aborted).toBe(true);
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });

  it('cancels both when the reader lets go', async () => {
    const reader = (await started()).body!.getReader();
    push({ url: segmentUrl(1) });
    const xhr = await segment(1);
    await reader.cancel();
    expect(xhr.aborted).toBe(true);
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });

  it('fails the body and lets the host go when a segment cannot be read', async () => {
    const body = (await started()).text();
    push({ url: segmentUrl(1) }, { data: b64('after it') });
    (await segment(1)).fail();
    await expect(body).rejects.toThrow('the response body could not be read');
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });
});

describe('http acknowledgements', () => {
  const piece = new Uint8Array(acknowledgeBytes / 4);

  it('tells the host what the reader has taken, once enough has gathered', async () => {
    const reader = (await started()).body!.getReader();
    const take = async (from: number) => {
      for (let i = from; i < from + 4; i++) {
        push({ url: segmentUrl(i) });
        const next = reader.read();
        (await segment(i)).answer(piece);
        expect((await next).value).toHaveLength(piece.length);
      }
    };
    await take(1);
    // Told when the reader asks for more after taking a mebibyte, not before.
    expect(sent('http|fetch_read_body')).toHaveLength(0);
    const waiting = reader.read();
    expect((await host.next('http|fetch_read_body')).args).toEqual({ rid: 9, taken: acknowledgeBytes });
    push({ data: b64('x') });
    expect(text((await waiting).value)).toBe('x');
    await take(5);
    void reader.read();
    expect((await host.next('http|fetch_read_body', 2)).args).toEqual({ rid: 9, taken: acknowledgeBytes + 1 });
  });

  it('tells nothing while the reader does not take what came', async () => {
    const response = await started();
    for (let i = 1; i <= 8; i++) {
      push({ url: segmentUrl(i) });
      (await segment(i)).answer(piece);
    }
    await new Promise((r) => setTimeout(r, 0));
    expect(sent('http|fetch_read_body')).toHaveLength(0);
    // Taking it later tells the host at once.
    const reader = response.body!.getReader();
    for (let i = 0; i < 8; i++) await reader.read();
    void reader.read();
    expect((await host.next('http|fetch_read_body')).args).toEqual({ rid: 9, taken: 8 * piece.length });
  });
});

describe('http heads', () => {
  /** Starts a request as request 9 and pushes the entries given. */
  async function answered(entries: Omit<PushedEntry, 'rid'>[], signal?: AbortSignal): Promise<Response> {
    const pending = fetch('http://127.0.0.1:7777/api/v1/status', { signal });
    host.reply((await host.next('http|fetch')).id, true, 9);
    await new Promise((r) => setTimeout(r, 0));
    push(...entries);
    return pending;
  }

  it('hands the reason phrase and header values over as the Latin-1 text the host sends', async () => {
    const res = await answered([
      {
        head: { ...head, statusText: 'caf\u00e9', headers: [['X-Name', 'caf\u00e9'], ['X-Utf8', 'caf\u00c3\u00a9']] },
        data: b64('ok'),
        end: true,
      },
    ]);
    expect(res.statusText).toBe('caf\u00e9');
    expect(res.headers.get('x-name')).toBe('caf\u00e9');
    expect(res.headers.get('x-utf8')).toBe('caf\u00c3\u00a9');
    expect(await res.text()).toBe('ok');
  });

  it.each([
    ['an informational status', { ...head, status: 101 }],
    ['a status past 599', { ...head, status: 600 }],
    ['a header value past U+00FF', { ...head, headers: [['X-Name', 'caf\ufffd']] as [string, string][] }],
    ['a reason phrase past U+00FF', { ...head, statusText: 'caf\ufffd' }],
  ])('ends a request whose head no Response can carry (%s) and lets the host go', async (_, bad) => {
    const controller = new AbortController();
    const removed = vi.spyOn(controller.signal, 'removeEventListener');
    await expect(answered([{ head: bad }], controller.signal)).rejects.toThrow();
    expect((await host.next('http|fetch_cancel')).args).toEqual({ rid: 9 });
    expect(removed).toHaveBeenCalledWith('abort', expect.any(Function));
    // What still comes for it is dropped; the host hears of nothing more.
    push({ data: b64('late'), end: true });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    expect(sent('http|fetch_cancel')).toHaveLength(1);
    expect(sent('http|fetch_cancel_body')).toHaveLength(0);
  });

  it('needs no cancel when the entry with the head already ended the request', async () => {
    await expect(answered([{ head: { ...head, status: 103 }, end: true }])).rejects.toThrow();
    push({ data: b64('late') });
    await new Promise((r) => setTimeout(r, 0));
    expect(sent('http|fetch_cancel')).toHaveLength(0);
    expect(sent('http|fetch_cancel_body')).toHaveLength(0);
  });

  it('fails the body and lets the host go when a piece cannot be handled', async () => {
    const body = (await started()).text();
    push({ data: '%not base64%' }, { data: b64('after it'), end: true });
    await expect(body).rejects.toThrow();
    expect((await host.next('http|fetch_cancel_body')).args).toEqual({ rid: 9 });
  });
});

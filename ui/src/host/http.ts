import { fromBase64, toBase64 } from './bytes';
import { HostError, invoke } from './core';
import { getTransport, type Transport } from './transport';

export interface HostRequestInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | ArrayBuffer | Uint8Array | URLSearchParams | null;
  signal?: AbortSignal | null;
}

/** The host event that carries pushed responses: a list of entries. */
export const responseEvent = 'http-response';

/**
 * What the host pushes about one request, in this order when several are
 * present: its head, a piece of its body (inline, or as a one-time URL whose
 * response is the next segment), and how it ended.
 */
export interface PushedEntry {
  rid: number;
  head?: { status: number; statusText: string; url: string; headers: [string, string][] };
  data?: string;
  url?: string;
  end?: true;
  error?: string;
}

/**
 * The page tells the host what it has taken once this much has gathered; the
 * host hands over at most 4 MiB that it has not been told of.
 */
export const acknowledgeBytes = 1 << 20;

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

function bodyBytes(body: HostRequestInit['body']): Uint8Array | null {
  if (body === undefined || body === null) return null;
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (body instanceof URLSearchParams) return new TextEncoder().encode(body.toString());
  if (body instanceof Uint8Array) return body;
  return new Uint8Array(body);
}

const endsRequest = (entry: PushedEntry) => entry.end === true || typeof entry.error === 'string';

// Statuses whose responses carry no body.
const NULL_BODY = new Set([101, 103, 204, 205, 304]);

/**
 * Reads one body segment from its URL. This engine's fetch() refuses the page's
 * own scheme, so the segment comes by XMLHttpRequest, as raw bytes.
 */
function readSegment(url: string, signal: AbortSignal): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(abortError());
    const xhr = new XMLHttpRequest();
    const onAbort = () => xhr.abort();
    const settle = (fn: () => void) => {
      signal.removeEventListener('abort', onAbort);
      fn();
    };
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () =>
      settle(() =>
        xhr.status === 200
          ? resolve(new Uint8Array(xhr.response as ArrayBuffer))
          : reject(new TypeError('the response body could not be read')),
      );
    xhr.onerror = () => settle(() => reject(new TypeError('the response body could not be read')));
    xhr.onabort = () => settle(() => reject(abortError()));
    signal.addEventListener('abort', onAbort, { once: true });
    xhr.send();
  });
}

// Requests whose pushes are awaited, by id.
const receivers = new Map<number, (entry: PushedEntry) => void>();
// Entries that came before their request's id did; kept only while a start awaits its id.
let early: PushedEntry[] = [];
let starting = 0;
let subscribed: { transport: Transport; stop: () => void } | null = null;

function receive(name: string, payload: string): void {
  if (name !== responseEvent) return;
  let entries: unknown;
  try {
    entries = JSON.parse(payload);
  } catch {
    return;
  }
  if (!Array.isArray(entries)) return;
  for (const entry of entries as PushedEntry[]) {
    const to = receivers.get(entry.rid);
    if (to) to(entry);
    else if (starting > 0) early.push(entry);
  }
}

// Pushes follow the transport in use; a new transport (tests) gets a new subscription.
function ensureSubscribed(): void {
  const transport = getTransport();
  if (subscribed?.transport === transport) return;
  subscribed?.stop();
  subscribed = { transport, stop: transport.subscribe(receive) };
}

/** Starts a pushed request and gives its id with the entries that came before it. */
async function start(clientConfig: Record<string, unknown>): Promise<{ rid: number; before: PushedEntry[] }> {
  ensureSubscribed();
  starting++;
  let rid: number | null = null;
  try {
    rid = await invoke<number>('http|fetch', { clientConfig, push: true });
    return { rid, before: early.filter((e) => e.rid === rid) };
  } finally {
    starting--;
    early = starting > 0 ? early.filter((e) => e.rid !== rid) : [];
  }
}

/**
 * Makes an HTTP request through the host. Resolves with a Response as soon as
 * the head arrived; its body streams as the host pushes it. A non-2xx answer
 * is a Response too. The signal cancels the request or its body.
 */
export async function fetch(input: string | URL, init: HostRequestInit = {}): Promise<Response> {
  const signal = init.signal ?? null;
  if (signal?.aborted) throw abortError();

  const headers = Array.from(new Headers(init.headers ?? {}).entries());
  const bytes = bodyBytes(init.body);
  const { rid, before } = await start({
    method: (init.method ?? 'GET').toUpperCase(),
    url: String(input),
    headers,
    data: bytes ? toBase64(bytes) : null,
  });
  const cancel = (command: 'http|fetch_cancel' | 'http|fetch_cancel_body') =>
    void invoke(command, { rid }).catch(() => {});
  if (signal?.aborted) {
    cancel('http|fetch_cancel');
    throw abortError();
  }

  return new Promise<Response>((resolve, reject) => {
    let phase: 'head' | 'body' | 'done' = 'head';
    // Read through a call: handling an entry moves the phase on.
    const now = () => phase;
    let body: ReadableStreamDefaultController<Uint8Array> | null = null;
    const segments = new AbortController();
    let taken = 0;
    let acknowledged = 0;
    // Entries are handled one after another: a segment is read before what follows it.
    let queue = Promise.resolve();

    const finish = () => {
      phase = 'done';
      receivers.delete(rid);
      signal?.removeEventListener('abort', onAbort);
    };
    const fail = (err: unknown) => {
      if (phase === 'head') reject(err);
      else if (phase === 'body') body?.error(err);
      finish();
    };
    function onAbort() {
      if (phase === 'done') return;
      cancel(phase === 'head' ? 'http|fetch_cancel' : 'http|fetch_cancel_body');
      segments.abort();
      fail(abortError());
    }
    signal?.addEventListener('abort', onAbort, { once: true });

    const deliver = (bytes: Uint8Array) => {
      if (bytes.length === 0 || !body) return;
      taken += bytes.length;
      body.enqueue(bytes);
    };

    const open = (head: NonNullable<PushedEntry['head']>, ends: boolean) => {
      const empty = NULL_BODY.has(head.status);
      const stream = empty
        ? null
        : new ReadableStream<Uint8Array>(
            {
              start(controller) {
                body = controller;
              },
              // Called once the reader has taken everything so far and waits for more.
              pull() {
                if (phase !== 'done' && taken - acknowledged >= acknowledgeBytes) {
                  void invoke('http|fetch_read_body', { rid, taken: taken - acknowledged }).catch(() => {});
                  acknowledged = taken;
                }
              },
              cancel() {
                if (phase === 'done') return;
                cancel('http|fetch_cancel_body');
                segments.abort();
                finish();
              },
            },
            { highWaterMark: 0 },
          );
      const response = new Response(stream, { status: head.status, statusText: head.statusText, headers: head.headers });
      Object.defineProperty(response, 'url', { value: head.url });
      phase = 'body';
      if (empty) {
        if (!ends) cancel('http|fetch_cancel_body');
        finish();
      }
      resolve(response);
    };

    // Ends the request for a fault of the page's own (a head no Response can
    // carry, say); the host lets it go too, unless the entry ended it already.
    const abandon = (err: unknown, ended: boolean) => {
      if (phase === 'done') return;
      if (!ended) cancel(phase === 'head' ? 'http|fetch_cancel' : 'http|fetch_cancel_body');
      segments.abort();
      fail(err);
    };

    const handle = async (entry: PushedEntry) => {
      if (phase === 'done') return;
      const ends = endsRequest(entry);
      if (entry.head) open(entry.head, ends);
      if (now() === 'done') return;
      if (now() === 'head') {
        // No head: the request failed before an answer.
        if (typeof entry.error === 'string') fail(new HostError(entry.error));
        return;
      }
      if (typeof entry.data === 'string') deliver(fromBase64(entry.data));
      if (typeof entry.url === 'string') {
        let segment: Uint8Array;
        try {
          segment = await readSegment(entry.url, segments.signal);
        } catch (err) {
          if (now() === 'done') return;
          cancel('http|fetch_cancel_body');
          fail(err);
          return;
        }
        if (now() === 'done') return;
        deliver(segment);
      }
      if (typeof entry.error === 'string') fail(new HostError(entry.error));
      else if (entry.end) {
        body?.close();
        finish();
      }
    };

    receivers.set(rid, (entry) => {
      // A handler that throws ends its request, never the queue.
      queue = queue.then(() => handle(entry)).catch((err: unknown) => abandon(err, endsRequest(entry)));
    });
    for (const entry of before) receivers.get(rid)?.(entry);
  });
}

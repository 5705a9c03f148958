import { fromBase64, toBase64 } from './bytes';
import { invoke } from './core';

export interface HostRequestInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | ArrayBuffer | Uint8Array | URLSearchParams | null;
  signal?: AbortSignal | null;
  /** Milliseconds to wait for the connection. */
  connectTimeout?: number;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

interface BodyChunk {
  data: string;
  done: boolean;
}

/** The answer to a read that asks for the body URL. */
interface BodyUrl {
  url: string;
}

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

// Statuses whose responses carry no body.
const NULL_BODY = new Set([101, 103, 204, 205, 304]);

/**
 * The body of host request `rid`. The first read asks the host for the body's
 * one-time URL on the page's own origin (fetch_read_body with stream: true) and
 * hands over that fetch's body as it arrives; a host that answers such a read
 * with a base64 chunk instead (the browser shim) is read chunk by chunk over
 * the channel. `ended` tells whether the request was aborted or finished.
 */
function bodyStream(
  rid: number,
  ended: () => boolean,
  finish: () => void,
  onAbort: (abort: () => void) => void,
): ReadableStream<Uint8Array> {
  const streamAbort = new AbortController();
  let source: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let first = true;
  const cancelHost = () => void invoke('http|fetch_cancel_body', { rid }).catch(() => {});

  // Delivers one channel chunk; true when the pull is over.
  const deliver = (controller: ReadableStreamDefaultController<Uint8Array>, chunk: BodyChunk): boolean => {
    const data = chunk.data ? fromBase64(chunk.data) : new Uint8Array(0);
    if (data.length > 0) controller.enqueue(data);
    if (chunk.done) {
      finish();
      controller.close();
      return true;
    }
    return data.length > 0;
  };

  return new ReadableStream<Uint8Array>({
    start(controller) {
      onAbort(() => {
        streamAbort.abort();
        controller.error(abortError());
      });
    },
    async pull(controller) {
      try {
        if (first) {
          first = false;
          const answer = await invoke<BodyChunk | BodyUrl>('http|fetch_read_body', { rid, stream: true });
          if (ended()) return;
          if (typeof (answer as BodyUrl).url === 'string') {
            try {
              const res = await globalThis.fetch((answer as BodyUrl).url, { signal: streamAbort.signal, cache: 'no-store' });
              if (!res.body) throw new TypeError('the body URL gave no body');
              source = res.body.getReader();
            } catch (err) {
              if (!ended()) cancelHost();
              throw err;
            }
            if (ended()) return;
          } else if (deliver(controller, answer as BodyChunk)) {
            return;
          }
        }
        if (source) {
          let next: ReadableStreamReadResult<Uint8Array>;
          try {
            next = await source.read();
          } catch (err) {
            if (!ended()) cancelHost();
            throw err;
          }
          if (ended()) return;
          if (next.done) {
            finish();
            controller.close();
          } else {
            controller.enqueue(next.value);
          }
          return;
        }
        for (;;) {
          const chunk = await invoke<BodyChunk>('http|fetch_read_body', { rid });
          if (ended()) return;
          if (deliver(controller, chunk)) return;
        }
      } catch (err) {
        if (ended()) return; // aborted meanwhile; the stream already errored
        finish();
        controller.error(err);
      }
    },
    cancel() {
      streamAbort.abort();
      if (!ended()) cancelHost();
      finish();
    },
  });
}

/**
 * Makes an HTTP request through the host. Resolves with a Response as soon as
 * the head arrived; its body streams as the host receives it. A
 * non-2xx answer is a Response too. The signal cancels the request or its body.
 */
export async function fetch(input: string | URL, init: HostRequestInit = {}): Promise<Response> {
  const signal = init.signal ?? null;
  if (signal?.aborted) throw abortError();

  const headers = Array.from(new Headers(init.headers ?? {}).entries());
  const bytes = bodyBytes(init.body);
  const clientConfig: Record<string, unknown> = {
    method: (init.method ?? 'GET').toUpperCase(),
    url: String(input),
    headers,
    data: bytes ? toBase64(bytes) : null,
  };
  if (init.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;

  const rid = await invoke<number>('http|fetch', { clientConfig });

  let phase: 'head' | 'body' | 'done' = 'head';
  let abortBody: (() => void) | null = null;
  const onAbort = () => {
    if (phase === 'head') void invoke('http|fetch_cancel', { rid }).catch(() => {});
    else if (phase === 'body') {
      void invoke('http|fetch_cancel_body', { rid }).catch(() => {});
      abortBody?.();
    }
    phase = 'done';
  };
  signal?.addEventListener('abort', onAbort, { once: true });

  // After a cancel the host fails the pending send; nobody waits for it then.
  const send = invoke<ResponseHead>('http|fetch_send', { rid });
  send.catch(() => {});
  let head: ResponseHead;
  try {
    head = await Promise.race([
      send,
      new Promise<never>((_, reject) => {
        if (signal?.aborted) reject(abortError());
        signal?.addEventListener('abort', () => reject(abortError()), { once: true });
      }),
    ]);
  } catch (err) {
    signal?.removeEventListener('abort', onAbort);
    throw err;
  }
  if (signal?.aborted) throw abortError();
  phase = 'body';

  const finish = () => {
    phase = 'done';
    signal?.removeEventListener('abort', onAbort);
  };

  let body: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY.has(head.status)) {
    void invoke('http|fetch_cancel_body', { rid: head.rid }).catch(() => {});
    finish();
  } else {
    body = bodyStream(head.rid, () => phase === 'done', finish, (abort) => (abortBody = abort));
  }

  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

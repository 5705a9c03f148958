import { fromBase64, toBase64 } from './bytes';
import { invoke } from './core';

export interface HostRequestInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | ArrayBuffer | Uint8Array | URLSearchParams | null;
  signal?: AbortSignal | null;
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

/**
 * The body of host request `rid`. Each read asks the host for the body's next
 * segment as a one-time URL on the page's own origin (fetch_read_body with
 * stream: true) and hands over that segment's bytes; a host that answers with
 * a base64 chunk instead (the browser shim) is read chunk by chunk over the
 * channel. Either way the end ({done: true}) and a failure (the host's text)
 * come over the channel. `ended` tells whether the request was aborted or
 * finished.
 */
function bodyStream(
  rid: number,
  ended: () => boolean,
  finish: () => void,
  onAbort: (abort: () => void) => void,
): ReadableStream<Uint8Array> {
  const segmentAbort = new AbortController();
  const cancelHost = () => void invoke('http|fetch_cancel_body', { rid }).catch(() => {});

  return new ReadableStream<Uint8Array>({
    start(controller) {
      onAbort(() => {
        segmentAbort.abort();
        controller.error(abortError());
      });
    },
    async pull(controller) {
      // A segment URL refused because its request went away meanwhile fails in
      // the engine; the channel then tells how the body ended (its end, or the
      // host's text).
      let segmentFailure: unknown = null;
      try {
        for (;;) {
          const answer = await invoke<BodyChunk | BodyUrl>('http|fetch_read_body', { rid, stream: true });
          if (ended()) return;
          let data: Uint8Array;
          if (typeof (answer as BodyUrl).url === 'string') {
            if (segmentFailure !== null) {
              // The host reads on: the segment failed on its own.
              cancelHost();
              throw segmentFailure;
            }
            try {
              data = await readSegment((answer as BodyUrl).url, segmentAbort.signal);
            } catch (err) {
              if (ended() || (err instanceof DOMException && err.name === 'AbortError')) {
                if (!ended()) cancelHost();
                throw err;
              }
              segmentFailure = err;
              continue;
            }
            if (ended()) return;
          } else {
            const chunk = answer as BodyChunk;
            data = chunk.data ? fromBase64(chunk.data) : new Uint8Array(0);
            if (chunk.done) {
              if (data.length > 0) controller.enqueue(data);
              finish();
              controller.close();
              return;
            }
          }
          if (data.length > 0) {
            controller.enqueue(data);
            return;
          }
        }
      } catch (err) {
        if (ended()) return; // aborted meanwhile; the stream already errored
        finish();
        controller.error(err);
      }
    },
    cancel() {
      segmentAbort.abort();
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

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
 * Makes an HTTP request through the host. Resolves with a Response as soon as
 * the head arrived; its body streams chunk by chunk as the host reads it. A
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
    body = new ReadableStream<Uint8Array>({
      start(controller) {
        abortBody = () => controller.error(abortError());
      },
      async pull(controller) {
        for (;;) {
          let chunk: BodyChunk;
          try {
            chunk = await invoke<BodyChunk>('http|fetch_read_body', { rid: head.rid });
          } catch (err) {
            if (phase === 'done') return;  // aborted meanwhile; the stream already errored
            finish();
            controller.error(err);
            return;
          }
          if (phase === 'done') return;
          const data = chunk.data ? fromBase64(chunk.data) : new Uint8Array(0);
          if (data.length > 0) controller.enqueue(data);
          if (chunk.done) {
            finish();
            controller.close();
            return;
          }
          if (data.length > 0) return;
        }
      },
      cancel() {
        if (phase === 'body') void invoke('http|fetch_cancel_body', { rid: head.rid }).catch(() => {});
        finish();
      },
    });
  }

  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

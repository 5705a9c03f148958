// Reads the daemon's event-stream text: UTF-8 lines split at LF, "event: " lines
// naming the events, each "data: " line one JSON payload.

/** Most bytes the reader holds while it waits for the end of a line. */
export const maxPendingLineBytes = 1 << 20;

export class LineTooLongError extends Error {
  constructor(limit: number) {
    super(`events: a line grew past ${limit} bytes without ending`);
    this.name = 'LineTooLongError';
  }
}

export type EventHandler = (name: string, payload: unknown) => void;

const LF = 0x0a;

export interface EventParser {
  /** Feeds one chunk of the body. Throws LineTooLongError when a line outgrows the limit. */
  push(chunk: Uint8Array): void;
}

export function createEventParser(onEvent: EventHandler, maxPending = maxPendingLineBytes): EventParser {
  // Bytes are kept until a line feed arrives and each whole line is decoded at once:
  // a LF byte never occurs inside a multi-byte UTF-8 character, so a character split
  // between chunks is joined, and no buffer is searched twice.
  const decoder = new TextDecoder();
  let name = '';
  let pending: Uint8Array[] = [];
  let pendingBytes = 0;

  const handleLine = (bytes: Uint8Array) => {
    const line = decoder.decode(bytes).trimEnd();
    if (line.startsWith('event: ')) {
      name = line.slice(7);
    } else if (line.startsWith('data: ')) {
      try {
        onEvent(name, JSON.parse(line.slice(6)));
      } catch {
        // a malformed payload or a failing handler loses only this event
      }
    }
  };

  const takePending = (tail: Uint8Array): Uint8Array => {
    if (pending.length === 0) return tail;
    const all = new Uint8Array(pendingBytes + tail.length);
    let at = 0;
    for (const p of pending) {
      all.set(p, at);
      at += p.length;
    }
    all.set(tail, at);
    pending = [];
    pendingBytes = 0;
    return all;
  };

  return {
    push(chunk) {
      let start = 0;
      for (let lf = chunk.indexOf(LF); lf !== -1; lf = chunk.indexOf(LF, start)) {
        handleLine(takePending(chunk.subarray(start, lf)));
        start = lf + 1;
      }
      if (start < chunk.length) {
        const rest = chunk.subarray(start);
        if (pendingBytes + rest.length > maxPending) {
          pending = [];
          pendingBytes = 0;
          throw new LineTooLongError(maxPending);
        }
        // The caller may reuse its chunk buffer, so keep a copy.
        pending.push(rest.slice());
        pendingBytes += rest.length;
      }
    },
  };
}

/** Reads a body to its end; text after the last line feed is dropped. */
export async function readEventLines(
  body: ReadableStream<Uint8Array>,
  onEvent: EventHandler,
  signal?: AbortSignal,
  maxPending = maxPendingLineBytes,
): Promise<void> {
  const parser = createEventParser(onEvent, maxPending);
  const reader = body.getReader();
  const cancel = () => {
    reader.cancel().catch(() => {});
  };
  signal?.addEventListener('abort', cancel);
  try {
    for (;;) {
      if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
      const { done, value } = await reader.read();
      // A cancel on abort ends the read as if the body were done.
      if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
      if (done) return;
      parser.push(value);
    }
  } catch (e) {
    cancel();
    throw e;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}

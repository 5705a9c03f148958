// Reads the daemon's event-stream text: UTF-8 lines split at LF, "event: " lines
// naming the events, each "data: " line one JSON payload.

/** Most bytes a line may have, its line feed not counted. */
export const maxPendingLineBytes = 1 << 20;

export class LineTooLongError extends Error {
  constructor(limit: number) {
    super(`a line grew past ${limit} bytes`);
    this.name = 'LineTooLongError';
  }
}

export type EventHandler = (name: string, payload: unknown) => void;

const LF = 0x0a;

export type EventParser = LineSplitter;

export interface LineSplitter {
  /** Feeds one chunk of the body. Throws LineTooLongError when a line, whole or not, outgrows the limit. */
  push(chunk: Uint8Array): void;
}

/**
 * Cuts a UTF-8 body into lines at LF and hands each whole line, decoded and
 * without its LF, to `onLine`; text after the last LF waits for the next chunk.
 */
export function createLineSplitter(onLine: (line: string) => void, maxPending = maxPendingLineBytes): LineSplitter {
  // Bytes are kept until a line feed arrives and each whole line is decoded at once:
  // a LF byte never occurs inside a multi-byte UTF-8 character, so a character split
  // between chunks is joined, and no byte is looked at twice.
  const decoder = new TextDecoder();
  let buf = new Uint8Array(256);
  let held = 0;

  const hold = (chunk: Uint8Array, from: number, to: number) => {
    const n = to - from;
    if (held + n > buf.length) {
      let size = buf.length * 2;
      while (size < held + n) size *= 2;
      const grown = new Uint8Array(size);
      grown.set(buf.subarray(0, held));
      buf = grown;
    }
    if (n <= 32) for (let i = from; i < to; i++) buf[held + i - from] = chunk[i];
    else buf.set(chunk.subarray(from, to), held);
    held += n;
  };

  const tooLong = (): never => {
    held = 0;
    buf = new Uint8Array(256);
    throw new LineTooLongError(maxPending);
  };

  return {
    push(chunk) {
      if (chunk.length === 1 && chunk[0] !== LF && held < buf.length && held < maxPending) {
        buf[held++] = chunk[0];
        return;
      }
      let start = 0;
      for (let lf = chunk.indexOf(LF); lf !== -1; lf = chunk.indexOf(LF, start)) {
        // A whole line counts as much as one still waiting for its end.
        if (held + lf - start > maxPending) tooLong();
        if (held === 0) {
          onLine(decoder.decode(chunk.subarray(start, lf)));
        } else {
          hold(chunk, start, lf);
          const line = decoder.decode(buf.subarray(0, held));
          held = 0;
          // Give back the room a very long line took.
          if (buf.length > 64 * 1024) buf = new Uint8Array(256);
          onLine(line);
        }
        start = lf + 1;
      }
      if (start < chunk.length) {
        if (held + chunk.length - start > maxPending) tooLong();
        hold(chunk, start, chunk.length);
      }
    },
  };
}

export function createEventParser(onEvent: EventHandler, maxPending = maxPendingLineBytes): EventParser {
  let name = '';
  return createLineSplitter((text) => {
    const line = text.trimEnd();
    if (line.startsWith('event: ')) {
      name = line.slice(7);
    } else if (line.startsWith('data: ')) {
      try {
        onEvent(name, JSON.parse(line.slice(6)));
      } catch {
        // a malformed payload or a failing handler loses only this event
      }
    }
  }, maxPending);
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

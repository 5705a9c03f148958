import { describe, expect, it } from 'vitest';
import { createEventParser, LineTooLongError, readEventLines } from '../../src/data/eventLines';

const bytes = (s: string) => new TextEncoder().encode(s);

function parse(text: string | Uint8Array, chunkSize = Infinity): [string, unknown][] {
  const got: [string, unknown][] = [];
  const p = createEventParser((name, payload) => got.push([name, payload]));
  const all = typeof text === 'string' ? bytes(text) : text;
  const step = Math.min(chunkSize, all.length || 1);
  for (let i = 0; i < all.length; i += step) p.push(all.subarray(i, i + step));
  return got;
}

function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(c) {
      for (const chunk of chunks) c.enqueue(chunk);
      c.close();
    },
  });
}

describe('event-stream lines', () => {
  const sample = 'event: status\ndata: {"state":"serving","note":"héllo ✓ 🚀"}\n\ndata: 2\n';

  it('delivers each data line under the last event name, whatever the chunking', () => {
    const want = [
      ['status', { state: 'serving', note: 'héllo ✓ 🚀' }],
      ['status', 2],
    ];
    for (const size of [1, 2, 3, 5, 7, 64, Infinity]) expect(parse(sample, size), `chunks of ${size}`).toEqual(want);
  });

  it('applies the rules for other lines', () => {
    const text = [
      'data: "before any name"',
      'event:status',
      'data:1',
      'event: x',
      'data: not json',
      ': comment',
      'id: 7',
      'retry: 10',
      'data: 3\r',
      'data: {"a":1}   ',
      'data: "unfinished"',
    ].join('\n');
    expect(parse(text)).toEqual([
      ['', 'before any name'],
      ['x', 3],
      ['x', { a: 1 }],
    ]);
  });

  it('goes on after a handler fails', () => {
    const got: unknown[] = [];
    const p = createEventParser((_n, v) => {
      if (v === 1) throw new Error('boom');
      got.push(v);
    });
    p.push(bytes('data: 1\ndata: 2\n'));
    expect(got).toEqual([2]);
  });

  it('turns bytes that are not UTF-8 into replacement characters without losing the line', () => {
    expect(parse(new Uint8Array([...bytes('data: "a'), 0xff, ...bytes('b"\n')]))).toEqual([['', 'a\ufffdb']]);
  });

  it('refuses a line that outgrows the limit without a line feed', () => {
    const p = createEventParser(() => {}, 16);
    p.push(bytes('data: 12345678'));
    expect(() => p.push(bytes('9012345678'))).toThrow(LineTooLongError);
    const bytewise = createEventParser(() => {}, 16);
    for (let i = 0; i < 16; i++) bytewise.push(bytes('x'));
    expect(() => bytewise.push(bytes('x'))).toThrow(LineTooLongError);
  });

  // 16 bytes and 17, fewer characters: a character of two bytes counts as two.
  const atLimit = 'data: "1234é67"';
  const overLimit = 'data: "1234é678"';
  const cutAt = (n: number) => (line: string) => {
    const all = bytes(`${line}\n`);
    return [all.subarray(0, n), all.subarray(n)];
  };
  it.each([
    ['whole in one chunk, after another line', (line: string) => [bytes(`data: 0\n${line}\n`)]],
    ['cut in two', cutAt(9)],
    ['cut before its line feed', (line: string) => [bytes(line), bytes('\n')]],
    ['byte by byte', (line: string) => Array.from(bytes(`${line}\n`), (b) => new Uint8Array([b]))],
  ])('takes a line at the limit and refuses one a byte over, %s', (_name, chunking) => {
    const feed = (line: string) => {
      const got: unknown[] = [];
      const p = createEventParser((_n, v) => got.push(v), 16);
      try {
        for (const chunk of chunking(line)) p.push(chunk);
      } catch (e) {
        return { got, error: e };
      }
      return { got, error: null };
    };
    expect(bytes(atLimit).length).toBe(16);
    const ok = feed(atLimit);
    expect(ok.error).toBeNull();
    expect(ok.got[ok.got.length - 1]).toBe('1234é67');
    const over = feed(overLimit);
    expect(over.error).toBeInstanceOf(LineTooLongError);
    expect(over.got).not.toContain('1234é678');
  });

  it('reads a body to its end and cancels it when a line is too long', async () => {
    const got: unknown[] = [];
    await readEventLines(streamOf([bytes('data: 1\nda'), bytes('ta: 2\ndata: 3')]), (_n, v) => got.push(v));
    expect(got).toEqual([1, 2]);

    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({
      pull(c) {
        c.enqueue(new Uint8Array(1024).fill(0x61));
      },
      cancel() {
        cancelled = true;
      },
    });
    await expect(readEventLines(endless, () => {}, undefined, 4096)).rejects.toBeInstanceOf(LineTooLongError);
    expect(cancelled).toBe(true);
  });

  it('stops reading when aborted', async () => {
    const ctl = new AbortController();
    let pulls = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(c) {
        pulls++;
        if (pulls === 2) ctl.abort();
        c.enqueue(bytes('data: 1\n'));
      },
    });
    await expect(readEventLines(body, () => {}, ctl.signal)).rejects.toThrow();
    expect(pulls).toBeLessThan(5);
  });
});

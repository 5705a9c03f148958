import { describe, expect, it, vi } from 'vitest';
import type { FetchFn, FetchInit } from '../../src/data/client';
import { defaultChatParams } from '../../src/data/prefs';
import {
  AnswerCutError,
  answerLineTooLongText,
  chatErrorTexts,
  chatRequestParams,
  cutAnswerText,
  finishNotice,
  NotServingError,
  parseErrorBody,
  streamChat,
  toWireMessages,
  type DeltaKind,
} from '../../src/chat/stream';
import type { InferenceTarget } from '../../src/models/mesh';

const local: InferenceTarget = { baseUrl: 'http://127.0.0.1:7777', token: 'tok', label: 'local' };
const mesh: InferenceTarget = { baseUrl: 'https://mesh.example', token: null, label: 'mesh' };
const enc = new TextEncoder();

/** A body the test feeds chunk by chunk; it ends when told, or errors. */
function controlledBody() {
  let ctl!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctl = c) });
  return {
    body,
    send: (chunk: string | Uint8Array) => ctl.enqueue(typeof chunk === 'string' ? enc.encode(chunk) : chunk),
    end: () => ctl.close(),
    fail: (e: Error) => ctl.error(e),
  };
}

function answering(status: number, chunks: (string | Uint8Array)[] | string | null) {
  const calls: { url: string; init?: FetchInit }[] = [];
  const fetchFn: FetchFn = async (url, init) => {
    calls.push({ url, init });
    if (chunks === null) return new Response(null, { status });
    if (typeof chunks === 'string') return new Response(chunks, { status });
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const chunk of chunks) c.enqueue(typeof chunk === 'string' ? enc.encode(chunk) : chunk);
        c.close();
      },
    });
    return new Response(body, { status });
  };
  return { fetchFn, calls };
}

/** Streams `chunks`, followed by the end marker a whole answer carries unless `end` is null. */
async function run(chunks: (string | Uint8Array)[], target = local, end: string | null = 'data: [DONE]\n') {
  const pieces: [DeltaKind, string][] = [];
  const { fetchFn } = answering(200, end === null ? chunks : [...chunks, end]);
  const result = await streamChat(target, 'm1', [], {}, new AbortController().signal, (t, k) => pieces.push([k, t]), fetchFn);
  return { pieces, result };
}

const line = (obj: unknown) => `data: ${JSON.stringify(obj)}\n`;
const delta = (d: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  line({ choices: [{ index: 0, delta: d, finish_reason: null }], ...extra });
const finish = (reason: string) => line({ choices: [{ index: 0, delta: {}, finish_reason: reason }] });

describe('reading the completions stream', () => {
  const split = (s: string, at: number) => {
    const b = enc.encode(s);
    return [b.subarray(0, at), b.subarray(at)];
  };
  const euro = delta({ content: 'prix €5 🚀' });

  it.each([
    ['a character split across chunks', split(euro, euro.indexOf('€') + 4), [['content', 'prix €5 🚀']]],
    ['a four-byte character split', split(euro, enc.encode(euro).length - 6), [['content', 'prix €5 🚀']]],
    ['CRLF line ends', [delta({ content: 'a' }).replace('\n', '\r\n'), 'data: {"choices":[{"delta":{"content":"b"}}]}\r\n'], [['content', 'a'], ['content', 'b']]],
    ['data: without a space', ['data:{"choices":[{"delta":{"content":"x"}}]}\n'], [['content', 'x']]],
    ['comments, event names and blank lines', [': keep-alive\n', 'event: message\n', '\n', delta({ content: 'y' })], [['content', 'y']]],
    ['a blank before data: or another letter case', [' ' + delta({ content: 'no' }), 'DATA: {"choices":[{"delta":{"content":"no"}}]}\n', delta({ content: 'yes' })], [['content', 'yes']]],
    ['a malformed payload', ['data: {"choices":[\n', delta({ content: 'ok' })], [['content', 'ok']]],
    ['a line cut mid-way', [delta({ content: 'he' }).slice(0, 20), delta({ content: 'he' }).slice(20)], [['content', 'he']]],
    ['a last line without a line feed', [delta({ content: 'a' }), finish('stop'), delta({ content: 'b' }).trimEnd()], [['content', 'a']]],
    ['text after [DONE] in its chunk', [delta({ content: 'a' }) + 'data: [DONE]\n' + delta({ content: 'b' })], [['content', 'a']]],
    ['text after [DONE] in a later chunk', [delta({ content: 'a' }), 'data: [DONE]\n', delta({ content: 'b' })], [['content', 'a']]],
    ['[DONE] split across chunks', [delta({ content: 'a' }) + 'data: [DO', 'NE]\n' + delta({ content: 'b' })], [['content', 'a']]],
    ['reasoning before content in one line', [delta({ content: 'C', reasoning_content: 'R' })], [['reasoning', 'R'], ['content', 'C']]],
    ['reasoning under its short name', [delta({ reasoning: 'r' })], [['reasoning', 'r']]],
    ['an empty reasoning_content hides reasoning', [delta({ reasoning_content: '', reasoning: 'hidden' })], []],
    ['a null reasoning_content gives way to reasoning', [delta({ reasoning_content: null, reasoning: 'r' })], [['reasoning', 'r']]],
    ['empty and non-text pieces', [delta({ content: '' }), delta({ content: 5 }), line({ choices: [] }), line([1])], []],
  ])('%s', async (_name, chunks, want) => {
    expect((await run(chunks as (string | Uint8Array)[])).pieces).toEqual(want);
  });

  it('takes usage from the last event alone, and the last non-empty finish reason', async () => {
    const { result } = await run([
      delta({ content: 'a' }),
      line({ choices: [{ delta: {}, finish_reason: 'length' }] }),
      line({ choices: [{ delta: {}, finish_reason: null }] }),
      line({ choices: [{ delta: {}, finish_reason: '' }] }),
      line({ choices: [], usage: { prompt_tokens: 12, completion_tokens: 34 } }),
      'data: [DONE]\n',
    ]);
    expect(result).toMatchObject({ promptTokens: 12, completionTokens: 34, finishReason: 'length' });
  });

  it('reports zeros without usage, and a rate only over more than one token', async () => {
    expect((await run([delta({ content: 'a' })])).result).toEqual({
      promptTokens: 0,
      completionTokens: 0,
      tokPerSec: 0,
      finishReason: null,
    });
    const clock = vi.spyOn(performance, 'now');
    for (const [times, tokens, rate] of [
      [[1000, 1500], 11, 20],
      [[1000, 1500], 1, 0],
      [[1000], 11, 0],
    ] as const) {
      clock.mockReset();
      for (const t of times) clock.mockReturnValueOnce(t);
      const chunks = times.map((_, i) => delta({ content: String(i) }));
      chunks.push(line({ usage: { completion_tokens: tokens } }));
      expect((await run(chunks)).result.tokPerSec).toBeCloseTo(rate);
    }
    clock.mockRestore();
  });

  it('fails a stream cut before its end; a finish reason or the end marker ends it whole', async () => {
    const cut = run([delta({ content: 'a' })], local, null);
    await expect(cut).rejects.toThrow(cutAnswerText);
    for (const ending of [finish('stop'), 'data: [DONE]\n']) {
      expect((await run([delta({ content: 'a' }), ending], local, null)).pieces).toEqual([['content', 'a']]);
    }
    // No events at all is an empty answer, not a cut one.
    expect((await run([': keep-alive\n'], local, null)).result.finishReason).toBeNull();
  });

  it.each([
    ['empty data lines', ['data:\n', 'data: \n', 'data:   \r\n']],
    ['malformed data lines', ['data: {"choices":[\n', 'data: not json\n', 'data: {"a":1}{\n']],
  ])('ends a stream of only %s as an empty answer, not a cut one', async (_name, chunks) => {
    expect((await run(chunks, local, null)).result).toEqual({ promptTokens: 0, completionTokens: 0, tokPerSec: 0, finishReason: null });
  });

  it('keeps the usage of the last event when the stream is then cut', async () => {
    const usage = line({ choices: [], usage: { prompt_tokens: 12, completion_tokens: 34 } });
    const err: unknown = await run([delta({ content: 'a' }), usage], local, null).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(AnswerCutError);
    expect((err as AnswerCutError).message).toBe(cutAnswerText);
    expect((err as AnswerCutError).result).toMatchObject({ promptTokens: 12, completionTokens: 34, finishReason: null });
  });

  it('fails a line over 1 MiB with a message about the answer, and lets the body go', async () => {
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({
      pull: (c) => c.enqueue(new Uint8Array(256 * 1024).fill(0x61)),
      cancel: () => void (cancelled = true),
    });
    const reading = streamChat(local, 'm', [], {}, new AbortController().signal, () => {}, async () => new Response(endless));
    await expect(reading).rejects.toThrow(answerLineTooLongText);
    expect(answerLineTooLongText).toBe('the answer could not be read: a line of its stream grew past 1 MiB');
    expect(cancelled).toBe(true);
  });

  describe('takes a line of 1 MiB and fails the answer on one a byte longer, letting the body go', () => {
    const head = 'data: {"choices":[{"delta":{"content":"';
    const tail = '"}}]}';
    /** A content line of `size` bytes before its line feed; its two-byte characters make it fewer characters. */
    const lineOf = (size: number) => {
      const content = 'é'.repeat(1000) + 'a'.repeat(size - head.length - tail.length - 2000);
      return { text: `${head}${content}${tail}\n`, content };
    };
    /** A body that gives one piece a read and notes whether it was let go. */
    const pieces = (chunks: string[]) => {
      const body = { cancelled: false, stream: null as unknown as ReadableStream<Uint8Array> };
      let next = 0;
      body.stream = new ReadableStream<Uint8Array>(
        {
          pull: (c) => (next < chunks.length ? c.enqueue(enc.encode(chunks[next++])) : c.close()),
          cancel: () => void (body.cancelled = true),
        },
        { highWaterMark: 0 },
      );
      return body;
    };
    const whole = (line: string) => [delta({ content: 'x' }) + line + ': keep-alive\n'];
    const cut = (line: string) => [line.slice(0, 400_000), line.slice(400_000, 900_000), line.slice(900_000)];

    it.each([
      ['whole in one piece', whole],
      ['cut across pieces', cut],
    ])('%s', async (_name, chunking) => {
      const at = lineOf(1 << 20);
      expect(enc.encode(at.text).length).toBe((1 << 20) + 1);
      const ok = pieces([...chunking(at.text), finish('stop'), 'data: [DONE]\n']);
      const got: string[] = [];
      const result = await streamChat(local, 'm', [], {}, new AbortController().signal, (t) => got.push(t), async () => new Response(ok.stream));
      expect(result.finishReason).toBe('stop');
      expect(got[got.length - 1] === at.content).toBe(true);

      const over = pieces([...chunking(lineOf((1 << 20) + 1).text), finish('stop'), 'data: [DONE]\n']);
      const reading = streamChat(local, 'm', [], {}, new AbortController().signal, () => {}, async () => new Response(over.stream));
      await expect(reading).rejects.toThrow(answerLineTooLongText);
      expect(over.cancelled).toBe(true);
    });
  });

  it('ends quietly on an empty stream, and fails on a body that breaks', async () => {
    expect((await run([])).result.finishReason).toBeNull();
    const b = controlledBody();
    const p = streamChat(local, 'm', [], {}, new AbortController().signal, () => {}, async () => new Response(b.body));
    b.send(delta({ content: 'a' }));
    b.fail(new TypeError('the response body could not be read'));
    await expect(p).rejects.toThrow('the response body could not be read');
  });
});

describe('stopping a stream', () => {
  it('before the answer returns zeros and no error', async () => {
    const abort = new AbortController();
    const fetchFn: FetchFn = (_url, init) =>
      new Promise((_, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    const p = streamChat(local, 'm', [], {}, abort.signal, () => {}, fetchFn);
    abort.abort();
    await expect(p).resolves.toEqual({ promptTokens: 0, completionTokens: 0, tokPerSec: 0, finishReason: null });
  });

  it('mid-stream keeps what came and the counts reported, with no finish reason', async () => {
    const abort = new AbortController();
    const b = controlledBody();
    const pieces: string[] = [];
    const p = streamChat(local, 'm', [], {}, abort.signal, (t) => pieces.push(t), async () => new Response(b.body));
    b.send(delta({ content: 'Hel' }, { usage: { prompt_tokens: 3, completion_tokens: 1 } }));
    b.send(line({ choices: [{ delta: { content: 'lo' }, finish_reason: 'stop' }], usage: { completion_tokens: 2 } }));
    await vi.waitFor(() => expect(pieces).toEqual(['Hel', 'lo']));
    abort.abort();
    await expect(p).resolves.toMatchObject({ promptTokens: 3, completionTokens: 2, finishReason: null });
  });
});

describe('the request', () => {
  it('posts model, messages, stream and the sampling keys in their order, with the token only when set', async () => {
    const a = answering(200, []);
    const params = { reasoning_effort: 'none', stop: ['###'], temperature: 0.5, top_p: 0.9 };
    const messages = [
      { role: 'system' as const, content: 'be brief' },
      { role: 'user' as const, content: '', images: [{ url: 'data:image/png;base64,AA' }] },
      { role: 'user' as const, content: 'look', images: [] },
    ];
    await streamChat(local, 'qwen', messages, params, new AbortController().signal, () => {}, a.fetchFn);
    await streamChat({ ...mesh, token: '' }, 'vane/x', [], {}, new AbortController().signal, () => {}, a.fetchFn);
    expect(a.calls[0].url).toBe('http://127.0.0.1:7777/v1/chat/completions');
    expect(a.calls[0].init?.method).toBe('POST');
    expect(a.calls[0].init?.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok' });
    expect(a.calls[1].init?.headers).toEqual({ 'Content-Type': 'application/json' });
    const body = a.calls[0].init?.body as string;
    expect(Object.keys(JSON.parse(body))).toEqual(['model', 'messages', 'stream', 'temperature', 'top_p', 'stop', 'reasoning_effort']);
    expect(JSON.parse(body).messages).toEqual(toWireMessages(messages));
    expect(toWireMessages(messages)).toEqual([
      { role: 'system', content: 'be brief' },
      { role: 'user', content: [{ type: 'image_url', image_url: { url: 'data:image/png;base64,AA' } }] },
      { role: 'user', content: 'look' },
    ]);
    expect(toWireMessages([{ role: 'user', content: 'hi', images: [{ url: 'u1' }, { url: 'u2' }] }])[0].content).toEqual([
      { type: 'text', text: 'hi' },
      { type: 'image_url', image_url: { url: 'u1' } },
      { type: 'image_url', image_url: { url: 'u2' } },
    ]);
  });

  it.each([
    ['defaults', {}, { temperature: 0.7, top_p: 0.95 }],
    ['every key set', { max_tokens: 512, seed: 7, stop: ' ###,  END , ', thinking: false }, { temperature: 0.7, top_p: 0.95, max_tokens: 512, seed: 7, stop: ['###', 'END'], reasoning_effort: 'none' }],
    ['a stop text of commas and blanks', { stop: ' , ,' }, { temperature: 0.7, top_p: 0.95, stop: [] }],
    ['seed 0 is a seed', { seed: 0 }, { temperature: 0.7, top_p: 0.95, seed: 0 }],
    ['a fractional max tokens, rounded down', { max_tokens: 12.7 }, { temperature: 0.7, top_p: 0.95, max_tokens: 12 }],
    ['a negative max tokens as no limit', { max_tokens: -5 }, { temperature: 0.7, top_p: 0.95 }],
    ['a max tokens below 1 as no limit', { max_tokens: 0.5 }, { temperature: 0.7, top_p: 0.95 }],
  ])('chatRequestParams: %s', (_name, over, want) => {
    expect(chatRequestParams({ ...defaultChatParams, ...over })).toEqual(want);
  });
});

describe('failed requests', () => {
  const err = (code: string | null, message = 'nope') => JSON.stringify({ error: { message, code } });
  const cases: [string, InferenceTarget, number, string, string | RegExp][] = [
    ['a table code wins over the status', local, 401, err('invalid_image'), chatErrorTexts.invalid_image],
    ['a local busy 503 is not a decline', local, 503, err('busy', 'node busy (serving)'), chatErrorTexts.busy],
    ['a mesh 503 is an ordinary error', mesh, 503, err(null, 'mesh says no (outside-schedule)'), 'mesh says no (outside-schedule)'],
    ['a mesh 401', mesh, 401, err(null), 'the mesh rejected your API key — set it in Settings'],
    ['a local 401', local, 401, 'unauthorized', 'the node rejected the request token'],
    ['a long text body', local, 500, 'x'.repeat(1000), 'x'.repeat(300)],
    ['an empty body', local, 500, '', 'HTTP 500'],
    ['a code that is not a table key', local, 400, err('toString', 'bad request'), 'bad request'],
  ];
  it.each(cases)('%s', async (_name, target, status, body, want) => {
    const p = streamChat(target, 'm', [], {}, new AbortController().signal, () => {}, answering(status, body).fetchFn);
    await expect(p).rejects.toThrow(want);
    await expect(p).rejects.not.toBeInstanceOf(NotServingError);
  });

  it('turns a local 503 into a decline with the state its message ends with', async () => {
    for (const [message, state] of [
      ['node is not serving right now (paused-battery)', 'paused-battery'],
      ['not serving (outside-schedule)  \n', 'outside-schedule'],
      ['not serving (outside-schedule) for now', ''],
      ['not serving', ''],
    ]) {
      const p = streamChat(local, 'm', [], {}, new AbortController().signal, () => {}, answering(503, err(null, message)).fetchFn);
      await expect(p).rejects.toMatchObject({ name: 'NotServingError', message, state });
    }
  });

  it('names an unreachable endpoint by target, and a 2xx without a body', async () => {
    const refused: FetchFn = async () => {
      throw new TypeError('connection refused');
    };
    const signal = new AbortController().signal;
    await expect(streamChat(local, 'm', [], {}, signal, () => {}, refused)).rejects.toThrow('cannot reach your node — is the daemon running?');
    await expect(streamChat(mesh, 'm', [], {}, signal, () => {}, refused)).rejects.toThrow(
      'cannot reach the mesh — check your connection and API key',
    );
    await expect(streamChat(local, 'm', [], {}, signal, () => {}, answering(204, null).fetchFn)).rejects.toThrow('no response stream');
  });

  it('parses error bodies', () => {
    expect(parseErrorBody('{"error":{"message":"m","code":"c","extra":1}}')).toEqual({ message: 'm', code: 'c' });
    expect(parseErrorBody('{"error":{"message":3,"code":4}}')).toEqual({ message: '{"error":{"message":3,"code":4}}', code: null });
    expect(parseErrorBody('🚀'.repeat(400)).message).toBe('🚀'.repeat(300));
  });
});

describe('the cut-off notice', () => {
  const advice = "It reached Max tokens, or filled the model's context. If Max tokens is set, raise it (0 is no limit) and send again.";
  it.each([
    ['length', true, 512, `Cut off after 512 tokens. ${advice}`],
    ['length', true, 0, `Cut off. ${advice}`],
    ['length', false, null, `Cut off while still thinking, so there is no answer. ${advice}`],
    ['stop', true, 10, undefined],
    [null, true, 10, undefined],
  ])('%s, answer %s, %s tokens', (reason, hasAnswer, tokens, want) => {
    expect(finishNotice(reason, hasAnswer, tokens)).toBe(want);
  });
});

// @vitest-environment node
import { QueryClient } from '@tanstack/react-query';
import initSqlJs, { type SqlJsStatic } from 'sql.js';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FetchFn } from '../../src/data/client';
import { msgsKey } from '../../src/data/keys';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { setTransport } from '../../src/host/transport';
import { recallImages, type AttachedImage } from '../../src/chat/attachments';
import { cutAnswerText } from '../../src/chat/stream';
import { isSending, liveExchange, messageKey, runSend, stopSend, storedThinkMs, type SendRequest } from '../../src/chat/send';
import {
  addMessage,
  createConversation,
  deleteConversation,
  listConversations,
  listMessages,
  resetChatDb,
} from '../../src/chat/store';

let SQL: SqlJsStatic;
let shim: BrowserShim;
let qc: QueryClient;

beforeAll(async () => {
  SQL = await initSqlJs();
});
beforeEach(() => {
  resetChatDb();
  shim = installBrowserShim({ sql: SQL });
  qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
});
afterEach(() => {
  shim.uninstall();
  qc.clear();
});

const enc = new TextEncoder();
const sse = (d: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  `data: ${JSON.stringify({ choices: [{ delta: d, finish_reason: null }], ...extra })}\n`;

/** A completions endpoint the test drives: each request gets a body the test writes to. */
function endpoint() {
  const requests: {
    body: Record<string, unknown>;
    write(text: string): void;
    end(): void;
    breakOff(): void;
    fail(status: number, body: string): void;
  }[] = [];
  const waiting: (() => void)[] = [];
  const fetchFn: FetchFn = (_url, init) =>
    new Promise((resolve, reject) => {
      let ctl!: ReadableStreamDefaultController<Uint8Array>;
      const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctl = c) });
      init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      let answered = false;
      const answer = () => {
        if (!answered) resolve(new Response(body));
        answered = true;
      };
      requests.push({
        body: JSON.parse(String(init?.body)),
        write: (t) => {
          answer();
          ctl.enqueue(enc.encode(t));
        },
        end: () => {
          answer();
          ctl.close();
        },
        breakOff: () => ctl.error(new TypeError('the response body could not be read')),
        fail: (status, text) => resolve(new Response(text, { status })),
      });
      waiting.splice(0).forEach((w) => w());
    });
  const nth = async (n: number) => {
    while (requests.length <= n) await new Promise<void>((r) => waiting.push(r));
    return requests[n];
  };
  return { fetchFn, requests, nth };
}

function request(over: Partial<SendRequest> = {}): SendRequest {
  return {
    conversationId: null,
    text: 'Hello there',
    images: [],
    model: 'm1',
    target: 'local',
    chatTarget: { baseUrl: 'http://127.0.0.1:7777', token: 't', label: 'local' },
    systemPrompt: '',
    takesImages: false,
    cold: false,
    params: { temperature: 0.7 },
    ...over,
  };
}

const pic = (n: number): AttachedImage => ({ id: `img${n}`, url: `data:image/png;base64,${n}`, mime: 'image/png', bytes: 9, width: 1, height: 1, name: 'p.png' });

describe('a send', () => {
  it('creates and names a new chat, streams, and stores both sides', async () => {
    const api = endpoint();
    const created: number[] = [];
    let started = 0;
    const done = runSend(request({ text: 'x'.repeat(50), systemPrompt: 'Be brief.', images: [pic(1)], takesImages: true }), {
      queryClient: qc,
      fetchFn: api.fetchFn,
      onConversation: (c) => created.push(c.id),
      onStarted: () => started++,
    });
    const req = await api.nth(0);
    const id = created[0];
    expect(started).toBe(1);
    expect(isSending(id)).toBe(true);
    expect(req.body.messages).toEqual([
      { role: 'system', content: 'Be brief.' },
      { role: 'user', content: [{ type: 'text', text: 'x'.repeat(50) }, { type: 'image_url', image_url: { url: 'data:image/png;base64,1' } }] },
    ]);
    req.write(sse({ reasoning_content: 'think' }) + sse({ content: 'Hi' }));
    req.write(`data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: 'stop' }], usage: { prompt_tokens: 5, completion_tokens: 0 } })}\n`);
    req.end();
    expect(await done).toEqual({ conversationId: id });
    expect(isSending(id)).toBe(false);

    const [conv] = await listConversations();
    expect(conv).toMatchObject({ id, title: `${'x'.repeat(42)}…`, model: 'm1', target: 'local' });
    const rows = await listMessages(id);
    expect(rows.map((r) => [r.role, r.content, r.model, r.prompt_tokens, r.completion_tokens, r.tok_per_sec, r.finish_reason])).toEqual([
      ['user', 'x'.repeat(50), null, null, null, null, null],
      ['assistant', '<think>\nthink\n</think>\n\nHi', 'm1', 5, null, null, 'stop'],
    ]);
    expect(recallImages(id, rows[0].id)).toEqual([pic(1)]);
    // The stored rows keep the keys of the live messages, so the view swaps them in place.
    expect(rows.map(messageKey)).toEqual([expect.stringMatching(/:user$/), expect.stringMatching(/:answer$/)]);
  });

  it('builds history and naming from the stored messages, not from a stale cache', async () => {
    const conv = await createConversation('m1', 'local');
    qc.setQueryData(msgsKey(conv.id), []);
    await addMessage(conv.id, 'user', 'earlier question');
    await addMessage(conv.id, 'assistant', '<think>\nprivate\n</think>\n\nearlier answer');
    const api = endpoint();
    const done = runSend(request({ conversationId: conv.id, text: 'next', model: 'other', target: 'mesh' }), { queryClient: qc, fetchFn: api.fetchFn });
    const req = await api.nth(0);
    expect(req.body.messages).toEqual([
      { role: 'user', content: 'earlier question' },
      { role: 'assistant', content: 'earlier answer' },
      { role: 'user', content: 'next' },
    ]);
    req.end();
    await done;
    expect((await listConversations())[0]).toMatchObject({ title: 'New chat', model: 'm1', target: 'local' });
  });

  it('keeps a reasoning time only for the answer it was measured on, also when a row id comes back', async () => {
    const api = endpoint();
    const first = await createConversation('m1', 'local');
    const thought = runSend(request({ conversationId: first.id }), { queryClient: qc, fetchFn: api.fetchFn });
    const r0 = await api.nth(0);
    r0.write(sse({ reasoning_content: 'hmm' }) + sse({ content: 'Done.' }));
    r0.end();
    await thought;
    const [, answered] = await listMessages(first.id);
    expect(storedThinkMs(answered.id)).toEqual(expect.any(Number));

    // With the conversation gone, the next rows take the same ids.
    await deleteConversation(first.id);
    const second = await createConversation('m1', 'local');
    const cut = runSend(request({ conversationId: second.id }), { queryClient: qc, fetchFn: api.fetchFn });
    const r1 = await api.nth(1);
    r1.write(sse({ reasoning_content: 'still thinking' }));
    r1.end();
    await cut;
    const [, unfinished] = await listMessages(second.id);
    expect(unfinished.id).toBe(answered.id);
    expect(storedThinkMs(unfinished.id)).toBeUndefined();
  });

  it('runs one send per conversation and lets other conversations send at once', async () => {
    const api = endpoint();
    const a = await createConversation('m1', 'local');
    const b = await createConversation('m1', 'local');
    const first = runSend(request({ conversationId: a.id, text: 'a1' }), { queryClient: qc, fetchFn: api.fetchFn });
    const ra = await api.nth(0);
    expect(await runSend(request({ conversationId: a.id, text: 'a2' }), { queryClient: qc, fetchFn: api.fetchFn })).toEqual({
      conversationId: a.id,
      busy: true,
    });
    const second = runSend(request({ conversationId: b.id, text: 'b1' }), { queryClient: qc, fetchFn: api.fetchFn });
    const rb = await api.nth(1);
    rb.write(sse({ content: 'B' }));
    ra.write(sse({ content: 'A' }));
    rb.end();
    ra.end();
    await Promise.all([first, second]);
    expect((await listMessages(a.id)).map((m) => m.content)).toEqual(['a1', 'A']);
    expect((await listMessages(b.id)).map((m) => m.content)).toEqual(['b1', 'B']);
  });

  it('shows a database failure before the stream and leaves the composer alone', async () => {
    const api = endpoint();
    const inner = shim.transport;
    setTransport({
      call: async (name, args) =>
        name === 'sql|execute' && args.includes('INSERT INTO messages') ? { ok: false, payload: 'disk I/O error' } : inner.call(name, args),
      subscribe: inner.subscribe,
    });
    const started = vi.fn();
    const out = await runSend(request(), { queryClient: qc, fetchFn: api.fetchFn, onStarted: started });
    expect(out).toMatchObject({ error: 'disk I/O error', beforeStream: true });
    expect(out.conversationId).toEqual(expect.any(Number));
    expect(started).not.toHaveBeenCalled();
    expect(api.requests).toHaveLength(0);
    expect(isSending(out.conversationId)).toBe(false);
  });

  it('stores nothing when stopped before the first piece, and the text so far when stopped after', async () => {
    const api = endpoint();
    const conv = await createConversation('m1', 'local');
    const early = runSend(request({ conversationId: conv.id, text: 'q1' }), { queryClient: qc, fetchFn: api.fetchFn });
    await api.nth(0);
    stopSend(conv.id);
    expect(await early).toEqual({ conversationId: conv.id });

    const late = runSend(request({ conversationId: conv.id, text: 'q2' }), { queryClient: qc, fetchFn: api.fetchFn });
    const req = await api.nth(1);
    req.write(sse({ content: 'partial' }, { usage: { prompt_tokens: 7, completion_tokens: 3 } }));
    await vi.waitFor(() => expect(liveExchange(conv.id)?.answer.text).toBe('partial'));
    stopSend(conv.id);
    await late;
    const rows = await listMessages(conv.id);
    expect(rows.map((r) => [r.role, r.content, r.prompt_tokens, r.completion_tokens, r.finish_reason])).toEqual([
      ['user', 'q1', null, null, null],
      ['user', 'q2', null, null, null],
      ['assistant', 'partial', 7, 3, null],
    ]);
  });

  it('stores the counts of an answer cut after its usage came', async () => {
    const api = endpoint();
    const conv = await createConversation('m1', 'local');
    const sent = runSend(request({ conversationId: conv.id }), { queryClient: qc, fetchFn: api.fetchFn });
    const req = await api.nth(0);
    req.write(sse({ content: 'half' }));
    req.write(`data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 5, completion_tokens: 9 } })}\n`);
    req.end();
    expect(await sent).toEqual({ conversationId: conv.id, error: cutAnswerText });
    expect((await listMessages(conv.id)).at(-1)).toMatchObject({
      role: 'assistant',
      content: 'half',
      prompt_tokens: 5,
      completion_tokens: 9,
      finish_reason: null,
    });
  });

  it('reports a decline with its state, and stores a partial answer of a failed stream without counts', async () => {
    const api = endpoint();
    const conv = await createConversation('m1', 'local');
    const declined = runSend(request({ conversationId: conv.id }), { queryClient: qc, fetchFn: api.fetchFn, currentState: () => 'yielded' });
    (await api.nth(0)).fail(503, JSON.stringify({ error: { message: 'not serving now' } }));
    expect(await declined).toEqual({ conversationId: conv.id, declined: 'yielded' });

    const broken = runSend(request({ conversationId: conv.id, cold: true }), { queryClient: qc, fetchFn: api.fetchFn });
    const invalidate = vi.spyOn(qc, 'invalidateQueries');
    const req = await api.nth(1);
    req.write(sse({ content: 'half' }, { usage: { completion_tokens: 9 } }));
    await vi.waitFor(() => expect(invalidate).toHaveBeenCalledWith({ queryKey: ['models'] }));
    await vi.waitFor(() => expect(liveExchange(conv.id)?.answer.text).toBe('half'));
    req.breakOff();
    expect(await broken).toEqual({ conversationId: conv.id, error: 'the response body could not be read' });
    expect((await listMessages(conv.id)).at(-1)).toMatchObject({
      role: 'assistant',
      content: 'half',
      model: 'm1',
      completion_tokens: null,
      finish_reason: null,
    });
  });
});

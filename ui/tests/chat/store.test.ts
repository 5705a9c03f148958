// @vitest-environment node
import initSqlJs, { type SqlJsStatic } from 'sql.js';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { setTransport, type Transport } from '../../src/host/transport';
import {
  addMessage,
  conversationTitle,
  createConversation,
  deleteConversation,
  listConversations,
  listMessages,
  resetChatDb,
  updateConversation,
} from '../../src/chat/store';

let SQL: SqlJsStatic;
let shim: BrowserShim;

beforeAll(async () => {
  SQL = await initSqlJs();
});

beforeEach(() => {
  resetChatDb();
  shim = installBrowserShim({ sql: SQL });
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-03-01T10:00:00.000Z'));
});

afterEach(() => {
  vi.useRealTimers();
  shim.uninstall();
});

const tick = (ms = 1000) => vi.setSystemTime(Date.now() + ms);
const queries = () => shim.calls.filter((c) => c.name === 'sql|execute').map((c) => c.args.query);

/** The shim's transport with some calls answered by the test instead. */
function overriding(answer: (name: string, args: Record<string, unknown>) => { ok: boolean; payload: string } | null): void {
  const inner = shim.transport;
  const t: Transport = {
    call: async (name, argsText) => answer(name, JSON.parse(argsText)) ?? inner.call(name, argsText),
    subscribe: (h) => inner.subscribe(h),
  };
  setTransport(t);
}

describe('conversation store on the real migrations', () => {
  it('creates, names, lists and deletes conversations with the exact statements', async () => {
    const mesh = await createConversation('vane/llama:8b', 'mesh');
    expect(mesh).toEqual({
      id: 1,
      title: 'New chat',
      model: 'vane/llama:8b',
      target: 'mesh',
      system_prompt: '',
      created_at: '2026-03-01T10:00:00.000Z',
      updated_at: '2026-03-01T10:00:00.000Z',
    });
    tick();
    const local = await createConversation(null, 'local');
    expect(await listConversations()).toEqual([
      { ...local, model: null },
      mesh,
    ]);

    tick();
    await updateConversation(mesh.id, { title: 'Hello', model: 'vane/llama:8b', target: 'mesh' });
    tick();
    await updateConversation(local.id, { system_prompt: 'Be brief.' });
    expect(queries().slice(-2)).toEqual([
      'UPDATE conversations SET updated_at = $1, title = $2, model = $3, target = $4 WHERE id = $5',
      'UPDATE conversations SET updated_at = $1, system_prompt = $2 WHERE id = $3',
    ]);
    let list = await listConversations();
    expect(list.map((c) => [c.id, c.title, c.system_prompt])).toEqual([
      [local.id, 'New chat', 'Be brief.'],
      [mesh.id, 'Hello', ''],
    ]);

    // Saving the same prompt again still moves the conversation to the top.
    tick();
    await updateConversation(mesh.id, { system_prompt: '' });
    list = await listConversations();
    expect(list[0].id).toBe(mesh.id);

    await addMessage(mesh.id, 'user', 'hi');
    await deleteConversation(mesh.id);
    await deleteConversation(local.id);
    expect(await listConversations()).toEqual([]);
    expect(await listMessages(mesh.id)).toEqual([]);
  });

  it('stores messages in order with absent meta as NULL and moves the conversation', async () => {
    const c = await createConversation('m', 'local');
    tick();
    const first = await addMessage(c.id, 'user', 'question');
    tick();
    const second = await addMessage(c.id, 'assistant', '<think>\nr\n</think>\n\nanswer', {
      model: 'm',
      completion_tokens: 42,
      finish_reason: 'length',
    });
    expect(second).toBeGreaterThan(first);
    const rows = await listMessages(c.id);
    expect(rows).toEqual([
      {
        id: first, conversation_id: c.id, role: 'user', content: 'question', model: null, prompt_tokens: null,
        completion_tokens: null, tok_per_sec: null, finish_reason: null, created_at: '2026-03-01T10:00:01.000Z',
      },
      {
        id: second, conversation_id: c.id, role: 'assistant', content: '<think>\nr\n</think>\n\nanswer', model: 'm',
        prompt_tokens: null, completion_tokens: 42, tok_per_sec: null, finish_reason: 'length', created_at: '2026-03-01T10:00:02.000Z',
      },
    ]);
    expect((await listConversations())[0].updated_at).toBe('2026-03-01T10:00:02.000Z');
  });

  it('treats an insert without a row id as a failure', async () => {
    overriding((name, args) =>
      name === 'sql|execute' && String(args.query).startsWith('INSERT') ? { ok: true, payload: '[1,0]' } : null,
    );
    await expect(createConversation('m', 'local')).rejects.toThrow('reported no id');
    await expect(addMessage(1, 'user', 'x')).rejects.toThrow('reported no id');
    expect(queries().filter((q) => String(q).startsWith('UPDATE'))).toEqual([]);
  });

  it('tries a failed load again at the next operation', async () => {
    let loads = 0;
    overriding((name) => (name === 'sql|load' && ++loads === 1 ? { ok: false, payload: 'unable to open database file' } : null));
    await expect(listConversations()).rejects.toThrow('unable to open database file');
    await expect(listConversations()).resolves.toEqual([]);
    await listConversations();
    expect(loads).toBe(2);
  });

  it('passes the service failure on unchanged', async () => {
    overriding((name) => (name === 'sql|select' ? { ok: false, payload: 'database is locked' } : null));
    await expect(listMessages(1)).rejects.toThrow('database is locked');
  });
});

describe('titles from the first message', () => {
  it.each([
    ['short text as typed', '  Hi there ', 0, '  Hi there '],
    ['42 characters stay whole', 'x'.repeat(42), 0, 'x'.repeat(42)],
    ['longer text is cut at 42', 'y'.repeat(50), 0, `${'y'.repeat(42)}…`],
    ['characters outside the basic plane count once', '🚀'.repeat(43), 0, `${'🚀'.repeat(42)}…`],
    ['one picture and no text', ' \n', 1, 'Image'],
    ['three pictures', '', 3, '3 images'],
  ])('%s', (_name, text, images, want) => {
    expect(conversationTitle(text, images)).toBe(want);
  });
});

// Conversations and their messages in the chat database, through the host's
// SQL service. The store keeps no cache: the screen holds the query results.
import { Database } from '../host/sql';

export const chatDbUrl = 'sqlite:corvane.db';

export interface Conversation {
  id: number;
  title: string;
  model: string | null;
  target: 'local' | 'mesh' | string;
  system_prompt: string;
  created_at: string;
  updated_at: string;
}

export interface Message {
  id: number;
  conversation_id: number;
  role: 'user' | 'assistant' | string;
  content: string;
  model: string | null;
  prompt_tokens: number | null;
  completion_tokens: number | null;
  tok_per_sec: number | null;
  finish_reason: string | null;
  created_at: string;
}

export interface MessageMeta {
  model?: string;
  prompt_tokens?: number;
  completion_tokens?: number;
  tok_per_sec?: number;
  finish_reason?: string;
}

export type ConversationColumn = 'title' | 'model' | 'target' | 'system_prompt';

export const newChatTitle = 'New chat';

export const nowIso = () => new Date().toISOString();

let chatDb: Promise<Database> | null = null;

/** The page's handle of the database; a failed load is tried again at the next operation. */
function db(): Promise<Database> {
  if (!chatDb) {
    const loading = Database.load(chatDbUrl);
    chatDb = loading;
    loading.catch(() => {
      if (chatDb === loading) chatDb = null;
    });
  }
  return chatDb;
}

/** Forgets the handle (tests open a fresh database). */
export function resetChatDb(): void {
  chatDb = null;
}

function insertedId(lastInsertId: unknown, what: string): number {
  if (typeof lastInsertId !== 'number' || !Number.isInteger(lastInsertId) || lastInsertId <= 0) {
    throw new Error(`the database stored the ${what} but reported no id for it`);
  }
  return lastInsertId;
}

export async function listConversations(): Promise<Conversation[]> {
  return (await db()).select<Conversation[]>('SELECT * FROM conversations ORDER BY updated_at DESC');
}

export async function createConversation(model: string | null, target: string): Promise<Conversation> {
  const now = nowIso();
  const r = await (
    await db()
  ).execute(
    'INSERT INTO conversations (title, model, target, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)',
    [newChatTitle, model, target, now],
  );
  return {
    id: insertedId(r.lastInsertId, 'conversation'),
    title: newChatTitle,
    model,
    target,
    system_prompt: '',
    created_at: now,
    updated_at: now,
  };
}

export async function updateConversation(
  id: number,
  columns: Partial<Record<ConversationColumn, string | null>>,
): Promise<void> {
  let query = 'UPDATE conversations SET updated_at = $1';
  const values: unknown[] = [nowIso()];
  for (const [column, value] of Object.entries(columns)) {
    values.push(value);
    query += `, ${column} = $${values.length}`;
  }
  values.push(id);
  query += ` WHERE id = $${values.length}`;
  await (await db()).execute(query, values);
}

export async function deleteConversation(id: number): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM messages WHERE conversation_id = $1', [id]);
  await handle.execute('DELETE FROM conversations WHERE id = $1', [id]);
}

export async function listMessages(conversationId: number): Promise<Message[]> {
  return (await db()).select<Message[]>('SELECT * FROM messages WHERE conversation_id = $1 ORDER BY id', [
    conversationId,
  ]);
}

export async function addMessage(
  conversationId: number,
  role: 'user' | 'assistant',
  content: string,
  meta: MessageMeta = {},
): Promise<number> {
  const handle = await db();
  const r = await handle.execute(
    'INSERT INTO messages' +
      ' (conversation_id, role, content, model, prompt_tokens, completion_tokens, tok_per_sec, finish_reason, created_at)' +
      ' VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
    [
      conversationId,
      role,
      content,
      meta.model ?? null,
      meta.prompt_tokens ?? null,
      meta.completion_tokens ?? null,
      meta.tok_per_sec ?? null,
      meta.finish_reason ?? null,
      nowIso(),
    ],
  );
  const id = insertedId(r.lastInsertId, 'message');
  await handle.execute('UPDATE conversations SET updated_at = $1 WHERE id = $2', [nowIso(), conversationId]);
  return id;
}

/** Most characters of a title taken from a message. */
export const titleLength = 42;

/**
 * The title a conversation gets from its first message: the text, or the
 * pictures' count when there is none; cut at 42 characters, never inside one.
 */
export function conversationTitle(text: string, imageCount: number): string {
  const base = /[^\p{White_Space}]/u.test(text) ? text : imageCount === 1 ? 'Image' : `${imageCount} images`;
  const chars = Array.from(base);
  return chars.length > titleLength ? `${chars.slice(0, titleLength).join('')}…` : base;
}

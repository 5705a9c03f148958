// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import initSqlJs, { type SqlJsStatic } from 'sql.js';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { getVersion } from '../../src/host/app';
import { HostError, invoke } from '../../src/host/core';
import { emit, listen } from '../../src/host/event';
import { fetch } from '../../src/host/http';
import { popupMenu } from '../../src/host/menu';
import { openUrl } from '../../src/host/opener';
import { chatMigrations, installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { Database } from '../../src/host/sql';
import settings from '../../../build-settings.json';

let shim: BrowserShim | null = null;
afterEach(() => {
  shim?.uninstall();
  shim = null;
});

describe('browser shim: commands and events', () => {
  it('answers application commands with the test handlers and fails unknown ones like the host', async () => {
    shim = installBrowserShim({
      commands: {
        node_connection: () => ({ base_url: 'http://127.0.0.1:7777', token: null }),
        read_daemon_config: () => {
          throw new Error('stream did not contain valid UTF-8');
        },
      },
    });
    await expect(invoke('node_connection')).resolves.toEqual({ base_url: 'http://127.0.0.1:7777', token: null });
    await expect(invoke('read_daemon_config')).rejects.toThrow(new HostError('stream did not contain valid UTF-8'));
    await expect(invoke('Node_connection')).rejects.toThrow('command Node_connection not found');
    await expect(invoke('process|exit')).rejects.toThrow('process|exit not allowed');
    await expect(getVersion()).resolves.toBe(settings.version);
    expect(shim.calls.map((c) => c.name)).toEqual([
      'node_connection', 'read_daemon_config', 'Node_connection', 'process|exit', 'app|version',
    ]);
  });

  it('brings the page own emits and host events to its listeners', async () => {
    shim = installBrowserShim();
    const seen: unknown[] = [];
    await listen('tray-action', (e) => seen.push(e.payload));
    await emit('tray-action', 'pause');
    shim.hostEvent('tray-action', 'go:models');
    await vi.waitFor(() => expect(seen).toEqual(['pause', 'go:models']));
  });

  it('delivers events in the order they were raised, also when the engine delays a nested timer', async () => {
    shim = installBrowserShim();
    const seen: unknown[] = [];
    await listen('tray-action', (e) => seen.push(e.payload));
    // Chromium clamps a timer set from deeply nested timers to 4 ms, so a later
    // event raised from elsewhere could overtake an earlier one.
    const plain = globalThis.setTimeout;
    let nested = true;
    globalThis.setTimeout = ((fn: () => void, ms?: number) => plain(fn, nested ? (ms ?? 0) + 4 : ms)) as typeof setTimeout;
    try {
      shim.hostEvent('tray-action', 'first');
      nested = false;
      shim.hostEvent('tray-action', 'second');
    } finally {
      globalThis.setTimeout = plain;
    }
    await vi.waitFor(() => expect(seen).toHaveLength(2));
    expect(seen).toEqual(['first', 'second']);
  });

  it('answers popups with the chosen id and refuses opener schemes outside the scope', async () => {
    shim = installBrowserShim({ popup: (items) => (items as { id?: string }[])[1].id ?? null });
    await expect(popupMenu([{ id: 'copy', text: 'Copy' }, { id: 'open', text: 'Open' }])).resolves.toBe('open');
    await expect(openUrl('https://example.org/releases')).resolves.toBeUndefined();
    await expect(openUrl('file:///etc/passwd')).rejects.toThrow('outside its scope');
  });
});

describe('browser shim: http', () => {
  let server: Server;
  let base: string;
  const hits: string[] = [];
  let release: (() => void) | null = null;

  beforeAll(async () => {
    server = createServer((req: IncomingMessage, res: ServerResponse) => {
      hits.push(req.url ?? '');
      if (req.url === '/stream') {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.write('data: 1\n\n');
        // The second chunk waits until the test has read the first.
        release = () => res.write('data: 2\n\n');
        return;
      }
      if (req.url === '/latin1') {
        // Node writes header texts as Latin-1: the byte E9 on the wire.
        res.writeHead(200, { 'x-name': 'caf\u00e9' });
        res.end('ok');
        return;
      }
      if (req.url === '/missing') {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":"no such model"}');
        return;
      }
      res.writeHead(302, { location: '/elsewhere' });
      res.end();
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => {
    server.closeAllConnections();
    server.close();
  });

  it('streams a body chunk by chunk and cancels it midway', async () => {
    shim = installBrowserShim({ httpScope: [`${base}/*`] });
    const controller = new AbortController();
    const res = await fetch(`${base}/stream`, { signal: controller.signal });
    expect(res.headers.get('content-type')).toBe('text/event-stream');
    const reader = res.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('data: 1\n\n');
    release!();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('data: 2\n\n');
    const third = reader.read();
    controller.abort();
    await expect(third).rejects.toMatchObject({ name: 'AbortError' });
    expect(shim.calls.map((c) => c.name)).toContain('http|fetch_cancel_body');
  });

  it('holds a pushed body back while the page does not take it, as the host does', async () => {
    const MiB = 1 << 20;
    let pulled = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (pulled === 8 * MiB) return controller.close();
        pulled += MiB;
        controller.enqueue(new Uint8Array(MiB));
      },
    }, { highWaterMark: 0 });
    shim = installBrowserShim({ fetch: async () => new Response(body) });
    const reader = (await fetch('http://127.0.0.1:7777/api/v1/logs')).body!.getReader();
    await new Promise((r) => setTimeout(r, 50));
    expect(pulled).toBeLessThanOrEqual(5 * MiB);
    let taken = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      taken += value.length;
    }
    expect(taken).toBe(8 * MiB);
    expect(shim.calls.filter((c) => c.name === 'http|fetch_read_body').length).toBeGreaterThan(0);
  });

  it('answers non-2xx and redirects as responses', async () => {
    shim = installBrowserShim({ httpScope: [`${base}/*`] });
    const missing = await fetch(`${base}/missing`);
    expect(missing.status).toBe(404);
    expect(await missing.json()).toEqual({ error: 'no such model' });
    const moved = await fetch(`${base}/moved`);
    expect(moved.status).toBe(302);
    expect(hits).not.toContain('/elsewhere');
  });

  it('hands header bytes over as Latin-1, as the host does', async () => {
    shim = installBrowserShim({ httpScope: [`${base}/*`] });
    const res = await fetch(`${base}/latin1`);
    expect(res.headers.get('x-name')).toBe('caf\u00e9');
    expect(await res.text()).toBe('ok');
  });

  it('ends a request whose status no Response carries, pushed or read by calls', async () => {
    // What the browser's fetch could not give: an informational status as the answer.
    const switching = { status: 101, statusText: 'Switching Protocols', url: '', headers: new Headers(), body: null };
    shim = installBrowserShim({ fetch: async () => switching as unknown as Response });
    const unexpected = 'error sending request: unexpected status 101';
    await expect(fetch('http://127.0.0.1:7777/api/v1/status')).rejects.toThrow(new HostError(unexpected));
    const rid = await invoke<number>('http|fetch', { clientConfig: { method: 'GET', url: 'http://127.0.0.1:7777/' } });
    await expect(invoke('http|fetch_send', { rid })).rejects.toThrow(new HostError(unexpected));
  });

  it('refuses an acknowledgement that is not a whole number within what was handed over', async () => {
    // Ten bytes, and the body stays open.
    const body = new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(new TextEncoder().encode('0123456789')) });
    shim = installBrowserShim({ fetch: async () => new Response(body) });
    const pushed: string[] = [];
    shim.transport.subscribe((_, payload) => pushed.push(payload));
    const rid = await invoke<number>('http|fetch', { clientConfig: { method: 'GET', url: 'http://127.0.0.1:7777/' }, push: true });
    await vi.waitFor(() => expect(pushed.join()).toContain('"data"'), { timeout: 10_000 });
    const whole = 'invalid args `taken` for command fetch_read_body: expected a whole number of bytes';
    const beyond = 'invalid args `taken` for command fetch_read_body: more than the 10 bytes handed over and not yet acknowledged';
    for (const [taken, error] of [[-1, whole], [1.5, whole], ['10', whole], [1e300, beyond], [11, beyond]] as const) {
      await expect(invoke('http|fetch_read_body', { rid, taken })).rejects.toThrow(new HostError(error));
    }
    await expect(invoke('http|fetch_read_body', { rid, taken: 10 })).resolves.toBeNull();
  });

  it('refuses URLs outside the scope before sending anything', async () => {
    shim = installBrowserShim({ httpScope: [`${base}/*`] });
    const before = hits.length;
    const port = Number(new URL(base).port);
    for (const url of [
      `http://127.0.0.1:${port + 1}/stream`,
      `https://127.0.0.1:${port}/stream`,
      `http://user@127.0.0.1:${port}/stream`,
      `http://localhost.:${port}/stream`,
      'file:///etc/passwd',
    ]) {
      await expect(fetch(url)).rejects.toThrow('http|fetch not allowed: the url is outside its scope');
    }
    expect(hits.length).toBe(before);
  });

  it('admits by default only the daemon port on loopback and the mesh origin', async () => {
    shim = installBrowserShim({ fetch: async () => new Response('ok') });
    for (const url of ['http://127.0.0.1:7777/api/v1/status', 'http://localhost:7777/x?token=1', `${settings.meshOrigin}/v1/models`]) {
      await expect(fetch(url).then((r) => r.text())).resolves.toBe('ok');
    }
    for (const url of ['http://127.0.0.1:7778/', 'http://192.168.1.2:7777/', 'https://example.org/']) {
      await expect(fetch(url)).rejects.toThrow(HostError);
    }
  });
});

describe('browser shim: sql', () => {
  let SQL: SqlJsStatic;
  beforeAll(async () => {
    SQL = await initSqlJs();
  });

  it('uses the exact migration files', () => {
    expect(chatMigrations.map((m) => m.sql.length)).toEqual([951, 51]);
    expect(chatMigrations[0].sql.startsWith('\n            CREATE TABLE conversations (\n')).toBe(true);
    expect(chatMigrations[0].sql.endsWith(');\n        ')).toBe(true);
  });

  it('migrates a new database and runs the chat store statements', async () => {
    shim = installBrowserShim({ sql: SQL });
    const db = await Database.load('sqlite:corvane.db');
    expect(db.path).toBe('sqlite:corvane.db');
    const columns = await db.select<{ name: string }[]>("SELECT name FROM pragma_table_info('messages')");
    expect(columns.map((c) => c.name)).toEqual([
      'id', 'conversation_id', 'role', 'content', 'model', 'prompt_tokens', 'completion_tokens', 'tok_per_sec',
      'created_at', 'finish_reason',
    ]);
    expect(await db.select('SELECT version, length(checksum) AS n FROM _corvane_migrations')).toEqual([
      { version: 1, n: 48 },
      { version: 2, n: 48 },
    ]);

    expect(
      await db.execute('INSERT INTO conversations (title, model, target, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)', [
        'Hi', null, 'local', 't0',
      ]),
    ).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    await db.execute('INSERT INTO messages (conversation_id, role, content, created_at) VALUES ($2, $1, $3, $4)', [
      'user', 1, 'hello', 't1',
    ]);
    expect(await db.select('SELECT c.system_prompt, m.role, m.conversation_id FROM conversations c JOIN messages m ON m.conversation_id = c.id')).toEqual([
      { system_prompt: '', role: 'user', conversation_id: 1 },
    ]);
    await db.execute('DELETE FROM conversations WHERE id = $1', [1]);
    expect(await db.select('SELECT count(*) AS n FROM messages')).toEqual([{ n: 0 }]);
    await expect(db.close()).resolves.toBe(true);
    await expect(db.select('SELECT 1')).rejects.toThrow('database sqlite:corvane.db is not loaded');
  });

  it('opens a kept database without migrating it again, and refuses a changed migration', async () => {
    const first = new SQL.Database();
    const openedFrom = (bytes: Uint8Array) =>
      ({ ...SQL, Database: class extends SQL.Database { constructor() { super(bytes); } } }) as unknown as SqlJsStatic;
    shim = installBrowserShim({ sql: { ...SQL, Database: function () { return first; } } as unknown as SqlJsStatic });
    const db = await Database.load('sqlite:corvane.db');
    await db.execute("INSERT INTO conversations (title, created_at, updated_at) VALUES ('kept', 't', 't')");
    const kept = first.export();
    shim.uninstall();

    shim = installBrowserShim({ sql: openedFrom(kept) });
    const again = await Database.load('sqlite:corvane.db');
    expect(await again.select('SELECT title FROM conversations')).toEqual([{ title: 'kept' }]);
    expect(await again.select('SELECT count(*) AS n FROM _corvane_migrations')).toEqual([{ n: 2 }]);
    shim.uninstall();

    const changed = new SQL.Database(kept);
    changed.run('UPDATE _corvane_migrations SET checksum = x\'00\' WHERE version = 2');
    shim = installBrowserShim({ sql: openedFrom(changed.export()) });
    await expect(Database.load('sqlite:corvane.db')).rejects.toThrow('migration 2 was changed after it was applied');
  });
});

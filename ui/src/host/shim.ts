import type { BindParams, Database as SqlJsDatabase, SqlJsStatic, SqlValue } from 'sql.js';
import settings from '../../../build-settings.json';
import migration1 from '../../../host/src/app/migrations/0001_conversations_and_messages.sql?raw';
import migration2 from '../../../host/src/app/migrations/0002_messages_finish_reason.sql?raw';
import { fromBase64, toBase64 } from './bytes';
import { responseEvent } from './http';
import { httpScope as defaultHttpScope, openerScope, urlInScope } from './scope';
import { setTransport, type HostReply, type Transport } from './transport';

/** The chat database's migrations, the same texts the host applies. */
export const chatMigrations: readonly { version: number; description: string; sql: string }[] = [
  { version: 1, description: 'conversations and messages', sql: migration1 },
  { version: 2, description: 'messages.finish_reason', sql: migration2 },
];

type Args = Record<string, unknown>;
export type CommandHandler = (args: Args) => unknown;

export interface ShimOptions {
  /** Application commands ("node_connection", ...), answered by the test; a thrown error's message is the error text. */
  commands?: Record<string, CommandHandler>;
  /** URL patterns the HTTP service admits; the host's own by default. */
  httpScope?: readonly string[];
  /** An initialised sql.js; the SQL service fails without it. */
  sql?: SqlJsStatic;
  /** The fetch the HTTP service uses; the global one by default. */
  fetch?: typeof globalThis.fetch;
  /** Picks the item of a popup menu; dismissed (null) by default. */
  popup?: (items: unknown[]) => string | null;
  /** Answer of notification|is_permission_granted (true by default). */
  notificationsGranted?: boolean;
  /** Service commands ("updater|check", ...) answered by the test in place of the shim's own; `hostEvent` raises an event. */
  services?: Record<string, (args: Args, hostEvent: (name: string, payload: unknown) => void) => unknown>;
  /** Files the file service reads, by path; the test may change it at any time. */
  files?: Record<string, string>;
  /** Paths the file service admits (none by default), as the host's file scope. */
  fsScope?: readonly string[];
  /** Whether launch at log-in starts enabled (false by default); autostart|enable and disable change it. */
  autostart?: boolean;
}

export interface ShimCall {
  name: string;
  args: Args;
}

export interface BrowserShim {
  readonly transport: Transport;
  /** Every call in order, with its parsed arguments. */
  readonly calls: ShimCall[];
  /** Raises a host-to-page event ("tray-action", "deep-link"). */
  hostEvent(name: string, payload: unknown): void;
  /** Removes the shim; the page goes back to the automatic transport. */
  uninstall(): void;
}

class ShimError extends Error {}

interface Request {
  controller: AbortController;
  response: Promise<Response>;
  reader?: ReadableStreamDefaultReader<Uint8Array>;
  /** Pushed: body bytes handed over, and of those what the page said it took. */
  handed: number;
  acked: number;
  /** Wakes a pushing loop that waits for the page to take more. */
  wake?: () => void;
}

/** What the shim hands over unacknowledged, as the host does. */
const pushWindowBytes = 4 << 20;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The host's refusal of an answer whose status no Response carries; null for one it takes. */
const statusFault = (status: number): string | null =>
  status >= 200 && status <= 599 ? null : `error sending request: unexpected status ${status}`;

function sqlValue(value: unknown): SqlValue {
  if (value === undefined || value === null) return null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'number' || typeof value === 'string') return value;
  return JSON.stringify(value);
}

// $N parameters take the Nth value wherever they stand; bare ? take values in order.
function bindParams(query: string, values: unknown[]): BindParams {
  if (/\$\d/.test(query)) {
    const named: Record<string, SqlValue> = {};
    values.forEach((v, i) => (named[`$${i + 1}`] = sqlValue(v)));
    return named;
  }
  return values.map(sqlValue);
}

function selectRows(db: SqlJsDatabase, query: string, values: unknown[]): Record<string, unknown>[] {
  const stmt = db.prepare(query);
  try {
    stmt.bind(bindParams(query, values));
    const rows: Record<string, unknown>[] = [];
    while (stmt.step()) {
      const names = stmt.getColumnNames();
      const row: Record<string, unknown> = {};
      stmt.get().forEach((v, i) => (row[names[i]] = v instanceof Uint8Array ? Array.from(v) : v));
      rows.push(row);
    }
    return rows;
  } finally {
    stmt.free();
  }
}

async function sha384(text: string): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest('SHA-384', new TextEncoder().encode(text)));
}

async function migrate(db: SqlJsDatabase): Promise<void> {
  db.run(
    'CREATE TABLE IF NOT EXISTS _corvane_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL,' +
      ' installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL,' +
      ' checksum BLOB NOT NULL, execution_time INTEGER NOT NULL)',
  );
  for (const m of chatMigrations) {
    const checksum = await sha384(m.sql);
    // A database opened again keeps the migrations it recorded, as the host's does.
    const recorded = db.exec('SELECT checksum FROM _corvane_migrations WHERE version = ?', [m.version])[0]?.values[0]?.[0];
    if (recorded instanceof Uint8Array) {
      if (recorded.length !== checksum.length || recorded.some((b, i) => b !== checksum[i])) {
        throw new ShimError(`migration ${m.version} was changed after it was applied`);
      }
      continue;
    }
    db.run('BEGIN');
    try {
      db.exec(m.sql);
      db.run(
        'INSERT INTO _corvane_migrations (version, description, success, checksum, execution_time) VALUES (?, ?, 1, ?, -1)',
        [m.version, m.description, checksum],
      );
      db.run('COMMIT');
    } catch (err) {
      db.run('ROLLBACK');
      throw new ShimError(`migration ${m.version} (${m.description}) failed: ${(err as Error).message}`);
    }
  }
}

/**
 * Answers the page's host calls in-process, for tests in a browser or in the
 * test runner: application commands by the test's handlers, HTTP through fetch
 * under the same URL scope as the host, SQL on sql.js with the same
 * migrations, and events delivered to the page's own listeners.
 */
export function installBrowserShim(options: ShimOptions = {}): BrowserShim {
  const commands = options.commands ?? {};
  const scope = options.httpScope ?? defaultHttpScope;
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  const subscribers = new Set<(name: string, payload: string) => void>();
  const calls: ShimCall[] = [];
  const requests = new Map<number, Request>();
  const databases = new Map<string, SqlJsDatabase>();
  const menus = new Map<number, unknown[]>();
  const files = options.files ?? {};
  let nextId = 1;
  let autostart = options.autostart ?? false;

  const fsPath = (command: string, args: Args): string => {
    const path = String(args.path);
    if (!(options.fsScope ?? []).includes(path)) throw new ShimError(`${command} not allowed: the path is outside its scope`);
    return path;
  };

  // Events reach the page in the order they were raised, as over the host's
  // channel: one queue drained by one timer (timers of their own could run out
  // of order, since the engine delays nested ones).
  const outbox: [string, string][] = [];
  const drain = () => {
    for (const [name, text] of outbox.splice(0)) for (const s of Array.from(subscribers)) s(name, text);
  };
  const raise = (name: string, payload: unknown) => {
    outbox.push([name, JSON.stringify(payload ?? null)]);
    if (outbox.length === 1) setTimeout(drain, 0);
  };

  const request = (args: Args): Request => {
    const r = requests.get(Number(args.rid));
    if (!r) throw new ShimError(`no request with id ${String(args.rid)}`);
    return r;
  };

  // Pushes requests' heads, body pieces and ends as "http-response" events,
  // what came meanwhile together in one, as the host does.
  let pushed: Record<string, unknown>[] = [];
  const push = async (rid: number, r: Request) => {
    const send = (entry: Record<string, unknown>) => {
      if (pushed.length === 0) {
        setTimeout(() => {
          raise(responseEvent, pushed);
          pushed = [];
        }, 0);
      }
      pushed.push({ rid, ...entry });
    };
    const gone = () => r.controller.signal.aborted || requests.get(rid) !== r;
    try {
      const res = await r.response;
      if (gone()) return;
      const fault = statusFault(res.status);
      if (fault !== null) {
        r.controller.abort();
        return send({ error: fault });
      }
      const head = { status: res.status, statusText: res.statusText, url: res.url, headers: Array.from(res.headers.entries()) };
      r.reader = res.body?.getReader();
      if (!r.reader) return send({ head, end: true });
      send({ head });
      for (;;) {
        while (r.handed - r.acked >= pushWindowBytes && !gone()) await new Promise<void>((resolve) => (r.wake = resolve));
        if (gone()) return;
        const { value, done } = await r.reader.read();
        if (gone()) return;
        if (done) return send({ end: true });
        r.handed += value.length;
        send({ data: toBase64(value) });
      }
    } catch (err) {
      if (!gone()) send({ error: errorText(err) });
    } finally {
      if (requests.get(rid) === r) requests.delete(rid);
    }
  };
  const forget = (rid: number) => {
    const r = requests.get(rid);
    requests.delete(rid);
    r?.wake?.();
    return r;
  };

  const database = (args: Args): SqlJsDatabase => {
    const db = databases.get(String(args.db));
    if (!db) throw new ShimError(`database ${String(args.db)} is not loaded`);
    return db;
  };

  const services: Record<string, (args: Args) => unknown> = {
    'event|listen': () => nextId++,
    'event|unlisten': () => null,
    'event|emit': (args) => {
      raise(String(args.event), args.payload);
      return null;
    },

    'http|fetch': (args) => {
      const config = (args.clientConfig ?? {}) as {
        method?: string;
        url?: string;
        headers?: [string, string][];
        data?: string | null;
      };
      const url = String(config.url ?? '');
      if (!urlInScope(url, scope)) throw new ShimError('http|fetch not allowed: the url is outside its scope');
      const controller = new AbortController();
      const rid = nextId++;
      const response = doFetch(url, {
        method: config.method ?? 'GET',
        headers: config.headers ?? [],
        body: config.data ? fromBase64(config.data) : undefined,
        redirect: 'manual',
        credentials: 'omit',
        cache: 'no-store',
        signal: controller.signal,
      });
      response.catch(() => {});
      const r: Request = { controller, response, handed: 0, acked: 0 };
      requests.set(rid, r);
      if (args.push === true) void push(rid, r);
      return rid;
    },
    'http|fetch_send': async (args) => {
      const r = request(args);
      const rid = Number(args.rid);
      const res = await r.response;
      const fault = statusFault(res.status);
      if (fault !== null) {
        r.controller.abort();
        throw new ShimError(fault);
      }
      r.reader = res.body?.getReader();
      return {
        status: res.status,
        statusText: res.statusText,
        url: res.url,
        headers: Array.from(res.headers.entries()),
        rid,
      };
    },
    'http|fetch_read_body': async (args) => {
      const r = request(args);
      if (args.taken !== undefined && args.taken !== null) {
        const taken = args.taken;
        if (typeof taken !== 'number' || !Number.isInteger(taken) || taken < 0) {
          throw new ShimError('invalid args `taken` for command fetch_read_body: expected a whole number of bytes');
        }
        if (taken > r.handed - r.acked) {
          throw new ShimError(
            `invalid args \`taken\` for command fetch_read_body: more than the ${r.handed - r.acked} bytes handed over and not yet acknowledged`,
          );
        }
        r.acked += taken;
        r.wake?.();
        return null;
      }
      if (!r.reader) return { data: '', done: true };
      const { value, done } = await r.reader.read();
      if (done) requests.delete(Number(args.rid));
      return { data: value ? toBase64(value) : '', done };
    },
    'http|fetch_cancel': (args) => {
      forget(Number(args.rid))?.controller.abort();
      return null;
    },
    'http|fetch_cancel_body': (args) => {
      const r = forget(Number(args.rid));
      void r?.reader?.cancel().catch(() => {});
      r?.controller.abort();
      return null;
    },

    'sql|load': async (args) => {
      const db = String(args.db);
      if (!options.sql) throw new ShimError('the SQL service is not available in this shim');
      if (!databases.has(db)) {
        const created = new options.sql.Database();
        created.run('PRAGMA foreign_keys = ON');
        await migrate(created);
        databases.set(db, created);
      }
      return db;
    },
    'sql|execute': (args) => {
      const db = database(args);
      db.run(String(args.query), bindParams(String(args.query), (args.values as unknown[]) ?? []));
      const rowsAffected = db.getRowsModified();
      const [[lastInsertId]] = db.exec('SELECT last_insert_rowid()')[0].values;
      return [rowsAffected, lastInsertId];
    },
    'sql|select': (args) => selectRows(database(args), String(args.query), (args.values as unknown[]) ?? []),
    'sql|close': (args) => {
      const names = args.db ? [String(args.db)] : Array.from(databases.keys());
      for (const name of names) {
        databases.get(name)?.close();
        databases.delete(name);
      }
      return true;
    },

    'opener|open_url': (args) => {
      if (!urlInScope(String(args.url), openerScope)) throw new ShimError('opener|open_url not allowed: the url is outside its scope');
      return null;
    },
    'opener|open_path': () => null,
    'opener|reveal_item_in_dir': () => null,

    'fs|exists': (args) => Object.prototype.hasOwnProperty.call(files, fsPath('fs|exists', args)),
    'fs|read_text_file': (args) => {
      const path = fsPath('fs|read_text_file', args);
      if (!Object.prototype.hasOwnProperty.call(files, path)) throw new ShimError(`read ${path}: No such file or directory (os error 2)`);
      return files[path].replace(/^\uFEFF/, '');
    },

    'notification|is_permission_granted': () => options.notificationsGranted ?? true,
    'notification|request_permission': () => ((options.notificationsGranted ?? true) ? 'granted' : 'denied'),
    'notification|notify': () => null,

    'menu|new': (args) => {
      const rid = nextId++;
      menus.set(rid, (args.items as unknown[]) ?? []);
      return rid;
    },
    'menu|popup': (args) => (options.popup ? options.popup(menus.get(Number(args.rid)) ?? []) : null),

    'autostart|is_enabled': () => autostart,
    'autostart|enable': () => {
      autostart = true;
      return null;
    },
    'autostart|disable': () => {
      autostart = false;
      return null;
    },

    'window|start_dragging': () => null,
    'window|internal_toggle_maximize': () => null,
    'app|version': () => settings.version,
    'process|restart': () => null,
    'updater|check': () => null,
  };
  for (const [name, handler] of Object.entries(options.services ?? {})) services[name] = (args) => handler(args, raise);

  const transport: Transport = {
    async call(name, argsText): Promise<HostReply> {
      const args = JSON.parse(argsText) as Args;
      calls.push({ name, args });
      const handler = name.includes('|') ? services[name] : commands[name];
      if (!handler) {
        return { ok: false, payload: name.includes('|') ? `${name} not allowed` : `command ${name} not found` };
      }
      try {
        const value = await handler(args);
        return { ok: true, payload: JSON.stringify(value ?? null) };
      } catch (err) {
        return { ok: false, payload: err instanceof Error ? err.message : String(err) };
      }
    },
    subscribe(handler) {
      subscribers.add(handler);
      return () => {
        subscribers.delete(handler);
      };
    },
  };

  setTransport(transport);
  return {
    transport,
    calls,
    hostEvent: raise,
    uninstall() {
      for (const r of requests.values()) r.controller.abort();
      for (const db of databases.values()) db.close();
      setTransport(null);
    },
  };
}

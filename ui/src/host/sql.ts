import { invoke } from './core';

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** A database of the host's SQL service ("sqlite:corvane.db"). */
export class Database {
  private constructor(readonly path: string) {}

  /** Opens the database, creating and migrating it on first use. */
  static async load(path: string): Promise<Database> {
    return new Database(await invoke<string>('sql|load', { db: path }));
  }

  /** Runs a statement; `$1`, `$2`, ... take the values in order. */
  async execute(query: string, bindValues: unknown[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('sql|execute', {
      db: this.path,
      query,
      values: bindValues,
    });
    return { rowsAffected, lastInsertId };
  }

  /** Runs a query; resolves with its rows, each an object keyed by column. */
  async select<T = Record<string, unknown>[]>(query: string, bindValues: unknown[] = []): Promise<T> {
    return invoke<T>('sql|select', { db: this.path, query, values: bindValues });
  }

  /** Closes this database. */
  async close(): Promise<boolean> {
    return invoke<boolean>('sql|close', { db: this.path });
  }
}

// The daemon log's lines: the level filter, how a line is shown and copied, and
// the reading of the log endpoint's answer.
import { queryOptions } from '@tanstack/react-query';
import type { DaemonClient } from '../data/client';
import { logsKey } from '../data/keys';
import { isPlainObject, type LogLine, type LogList } from '../data/records';
import { timeOfDay } from './clock';

export const logsPollMs = 2000;
export const logsShown = 1000;

export const logLevels = ['all', 'info', 'warn', 'error'] as const;
export type LogLevelFilter = (typeof logLevels)[number];

const lower = (level: unknown) => (typeof level === 'string' ? level.toLowerCase() : '');

/** Whether a line of `level` passes the filter; "info" hides nothing, debug included. */
export function passesLevel(level: unknown, filter: LogLevelFilter): boolean {
  const l = lower(level);
  switch (filter) {
    case 'warn':
      return l.startsWith('warn') || l === 'error';
    case 'error':
      return l === 'error';
    default:
      return true;
  }
}

export function filterLogLines(lines: readonly LogLine[], filter: LogLevelFilter): LogLine[] {
  return filter === 'all' || filter === 'info' ? lines.slice() : lines.filter((l) => passesLevel(l.level, filter));
}

/** The level padded to five characters; a longer one is kept whole. */
export function paddedLevel(level: string): string {
  return level.padEnd(5, ' ');
}

export type LevelColour = 'bad' | 'warn' | 'night-600' | 'dim';

export function levelColour(level: string): LevelColour {
  const l = lower(level);
  if (l === 'error') return 'bad';
  if (l === 'warn' || l === 'warning') return 'warn';
  if (l === 'debug') return 'night-600';
  return 'dim';
}

/** The time of day in the user's locale, or the text as it came when it is no time. */
export function logTime(time: string, locale?: string): string {
  return timeOfDay(time, time, locale);
}

/** A line as "copy all" writes it: the raw fields, blank-separated. */
export function logLineText(line: LogLine): string {
  const parts = [line.time, line.level, line.message];
  if (line.attrs) parts.push(line.attrs);
  return parts.join(' ');
}

export function logText(lines: readonly LogLine[]): string {
  return lines.map(logLineText).join('\n');
}

function text(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === undefined || v === null) return '';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

/**
 * The lines of the log endpoint's answer. Entries that are not objects are
 * dropped; fields are taken as text, so a line is never lost to a stray type.
 */
export function readLogLines(body: unknown): LogLine[] {
  if (!isPlainObject(body) || !Array.isArray(body.logs)) return [];
  const lines: LogLine[] = [];
  for (const entry of body.logs) {
    if (!isPlainObject(entry)) continue;
    const line: LogLine = { time: text(entry.time), level: text(entry.level), message: text(entry.message) };
    const attrs = text(entry.attrs);
    if (attrs !== '') line.attrs = attrs;
    lines.push(line);
  }
  return lines;
}

export function logsQuery(api: DaemonClient) {
  return queryOptions({
    queryKey: logsKey(api.baseUrl),
    queryFn: async (): Promise<LogList> => ({ logs: readLogLines(await api.logs(logsShown)) }),
    refetchInterval: logsPollMs,
    retry: false,
  });
}

export interface KeyedLine {
  key: string;
  line: LogLine;
}

export function sameLine(a: LogLine, b: LogLine): boolean {
  return a === b || (a.time === b.time && a.level === b.level && a.message === b.message && a.attrs === b.attrs);
}

/**
 * Lines keyed by their time, level and message (and their place among equal
 * ones), so a refresh that drops old lines and adds new ones keeps the others'
 * keys. Attributes stay out of the key to keep it short.
 */
export function keyLines(lines: readonly LogLine[]): KeyedLine[] {
  const seen = new Map<string, number>();
  return lines.map((line) => {
    const base = `${line.time}\u0000${line.level}\u0000${line.message}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return { key: n === 0 ? base : `${base}\u0000${n}`, line };
  });
}

/** A chunk ends after a line whose key hashes to a multiple of this, about every 32 lines. */
export const chunkSpread = 32;
export const chunkMax = 128;

function keyHash(key: string): number {
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) {
    h ^= key.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

/**
 * Cuts the lines into chunks at lines chosen by their own content, so the same
 * lines fall into the same chunks whatever came before them: when lines leave at
 * the start and arrive at the end, only the first and the last chunks change.
 * A chunk is keyed by its first line.
 */
export function chunkLines(rows: readonly KeyedLine[]): { key: string; rows: KeyedLine[] }[] {
  const chunks: { key: string; rows: KeyedLine[] }[] = [];
  let current: KeyedLine[] = [];
  for (const row of rows) {
    current.push(row);
    if (current.length >= chunkMax || keyHash(row.key) % chunkSpread === 0) {
      chunks.push({ key: current[0].key, rows: current });
      current = [];
    }
  }
  if (current.length > 0) chunks.push({ key: current[0].key, rows: current });
  return chunks;
}

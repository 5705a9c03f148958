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

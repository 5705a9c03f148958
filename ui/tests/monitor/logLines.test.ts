import { describe, expect, it } from 'vitest';
import type { LogLine } from '../../src/data/records';
import {
  chunkLines,
  filterLogLines,
  keyLines,
  levelColour,
  logLevels,
  logText,
  logTime,
  paddedLevel,
  readLogLines,
  type LogLevelFilter,
} from '../../src/monitor/logLines';

const levels = ['info', 'INFO', 'Warn', 'WARNING', 'warning', 'error', 'ERROR', 'debug', 'DEBUG', 'fatal', ''];
const lines: LogLine[] = levels.map((level, i) => ({ time: `t${i}`, level, message: `m${i}` }));

describe('log level filter', () => {
  it.each([
    ['all', levels],
    ['info', levels],
    ['warn', ['Warn', 'WARNING', 'warning', 'error', 'ERROR']],
    ['error', ['error', 'ERROR']],
  ] as [LogLevelFilter, string[]][])('%s keeps %j', (filter, want) => {
    expect(filterLogLines(lines, filter).map((l) => l.level)).toEqual(want);
  });

  it('offers the four filters in order and keeps the lines in their order', () => {
    expect(logLevels).toEqual(['all', 'info', 'warn', 'error']);
    expect(filterLogLines(lines, 'warn').map((l) => l.message)).toEqual(['m2', 'm3', 'm4', 'm5', 'm6']);
  });
});

describe('log line display', () => {
  it.each([
    ['info', 'info ', 'dim'],
    ['WARN', 'WARN ', 'warn'],
    ['warning', 'warning', 'warn'],
    ['Error', 'Error', 'bad'],
    ['debug', 'debug', 'night-600'],
    ['trace', 'trace', 'dim'],
    ['', '     ', 'dim'],
  ])('%j shows as %j in %s', (level, padded, colour) => {
    expect(paddedLevel(level)).toBe(padded);
    expect(levelColour(level)).toBe(colour);
  });

  it('shows a time of day, or the text itself when it is no time', () => {
    expect(logTime('2026-03-01T14:05:09Z', 'en-US')).toBe('2:05:09 PM');
    expect(logTime('yesterday-ish', 'en-US')).toBe('yesterday-ish');
    expect(logTime('', 'en-US')).toBe('');
  });

  it('copies the raw fields, attributes only when present', () => {
    expect(
      logText([
        { time: 'T1', level: 'info', message: 'started  two blanks', attrs: 'port=7777' },
        { time: 'T2', level: 'warn', message: 'no attrs' },
      ]),
    ).toBe('T1 info started  two blanks port=7777\nT2 warn no attrs');
  });
});

describe('reading the log answer', () => {
  it('keeps every object entry with its fields as text', () => {
    expect(readLogLines({ logs: [{ time: 't', level: 'info', message: 'm', attrs: 'a=1' }, 'junk', null, { level: 3, message: 'x', attrs: { a: 1 } }] })).toEqual([
      { time: 't', level: 'info', message: 'm', attrs: 'a=1' },
      { time: '', level: '3', message: 'x', attrs: '{"a":1}' },
    ]);
  });

  it.each([null, 'text', {}, { logs: 'x' }])('reads %j as no lines', (body) => {
    expect(readLogLines(body)).toEqual([]);
  });
});

describe('log chunks', () => {
  const line = (n: number): LogLine => ({ time: `2026-03-01T12:00:${String(n % 60).padStart(2, '0')}Z`, level: 'info', message: `line ${n}` });
  const window = (from: number, count: number) => Array.from({ length: count }, (_, i) => line(from + i));

  it('keeps every chunk but the first and the last when lines leave at the start and arrive at the end', () => {
    const before = chunkLines(keyLines(window(0, 1000)));
    const after = chunkLines(keyLines(window(50, 1000)));
    expect(before.flatMap((c) => c.rows).map((r) => r.line.message)).toEqual(window(0, 1000).map((l) => l.message));
    expect(before.length).toBeGreaterThan(10);
    const kept = after.filter((c) => before.some((b) => b.key === c.key && b.rows.length === c.rows.length));
    expect(kept.length).toBeGreaterThanOrEqual(after.length - 3);
  });

  it('tells equal lines apart by their place among them', () => {
    const same = { time: 't', level: 'info', message: 'tick' };
    const keys = keyLines([same, same, { ...same }, { ...same, level: 'warn' }]).map((k) => k.key);
    expect(new Set(keys).size).toBe(4);
    expect(chunkLines(keyLines([same, same, same])).flatMap((c) => c.rows)).toHaveLength(3);
  });
});

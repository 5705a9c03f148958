import { describe, expect, it } from 'vitest';
import {
  formatAge,
  formatAgo,
  formatBytes,
  formatCount,
  formatMb,
  formatSize,
  formatTime,
  formatUptime,
  formatUsd,
  lifetimeHelp,
  lifetimeStats,
  partLabel,
  requestsLabel,
  sinceLabel,
  tokensLabel,
} from '../../src/data/format';
import { helpTexts } from '../../src/data/texts';

const en = 'en-US';
const GiB = 1024 ** 3;
const now = Date.parse('2026-03-01T12:00:00Z');
const ago = (s: number) => new Date(now - s * 1000).toISOString();

describe('lifetime statistics', () => {
  const base = { tokens_per_sec_1m: 0, requests_per_min: 0, total_requests: 10, total_tokens: 500, earned_microcredits: 7 };

  it('counts since the last start as the totals without lifetime_since', () => {
    for (const stats of [base, { ...base, lifetime_since: '' }]) {
      expect(lifetimeStats(stats)).toEqual({
        lifetime: false,
        since: null,
        requests: 10,
        tokens: 500,
        earnedMicro: 7,
        sessionRequests: 10,
        sessionTokens: 500,
        sessionEarnedMicro: 7,
      });
    }
    expect(lifetimeStats(null)).toBeNull();
    expect(lifetimeStats({ ...base, total_tokens: NaN })?.tokens).toBe(0);
  });

  it('labels counters by the daemon kind', () => {
    const session = lifetimeStats(base);
    const life = lifetimeStats({ ...base, lifetime_since: '2026-01-05T00:00:00Z', session_requests: 2 });
    expect(life?.sessionRequests).toBe(2);
    expect([requestsLabel(session), requestsLabel(life), requestsLabel(null)]).toEqual([
      'Requests this session',
      'Lifetime requests',
      'Lifetime requests',
    ]);
    expect(tokensLabel(session)).toBe('Tokens this session');
    expect(sinceLabel(life, en)).toBe('since Jan 5, 2026');
    expect(sinceLabel(session, en)).toBe('since the daemon started');
    expect(sinceLabel(lifetimeStats({ ...base, lifetime_since: 'soon' }), en)).toBe('since the daemon started');
  });

  it('picks the help entry by the stats, not the version, and adds the counting start', () => {
    expect(lifetimeHelp('home.requests', lifetimeStats(base), '0.9.0').text).toBe(helpTexts['home.requestsBefore081'].text);
    expect(lifetimeHelp('home.requests', null, '0.9.0').text).toBe(helpTexts['home.requests'].text);
    expect(lifetimeHelp('home.requests', null, '0.8.0').text).toBe(helpTexts['home.requestsBefore081'].text);
    const life = lifetimeStats({ ...base, lifetime_since: '2026-01-05T00:00:00Z', session_tokens: 1234567 });
    const help = lifetimeHelp('home.tokens', life, '0.9.0', en);
    expect(help.label).toBe('tokens');
    expect(help.text).toBe(`${helpTexts['home.tokens'].text} Counting began Jan 5, 2026; 1,234,567 of them since the daemon last started.`);
  });
});

describe('formats', () => {
  it('writes sizes as the unit tables say', () => {
    expect([0, 5, 1023, 1536, 100 * 1024].map(formatBytes)).toEqual(['0 B', '5.0 B', '1023 B', '1.5 KB', '100 KB']);
    expect([1010 * GiB, 999 * GiB, 1.5 * GiB, 512 * 1024, 0].map(formatSize)).toEqual(['1.0 TB', '999 GB', '1.5 GB', '512 KB', '0 B']);
    expect([10240, 1536, 512, -1].map(formatMb)).toEqual(['10 GB', '1.5 GB', '512 MB', '0 MB']);
  });

  it('shortens large counts and groups small ones the locale way', () => {
    expect([9999, 10000, 12_345, 2_500_000, 3_000_000_000].map((n) => formatCount(n, en))).toEqual([
      '9,999',
      '10.0k',
      '12.3k',
      '2.5M',
      '3.0B',
    ]);
  });

  it('writes money, uptimes and part labels', () => {
    expect([0.009, 0.01, 0, 12.5, 0.00001].map(formatUsd)).toEqual(['$0.0090', '$0.01', '$0.00', '$12.50', '$0.0000']);
    expect([90_000, 3660, 59, 0].map(formatUptime)).toEqual(['1d 1h', '1h 1m', '0m', '0m']);
    expect([partLabel(5, 3), partLabel(0, 1), partLabel(1, 4), partLabel(undefined, 2)]).toEqual(['part 3/3', '', 'part 2/4', 'part 1/2']);
  });

  it('writes ages with and without words', () => {
    const times = [ago(-30), ago(30), ago(125), ago(7200), ago(3 * 86400), 'never'];
    expect(times.map((t) => formatAgo(t, now))).toEqual(['—', 'just now', '2m ago', '2h ago', '3d ago', '—']);
    expect(times.map((t) => formatAge(t, now))).toEqual(['—', '30s', '2m', '2h', '3d', '—']);
  });

  it('shows the time of day for today and the date otherwise', () => {
    expect(formatTime('2026-03-01T09:05:00Z', now, en)).toBe('9:05:00 AM');
    expect(formatTime('2026-02-27T21:07:00Z', now, en)).toBe('Feb 27 09:07 PM');
    expect(formatTime('nope', now, en)).toBe('—');
  });
});

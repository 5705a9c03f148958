// Shared formats of sizes, counts, money, durations and times, and the reading of
// the daemon's counters. `locale` defaults to the user's; tests pass one.
import type { NodeStats } from './records';
import { helpKeyFor, helpTexts, type HelpEntry } from './texts';

export function finiteOrZero(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/** A typed or stored count: unreadable or empty as 0, rounded down, never negative. */
export function wholeCount(value: string | number): number {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** The parts of a line that are known (neither missing nor empty), joined by `separator`. */
export function knownParts(parts: readonly (string | false | null | undefined)[], separator: string): string {
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(separator);
}

export interface LifetimeStats {
  lifetime: boolean;
  since: string | null;
  requests: number;
  tokens: number;
  earnedMicro: number;
  sessionRequests: number;
  sessionTokens: number;
  sessionEarnedMicro: number;
}

export function lifetimeStats(stats: Partial<NodeStats> | null | undefined): LifetimeStats | null {
  if (!stats || typeof stats !== 'object') return null;
  const lifetime = typeof stats.lifetime_since === 'string' && stats.lifetime_since !== '';
  const requests = finiteOrZero(stats.total_requests);
  const tokens = finiteOrZero(stats.total_tokens);
  const earnedMicro = finiteOrZero(stats.earned_microcredits);
  return {
    lifetime,
    since: lifetime ? (stats.lifetime_since as string) : null,
    requests,
    tokens,
    earnedMicro,
    sessionRequests: lifetime ? finiteOrZero(stats.session_requests) : requests,
    sessionTokens: lifetime ? finiteOrZero(stats.session_tokens) : tokens,
    sessionEarnedMicro: lifetime ? finiteOrZero(stats.session_earned_microcredits) : earnedMicro,
  };
}

function parseTime(time: unknown): number | null {
  if (typeof time !== 'string' && typeof time !== 'number') return null;
  const t = typeof time === 'number' ? time : Date.parse(time);
  return Number.isNaN(t) ? null : t;
}

export function formatSinceDate(time: string, locale?: string): string | null {
  const t = parseTime(time);
  if (t === null) return null;
  return new Date(t).toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function sinceLabel(stats: LifetimeStats | null | undefined, locale?: string): string {
  const date = stats?.lifetime && stats.since ? formatSinceDate(stats.since, locale) : null;
  return date ? `since ${date}` : 'since the daemon started';
}

export function requestsLabel(stats: LifetimeStats | null | undefined): string {
  return stats && !stats.lifetime ? 'Requests this session' : 'Lifetime requests';
}

export function tokensLabel(stats: LifetimeStats | null | undefined): string {
  return stats && !stats.lifetime ? 'Tokens this session' : 'Lifetime tokens';
}

export function lifetimeHelp(
  key: 'home.requests' | 'home.tokens',
  stats: LifetimeStats | null | undefined,
  version?: string | null,
  locale?: string,
): HelpEntry {
  const entryKey = stats ? (stats.lifetime ? key : helpKeyFor(key, '0.0.0')) : helpKeyFor(key, version);
  const entry = helpTexts[entryKey];
  const date = stats?.lifetime && stats.since ? formatSinceDate(stats.since, locale) : null;
  if (!stats || !date) return { label: entry.label, text: entry.text };
  const count = key === 'home.requests' ? stats.sessionRequests : stats.sessionTokens;
  return {
    label: entry.label,
    text: `${entry.text} Counting began ${date}; ${count.toLocaleString('en-US')} of them since the daemon last started.`,
  };
}

const KiB = 1024;
const MiB = KiB * 1024;
const GiB = MiB * 1024;

export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v >= 100 ? v.toFixed(0) : v.toFixed(1)} ${units[i]}`;
}

export function formatCount(n: number, locale?: string): string {
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (n >= 1e4) return `${(n / 1e3).toFixed(1)}k`;
  return n.toLocaleString(locale);
}

export function formatUsd(usd: number): string {
  return usd > 0 && usd < 0.01 ? `$${usd.toFixed(4)}` : `$${usd.toFixed(2)}`;
}

export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(finiteOrZero(seconds)));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

function ageParts(time: unknown, now: number): [number, 's' | 'm' | 'h' | 'd'] | null {
  const t = parseTime(time);
  if (t === null || t > now) return null;
  const s = Math.floor((now - t) / 1000);
  if (s < 60) return [s, 's'];
  if (s < 3600) return [Math.floor(s / 60), 'm'];
  if (s < 86400) return [Math.floor(s / 3600), 'h'];
  return [Math.floor(s / 86400), 'd'];
}

export function formatAgo(time: unknown, now: number = Date.now()): string {
  const a = ageParts(time, now);
  if (!a) return '—';
  return a[1] === 's' ? 'just now' : `${a[0]}${a[1]} ago`;
}

export function formatAge(time: unknown, now: number = Date.now()): string {
  const a = ageParts(time, now);
  return a ? `${a[0]}${a[1]}` : '—';
}

export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || !(bytes > 0)) return '0 B';
  if (bytes >= 1000 * GiB) return `${(bytes / (1024 * GiB)).toFixed(1)} TB`;
  if (bytes >= 10 * GiB) return `${(bytes / GiB).toFixed(0)} GB`;
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GB`;
  if (bytes >= MiB) return `${(bytes / MiB).toFixed(0)} MB`;
  return formatBytes(bytes);
}

export function formatMb(mb: number | null | undefined): string {
  if (typeof mb !== 'number' || !Number.isFinite(mb) || !(mb > 0)) return '0 MB';
  if (mb >= 1024) return `${(mb / 1024).toFixed(mb >= 10240 ? 0 : 1)} GB`;
  return `${mb.toFixed(0)} MB`;
}

export function partLabel(done: number | null | undefined, total: number | null | undefined): string {
  if (typeof total !== 'number' || total < 2) return '';
  return `part ${Math.min((done ?? 0) + 1, total)}/${total}`;
}

export function formatTime(time: unknown, now: number = Date.now(), locale?: string): string {
  const t = parseTime(time);
  if (t === null) return '—';
  const d = new Date(t);
  if (d.toDateString() === new Date(now).toDateString()) return d.toLocaleTimeString(locale);
  const date = d.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  const clock = d.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  return `${date} ${clock}`;
}

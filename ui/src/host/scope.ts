import settings from '../../../build-settings.json';

/** The URLs the host's HTTP service reaches: the daemon's port on loopback and the mesh. */
export const httpScope: readonly string[] = [
  'http://localhost:7777/*',
  'http://127.0.0.1:7777/*',
  `${settings.meshOrigin}/*`,
];

/** The URLs the opener hands to the user's programs. */
export const openerScope: readonly string[] = ['mailto:*', 'tel:*', 'http://*', 'https://*'];

const DEFAULT_PORTS: Record<string, string> = { 'http:': '80', 'https:': '443' };

function parse(text: string): URL | null {
  // Refused outright: what a loose parser could read two ways.
  if (/[\s\\\u0000-\u001f\u007f]/.test(text)) return null;
  try {
    const url = new URL(text);
    if (url.username || url.password || /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*@/i.test(text)) return null;
    return url;
  } catch {
    return null;
  }
}

function admits(pattern: string, url: URL): boolean {
  if (pattern.endsWith('://*')) return url.protocol === pattern.slice(0, -3) && url.host !== '';
  if (/^[a-z]+:\*$/.test(pattern)) return url.protocol === pattern.slice(0, -1);
  if (!pattern.endsWith('/*')) return false;
  const base = new URL(pattern.slice(0, -1));
  const port = (u: URL) => u.port || DEFAULT_PORTS[u.protocol] || '';
  return url.protocol === base.protocol && url.hostname === base.hostname && port(url) === port(base);
}

/** Whether one of the patterns admits the URL, matched on its parsed parts. */
export function urlInScope(url: string, patterns: readonly string[]): boolean {
  const parsed = parse(url);
  return parsed !== null && patterns.some((p) => admits(p, parsed));
}

// @vitest-environment node
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { pagePolicy } from '../../vite.config';

const html = readFileSync(path.join(__dirname, '../../index.html'), 'utf8');
const transform = (text: string) => {
  const hook = pagePolicy().transformIndexHtml as (html: string) => string;
  return hook(text);
};
const policy = (text: string) => /http-equiv="Content-Security-Policy"\s+content="([^"]*)"/.exec(text)?.[1] ?? null;

afterEach(() => {
  delete process.env.CORVANE_PAGE_POLICY;
});

describe('the page policy', () => {
  it('lets the page load only its own scripts, style sheets and connections, and pictures of its own or embedded', () => {
    const directives = Object.fromEntries(
      policy(transform(html))!
        .split(';')
        .map((d) => d.trim().split(/\s+/))
        .map(([name, ...sources]) => [name, sources]),
    );
    expect(directives).toEqual({
      'default-src': ["'none'"],
      'script-src': ["'self'"],
      // Inline styles cannot run script; remote style sheets stay refused.
      'style-src': ["'self'", "'unsafe-inline'"],
      'img-src': ["'self'", 'data:', 'blob:'],
      'connect-src': ["'self'"],
      'base-uri': ["'none'"],
      'form-action': ["'none'"],
    });
  });

  it('is left out of builds for the browser tests only', () => {
    process.env.CORVANE_PAGE_POLICY = 'off';
    const built = transform(html);
    expect(policy(built)).toBeNull();
    expect(built).toContain('<script type="module" src="/src/shell/main.tsx"></script>');
  });
});

import { afterEach, expect, it } from 'vitest';
import { fetch } from '../../src/host/http';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';

let shim: BrowserShim | null = null;
afterEach(() => shim?.uninstall());

it('streams through the shim in the page environment of component tests', async () => {
  shim = installBrowserShim({
    fetch: async () =>
      new Response(JSON.stringify({ state: 'serving' }), { status: 503, headers: { 'content-type': 'application/json' } }),
  });
  const res = await fetch('http://127.0.0.1:7777/api/v1/status', { headers: { authorization: 'Bearer t' } });
  expect(res.status).toBe(503);
  expect(res.headers.get('content-type')).toBe('application/json');
  expect(await res.json()).toEqual({ state: 'serving' });
});

// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeDaemon, type FakeDaemon } from '../e2e/fake-daemon.mjs';
import {
  AuthError,
  DaemonClient,
  DaemonError,
  NotSupportedError,
  UnreachableError,
} from '../../src/data/client';

let daemon: FakeDaemon;
const client = (token: string | null = null) => new DaemonClient(daemon.url, token, (url, init) => fetch(url, init));

beforeAll(async () => {
  daemon = await startFakeDaemon({ port: 0, requireToken: false });
});
afterAll(() => daemon.close());
beforeEach(() => daemon.reset());

async function failure(p: Promise<unknown>): Promise<Error> {
  try {
    await p;
  } catch (e) {
    return e as Error;
  }
  throw new Error('expected a failure');
}

describe('DaemonClient errors', () => {
  it('reports a request that gets no answer as unreachable, naming the base', async () => {
    const closed = await startFakeDaemon({ port: 0 });
    const base = closed.url;
    await closed.close();
    const e = await failure(new DaemonClient(base, null, (u, i) => fetch(u, i)).status());
    expect(e).toBeInstanceOf(UnreachableError);
    expect(e.message).toBe(`cannot reach the daemon at ${base}`);

    const refused = new DaemonClient('http://127.0.0.1:7777', null, () => Promise.reject(new Error('scope')));
    expect((await failure(refused.status())).message).toBe('cannot reach the daemon at http://127.0.0.1:7777');
  });

  it('tells a rejected token from a missing one', async () => {
    daemon.script('GET', '/api/v1/status', { status: 401, body: 'nope' });
    const withToken = await failure(client('t').status());
    expect(withToken).toBeInstanceOf(AuthError);
    expect(withToken.message).toBe('token rejected by the daemon');
    const without = await failure(client(null).status());
    expect(without).toBeInstanceOf(AuthError);
    expect(without.message).toBe('no token found');
  });

  const long = 'x'.repeat(400);
  it.each([
    ['404 plain text', 404, 'no such endpoint', NotSupportedError, 'no such endpoint'],
    ['404 empty', 404, '', NotSupportedError, 'not supported by this daemon'],
    ['404 JSON error', 404, '{"error":{"message":"model not found"}}', DaemonError, 'model not found'],
    ['501 JSON error', 501, '{"error":{"message":"no streams here"}}', NotSupportedError, 'no streams here'],
    ['501 empty', 501, '', NotSupportedError, 'not supported by this daemon'],
    ['500 empty', 500, '', DaemonError, '500'],
    ['500 error as text', 500, '{"error":"boom"}', DaemonError, '{"error":"boom"}'],
    ['500 null message', 500, '{"error":{"message":null}}', DaemonError, '{"error":{"message":null}}'],
    // A long JSON body is still JSON: a missing model, not a missing feature.
    ['404 long JSON', 404, JSON.stringify({ error: { message: 'gone' }, pad: long }), DaemonError, 'gone'],
    ['404 long plain text', 404, long, NotSupportedError, long.slice(0, 300)],
    ['409 long message', 409, JSON.stringify({ error: { message: long } }), DaemonError, long.slice(0, 300)],
  ])('%s', async (_name, status, body, kind, message) => {
    daemon.script('GET', '/api/v1/models', { status, body });
    const e = await failure(client().models());
    expect(e).toBeInstanceOf(kind);
    expect(e.message).toBe(message);
  });

  it('fails a success body that is not JSON with the reader\'s message', async () => {
    daemon.script('GET', '/api/v1/status', { status: 200, body: '<html>' });
    const e = await failure(client().status());
    expect(e).toBeInstanceOf(DaemonError);
    expect(e.message).toMatch(/JSON/);
  });

  it.each([
    ['status', () => client().status(), 'GET', '/api/v1/status'],
    ['update check', () => client().checkUpdate(), 'POST', '/api/v1/update/check'],
  ])('fails an answer to the %s that is not a record', async (what, call, method, path) => {
    for (const body of ['null', '"serving"', '[{"state":"serving"}]', '']) {
      daemon.script(method, path, { status: 200, body });
      const e = await failure(call());
      expect(e).toBeInstanceOf(DaemonError);
      expect(e.message).toBe(`the daemon's ${what} answer could not be read`);
    }
  });

  it('takes an empty success body as no content', async () => {
    daemon.script('POST', '/api/v1/enroll', { status: 200, body: '' });
    await expect(client().enroll('abc')).resolves.toBeNull();
    daemon.script('POST', '/api/v1/enroll', { status: 204 });
    await expect(client().enroll('abc')).resolves.toBeNull();
  });
});

describe('DaemonClient requests', () => {
  it('sends each method to its endpoint with its body', async () => {
    const api = client('tok');
    const calls: [() => Promise<unknown>, string, string, string][] = [
      [() => api.status(), 'GET', '/api/v1/status', ''],
      [() => api.earnings(), 'GET', '/api/v1/earnings', ''],
      [() => api.models(), 'GET', '/api/v1/models', ''],
      [() => api.limits(), 'GET', '/api/v1/limits', ''],
      [() => api.putLimits({ serve_policy: 'always' }), 'PUT', '/api/v1/limits', '{"serve_policy":"always"}'],
      [() => api.putSettings({ max_ram_mb: 1 }), 'PUT', '/api/v1/limits', '{"max_ram_mb":1}'],
      [() => api.pin('a/b c', true), 'POST', '/api/v1/models/a%2Fb%20c/pin', '{"pinned":true}'],
      [() => api.removeModel('a/b'), 'DELETE', '/api/v1/models/a%2Fb', ''],
      [() => api.logs(), 'GET', '/api/v1/logs?n=500', ''],
      [() => api.logs(20), 'GET', '/api/v1/logs?n=20', ''],
      [() => api.openaiModels(), 'GET', '/v1/models', ''],
      [() => api.catalog(), 'GET', '/api/v1/catalog', ''],
      [() => api.catalog(true), 'GET', '/api/v1/catalog?refresh=true', ''],
      [() => api.download('m'), 'POST', '/api/v1/models/m/download', ''],
      [() => api.cancelDownload('m'), 'DELETE', '/api/v1/models/m/download', ''],
      [() => api.loadModel('m'), 'POST', '/api/v1/models/m/load', ''],
      [() => api.unloadModel('m'), 'POST', '/api/v1/models/m/unload', ''],
      [() => api.setDefaultModel('m'), 'POST', '/api/v1/models/m/default', ''],
      [() => api.activity(), 'GET', '/api/v1/activity', ''],
      [() => api.checkUpdate(), 'POST', '/api/v1/update/check', ''],
      [() => api.requests(), 'GET', '/api/v1/requests?recent=200', ''],
      [() => api.enroll('CODE'), 'POST', '/api/v1/enroll', '{"claim_code":"CODE"}'],
    ];
    for (const [call, method, path, body] of calls) {
      daemon.log.length = 0;
      await call();
      const [r] = daemon.log;
      const query = new URLSearchParams(r.query).toString();
      expect([r.method, r.path + (query ? `?${query}` : ''), r.body]).toEqual([method, path, body]);
      expect(r.headers['content-type']).toBe('application/json');
      expect(r.headers.authorization).toBe('Bearer tok');
    }
  });

  it('sends no credential without a token and replaces the caller\'s auth and type headers', async () => {
    await client(null).req('/api/v1/status', { headers: { 'X-Extra': '1', 'content-type': 'text/plain' } });
    await client('tok').req('/api/v1/status', { headers: { Authorization: 'Bearer other' } });
    const [first, second] = daemon.log;
    expect(first.headers.authorization).toBeUndefined();
    expect(first.headers['content-type']).toBe('application/json');
    expect(first.headers['x-extra']).toBe('1');
    expect(second.headers.authorization).toBe('Bearer tok');
  });

  it('normalises the requests answer', async () => {
    daemon.data.requests = { inflight: [{ id: '' }], recent: 'nope' };
    await expect(client().requests()).resolves.toEqual({ inflight: [], recent: [] });
  });
});

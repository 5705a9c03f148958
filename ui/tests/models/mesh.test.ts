import { describe, expect, it } from 'vitest';
import { fetchMeshModels, meshTarget } from '../../src/models/mesh';

const answer = (status: number, body: string) => async () => new Response(body, { status });

describe('fetchMeshModels', () => {
  it('sends the key and keeps only objects with a text id', async () => {
    let seen: { url: string; auth?: string } | null = null;
    const body = JSON.stringify({
      data: [{ id: 'vane/a', kind: 'chat' }, null, 7, { id: 3 }, { name: 'x' }, { id: 'b', decision: true }],
    });
    const models = await fetchMeshModels('https://mesh.test', 'k1', async (url, init) => {
      seen = { url, auth: init?.headers?.Authorization };
      return new Response(body, { status: 200 });
    });
    expect(seen).toEqual({ url: 'https://mesh.test/v1/models', auth: 'Bearer k1' });
    expect(models.map((m) => m.id)).toEqual(['vane/a', 'b']);
  });

  it.each([
    ['{}', []],
    ['{"data":null}', []],
    ['{"data":{"id":"a"}}', []],
    ['[1,2]', []],
  ])('reads %s as an empty list', async (text, want) => {
    expect(await fetchMeshModels('https://m', 'k', answer(200, text))).toEqual(want);
  });

  it('fails on a status outside 2xx and on a body that is not JSON', async () => {
    await expect(fetchMeshModels('https://m', 'k', answer(401, '{}'))).rejects.toThrow('mesh: 401');
    await expect(fetchMeshModels('https://m', 'k', answer(200, 'oops'))).rejects.toThrow(SyntaxError);
  });
});

describe('meshTarget', () => {
  it('carries no credential while the key is empty', () => {
    expect(meshTarget('https://m', '')).toEqual({ baseUrl: 'https://m', token: null, label: 'mesh' });
    expect(meshTarget('https://m', 'k')).toEqual({ baseUrl: 'https://m', token: 'k', label: 'mesh' });
  });
});

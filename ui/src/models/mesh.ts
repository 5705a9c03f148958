// Where a chat or decision request goes, and the mesh API's model list.
import { queryOptions } from '@tanstack/react-query';
import { fetch as hostFetch } from '../host/http';
import type { FetchFn } from '../data/client';
import { meshModelsKey } from '../data/keys';
import { isPlainObject } from '../data/records';

/** The local daemon or the mesh API, with the credential each takes. */
export interface InferenceTarget {
  baseUrl: string;
  token: string | null;
  label: 'local' | 'mesh';
}

/** One model of the mesh API's list, passed on as the mesh sends it. */
export interface MeshModel {
  id: string;
  display_name?: string;
  kind?: string;
  decision?: boolean;
  embeddings?: boolean;
  input_modalities?: string[];
  [other: string]: unknown;
}

/** The mesh target of the preferences: no credential while the key is empty. */
export function meshTarget(meshBaseUrl: string, meshApiKey: string): InferenceTarget {
  return { baseUrl: meshBaseUrl, token: meshApiKey === '' ? null : meshApiKey, label: 'mesh' };
}

/** The local target: the daemon client's base URL and token. */
export function localTarget(api: { baseUrl: string; token: string | null }): InferenceTarget {
  return { baseUrl: api.baseUrl, token: api.token, label: 'local' };
}

/**
 * GET <mesh>/v1/models with the API key. A status other than 2xx fails with
 * "mesh: <status>"; a body that is not JSON fails with the reader's error. Only
 * entries that are objects with a text id are kept; a `data` that is not a list
 * is an empty list.
 */
export async function fetchMeshModels(
  meshBaseUrl: string,
  apiKey: string,
  fetchFn: FetchFn = hostFetch,
): Promise<MeshModel[]> {
  const res = await fetchFn(`${meshBaseUrl}/v1/models`, { headers: { Authorization: `Bearer ${apiKey}` } });
  if (res.status < 200 || res.status > 299) throw new Error(`mesh: ${res.status}`);
  const body: unknown = JSON.parse(await res.text());
  const data = isPlainObject(body) ? body.data : undefined;
  if (!Array.isArray(data)) return [];
  return data.filter((m): m is MeshModel => isPlainObject(m) && typeof m.id === 'string');
}

/** The mesh model list shared by Chat and Decide: asked once per mount, never retried. */
export function meshModelsQuery(meshBaseUrl: string, meshApiKey: string, fetchFn?: FetchFn) {
  return queryOptions({
    queryKey: meshModelsKey(meshBaseUrl, meshApiKey),
    queryFn: () => fetchMeshModels(meshBaseUrl, meshApiKey, fetchFn),
    enabled: meshApiKey !== '',
    retry: false,
  });
}

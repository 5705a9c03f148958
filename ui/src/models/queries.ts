// The daemon's installed models and catalogue as the Models and Decide screens
// read them. Each screen sets its own refresh; the lists are checked as they are read.
import { queryOptions } from '@tanstack/react-query';
import type { DaemonClient } from '../data/client';
import { catalogKey, modelsKey } from '../data/keys';
import { isPlainObject, type CatalogEntry, type CatalogList, type ModelList, type ModelRecord } from '../data/records';

export const modelsPollMs = 4000;
export const decideModelsPollMs = 10_000;
export const catalogFreshMs = 60_000;
export const catalogDownloadPollMs = 4000;

export function modelsQuery(api: DaemonClient, refetchInterval: number) {
  return queryOptions({
    queryKey: modelsKey(api.baseUrl),
    queryFn: () => api.models(),
    select: modelRecords,
    refetchInterval,
    retry: false,
  });
}

/** Fresh for a minute; while a download runs, stale at once and asked every 4 s. */
export function catalogQuery(api: DaemonClient, downloading = false) {
  return queryOptions({
    queryKey: catalogKey(api.baseUrl),
    queryFn: () => api.catalog(),
    select: catalogEntries,
    staleTime: downloading ? 0 : catalogFreshMs,
    refetchInterval: downloading ? catalogDownloadPollMs : false,
    retry: false,
  });
}

function listOf<T>(data: unknown): T[] {
  const list = isPlainObject(data) ? data.models : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter((m) => isPlainObject(m) && typeof m.id === 'string') as T[];
}

/** The records of a models answer that are objects with a text id. */
export function modelRecords(data: ModelList | null | undefined): ModelRecord[] {
  return listOf<ModelRecord>(data);
}

/** The entries of a catalogue answer that are objects with a text id. */
export function catalogEntries(data: CatalogList | null | undefined): CatalogEntry[] {
  return listOf<CatalogEntry>(data);
}

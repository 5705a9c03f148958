// The Home screen's throughput history: one sample per status update at most
// every 1.8 s, the last 90 kept.
import { hashKey, notifyManager, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query';
import { useEffect, useState, useSyncExternalStore } from 'react';

export const throughputSampleCap = 90;
export const throughputSampleGapMs = 1800;

export interface ThroughputSamples {
  values: number[];
  /** When the last sample was taken (the status update's time), null before the first. */
  takenAt: number | null;
}

export const noSamples: ThroughputSamples = { values: [], takenAt: null };

/** A rate worth drawing: a finite number, not below zero. */
export function isRate(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0;
}

/**
 * Adds the rate of a status update made at `at` (ms since 1970). Returns the same
 * object when nothing is taken: an unusable rate, or less than 1.8 s since the last sample.
 */
export function addSample(samples: ThroughputSamples, rate: unknown, at: number): ThroughputSamples {
  if (!isRate(rate) || !Number.isFinite(at)) return samples;
  if (samples.takenAt !== null && at - samples.takenAt < throughputSampleGapMs) return samples;
  const values = [...samples.values, rate];
  return { values: values.slice(-throughputSampleCap), takenAt: at };
}

/** The samples of one screen's life, taken where the statuses arrive. */
interface ThroughputSampler {
  values(): number[];
  subscribe(onChange: () => void): () => void;
  /** Samples every status written to the cache entry `queryHash` until the returned function is called. */
  follow(qc: QueryClient, queryHash: string): () => void;
}

const rateOf = (status: unknown) => (status as { stats?: { tokens_per_sec_1m?: unknown } } | undefined)?.stats?.tokens_per_sec_1m;

function createThroughputSampler(): ThroughputSampler {
  let samples = noSamples;
  const listeners = new Set<() => void>();
  const take = (state: { data: unknown; dataUpdatedAt: number }) => {
    if (state.dataUpdatedAt <= 0) return;
    const next = addSample(samples, rateOf(state.data), state.dataUpdatedAt);
    if (next === samples) return;
    samples = next;
    // Told with the cache's own notices, so that a screen draws a status and its sample once.
    notifyManager.schedule(() => listeners.forEach((fn) => fn()));
  };
  return {
    values: () => samples.values,
    subscribe(onChange) {
      listeners.add(onChange);
      return () => void listeners.delete(onChange);
    },
    follow(qc, queryHash) {
      const cache = qc.getQueryCache();
      const query = cache.get(queryHash);
      if (query) take(query.state);
      // Each refresh or pushed status writes the entry, also when its data stays equal.
      return cache.subscribe((event) => {
        if (event.type === 'updated' && event.action.type === 'success' && event.query.queryHash === queryHash) {
          take(event.query.state);
        }
      });
    },
  };
}

/**
 * The throughput samples of the status entry `statusKey` from the screen's mount
 * on. They are taken by an effect that follows the query cache, not by renders,
 * so they go on while the screen sleeps in a hidden window; they go with the screen.
 */
export function useThroughputSamples(statusKey: QueryKey): number[] {
  const qc = useQueryClient();
  const [sampler] = useState(createThroughputSampler);
  const queryHash = hashKey(statusKey);
  useEffect(() => sampler.follow(qc, queryHash), [sampler, qc, queryHash]);
  return useSyncExternalStore(sampler.subscribe, sampler.values);
}

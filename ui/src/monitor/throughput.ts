// The Home screen's throughput history: one sample per status update at most
// every 1.8 s, the last 90 kept.
import { useEffect, useState } from 'react';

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

/**
 * The samples of one screen's life. `updatedAt` is the status query's update time,
 * which moves on every refresh or pushed status even when the data stays equal.
 */
export function useThroughputSamples(rate: unknown, updatedAt: number): number[] {
  const [samples, setSamples] = useState(noSamples);
  useEffect(() => {
    if (updatedAt > 0) setSamples((s) => addSample(s, rate, updatedAt));
    // One sample per update: the rate is read with the update it came in.
  }, [updatedAt]);
  return samples.values;
}

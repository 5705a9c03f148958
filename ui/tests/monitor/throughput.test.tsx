import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { sparklineShape } from '../../src/monitor/sparkline';
import { addSample, noSamples, throughputSampleCap, useThroughputSamples } from '../../src/monitor/throughput';

// The cache tells the sampler's readers with its own notices, on a zero-delay timer.
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function feed(updates: [unknown, number][]) {
  return updates.reduce((s, [rate, at]) => addSample(s, rate, at), noSamples).values;
}

describe('throughput sampler', () => {
  it.each([
    ['a steady rate is sampled on every update far enough apart', [[5, 0], [5, 2000], [5, 4000]], [5, 5, 5]],
    ['updates 1 s apart give one sample per 1.8 s', [[1, 0], [2, 1000], [3, 2000], [4, 3000], [5, 3900]], [1, 3, 5]],
    ['a gap in the updates takes the next one at once', [[1, 0], [2, 60_000]], [1, 2]],
    ['NaN, infinities, negatives and non-numbers are skipped', [[NaN, 0], [-1, 2000], [Infinity, 4000], ['7', 6000], [undefined, 8000]], []],
    ['a skipped value does not hold back the next good one', [[1, 0], [NaN, 1900], [2, 2000]], [1, 2]],
    ['zero is a rate', [[0, 0], [0, 1800]], [0, 0]],
  ] as [string, [unknown, number][], number[]][])('%s', (_name, updates, want) => {
    expect(feed(updates)).toEqual(want);
  });

  it('keeps the last 90 samples', () => {
    const updates: [number, number][] = Array.from({ length: throughputSampleCap + 1 }, (_, i) => [i, i * 2000]);
    const values = feed(updates);
    expect(values).toHaveLength(90);
    expect(values[0]).toBe(1);
    expect(values[89]).toBe(90);
  });

  it('samples each write of the status entry from the mount on, also of the same data, and none of other entries', async () => {
    const qc = new QueryClient();
    const key = ['status', 'http://d', 't'];
    const status = { stats: { tokens_per_sec_1m: 12.5 } };
    qc.setQueryData(key, status, { updatedAt: 10_000 });
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
    const { result, unmount } = renderHook(() => useThroughputSamples(key), { wrapper });
    await settle();
    expect(result.current).toEqual([12.5]);
    act(() => {
      for (const at of [11_000, 12_000, 13_000]) qc.setQueryData(key, status, { updatedAt: at });
      qc.setQueryData(['status', 'http://d', null], { stats: { tokens_per_sec_1m: 99 } }, { updatedAt: 20_000 });
      qc.setQueryData(key, { stats: {} }, { updatedAt: 30_000 });
      qc.setQueryData(key, { stats: { tokens_per_sec_1m: 3 } }, { updatedAt: 31_000 });
    });
    await settle();
    expect(result.current).toEqual([12.5, 12.5, 3]);

    // The samples go with the screen: mounted again, it starts from the status it finds.
    unmount();
    const again = renderHook(() => useThroughputSamples(key), { wrapper });
    await settle();
    expect(again.result.current).toEqual([3]);
  });
});

describe('sparkline shape', () => {
  it.each([
    ['no values', [], null],
    ['one value', [4], null],
    ['one usable value among bad ones', [NaN, 4, -2], null],
  ])('draws nothing for %s', (_name, values, want) => {
    expect(sparklineShape(values, 220, 44)).toBe(want);
  });

  it('draws zeros flat 3 px above the bottom and the highest 5 px below the top', () => {
    expect(sparklineShape([0, 0, 0], 220, 44)?.line).toBe('0,41 220,41');
    const shape = sparklineShape([0, 10], 220, 44)!;
    expect(shape.line).toBe('0,41 220,5');
    expect(shape.area).toBe('0,44 0,41 220,5 220,44');
    expect(shape.last).toEqual({ x: 220, y: 5 });
  });

  it('keeps the same line while a steady rate adds samples, leaving out the inside of level runs', () => {
    const zeros = (n: number) => sparklineShape(Array(n).fill(0), 220, 44)?.line;
    expect(new Set([zeros(2), zeros(3), zeros(45), zeros(90)])).toEqual(new Set(['0,41 220,41']));
    expect(sparklineShape([0, 5, 5, 5, 0, 0], 100, 44)?.line).toBe('0,41 20,5 60,5 80,41 100,41');
  });

  it('writes coordinates with one decimal and skips values that are no rate', () => {
    expect(sparklineShape([3, NaN, 1, -5, Infinity, 2, 0], 100, 44)?.line).toBe('0,5 33.3,29 66.7,17 100,41');
  });
});

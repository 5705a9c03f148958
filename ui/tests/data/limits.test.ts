import { describe, expect, it } from 'vitest';
import type { Limits } from '../../src/data/records';
import { diskSliderMax, diskUsage, formatMbOr, isPaused, limitsPayload, mbToGb, memorySliderMax, memoryUsage } from '../../src/data/limits';

const GiB = 1024 ** 3;
const reported: Limits = {
  serve_policy: 'scheduled',
  idle_after_seconds: 60,
  yield_grace_seconds: 2,
  serve_on_battery: false,
  max_temp_celsius: 90,
  schedule: ['09:00-17:00', '20:00-22:00'],
  mesh_managed: true,
  max_disk_mb: 1000,
  retention_days: 30,
  max_ram_mb: 0,
  idle_unload_seconds: 600,
  settings: [],
};

describe('limits payload', () => {
  it('sends the always-keys and only the changed-keys that changed', () => {
    expect(Object.keys(limitsPayload({ ...reported, extra: 1 } as Limits, null))).toEqual([
      'serve_policy',
      'idle_after_seconds',
      'yield_grace_seconds',
      'serve_on_battery',
      'max_temp_celsius',
      'schedule',
      'mesh_managed',
      'max_disk_mb',
      'retention_days',
      'max_ram_mb',
      'idle_unload_seconds',
    ]);
    expect(Object.keys(limitsPayload(reported, reported))).toHaveLength(6);
    const { max_disk_mb: _drop, ...noDisk } = reported;
    expect(limitsPayload({ ...noDisk, retention_days: 7 }, reported)).toMatchObject({ retention_days: 7 });
    expect('max_disk_mb' in limitsPayload(noDisk, reported)).toBe(false);
    expect(limitsPayload({ ...reported, schedule: ['20:00-22:00', '09:00-17:00'] }, reported).schedule).toEqual(['20:00-22:00', '09:00-17:00']);
  });

  it('knows the paused form', () => {
    expect(isPaused(null)).toBe(false);
    expect(isPaused({ serve_policy: 'scheduled', schedule: [] })).toBe(true);
    expect(isPaused({ serve_policy: 'scheduled' })).toBe(true);
    expect(isPaused({ serve_policy: 'scheduled', schedule: ['09:00-10:00'] })).toBe(false);
    expect(isPaused({ serve_policy: 'always', schedule: [] })).toBe(false);
  });
});

describe('storage arithmetic', () => {
  it('measures disk use against the budget or the free space', () => {
    expect(diskUsage({ models_bytes: 90 * GiB, partial_bytes: 5 * GiB, budget_bytes: 100 * GiB, free_bytes: 500 * GiB })).toMatchObject({
      limited: true,
      pct: 0.95,
      leftInBudget: 5 * GiB,
      tight: true,
    });
    const open = diskUsage({ models_bytes: 10 * GiB, free_bytes: 4 * GiB });
    expect(open).toMatchObject({ limited: false, total: 14 * GiB, tight: true });
    expect(diskUsage({ models_bytes: 120, budget_bytes: 100, free_bytes: 100 * GiB })).toMatchObject({ total: 120, pct: 1, leftInBudget: 0 });
    expect(diskUsage(undefined)).toMatchObject({ used: 0, total: 0, pct: 0, tight: true });
  });

  it('measures memory use, never below what loaded models report', () => {
    const m = memoryUsage({ used_mb: 3000, budget_mb: 0, total_mb: 16384 }, 4000);
    expect(m.total).toBe(16384);
    expect(m.pct).toBeCloseTo(0.244, 3);
    expect(m).toMatchObject({ budgeted: false, otherMB: 0, tight: false });
    expect(memoryUsage({ used_mb: 9500, budget_mb: 10000, total_mb: 16384 }, 12000)).toMatchObject({ total: 12000, pct: 1, tight: true });
  });

  it('converts and bounds the slider figures', () => {
    expect([mbToGb(1536), mbToGb(-5), mbToGb(undefined)]).toEqual([2, 0, 0]);
    expect([memorySliderMax(0), memorySliderMax(1025)]).toEqual([1, 2]);
    expect(diskSliderMax(undefined)).toBe(2000);
    expect(diskSliderMax({ models_bytes: GiB, free_bytes: GiB / 2 })).toBe(2);
    expect(diskSliderMax({})).toBe(1);
    expect([formatMbOr(1536, 'auto'), formatMbOr(0, 'auto')]).toEqual(['1.5 GB', 'auto']);
  });
});

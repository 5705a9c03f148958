// Serving limits: what a save sends, the paused form, the tray's action ids, and
// disk and memory use against the budgets.
import type { DiskInfo, Limits, MemoryInfo } from './records';
import { finiteOrZero, formatMb } from './format';

export const limitsAlwaysKeys = [
  'serve_policy',
  'idle_after_seconds',
  'yield_grace_seconds',
  'serve_on_battery',
  'max_temp_celsius',
  'schedule',
] as const;

export const limitsChangedKeys = [
  'mesh_managed',
  'max_disk_mb',
  'retention_days',
  'max_ram_mb',
  'idle_unload_seconds',
] as const;

export const trayActions = {
  open: 'open',
  quit: 'quit',
  pause: 'pause',
  resume: 'resume',
  checkUpdates: 'check-updates',
  updateNow: 'update-now',
  dashboard: 'dashboard',
  about: 'about',
  settings: 'settings',
} as const;

export const mbPerGb = 1024;
const GiB = 1024 ** 3;
/** Below this much free space the disk counts as tight. */
export const tightFreeBytes = 5 * GiB;

export function limitsPayload(
  form: Partial<Limits>,
  reported?: Partial<Limits> | null,
): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const key of limitsAlwaysKeys) {
    if (form[key] !== undefined) body[key] = form[key];
  }
  for (const key of limitsChangedKeys) {
    const value = form[key];
    if (value === undefined) continue;
    if (reported && JSON.stringify(reported[key]) === JSON.stringify(value)) continue;
    body[key] = value;
  }
  return body;
}

export function isPaused(limits: Partial<Limits> | null | undefined): boolean {
  if (!limits) return false;
  const schedule = Array.isArray(limits.schedule) ? limits.schedule : [];
  return limits.serve_policy === 'scheduled' && schedule.length === 0;
}

export function mbToGb(mb: number | null | undefined): number {
  return Math.round(Math.max(0, finiteOrZero(mb)) / mbPerGb);
}

export function formatMbOr(mb: number | null | undefined, fallback: string): string {
  return typeof mb === 'number' && mb > 0 ? formatMb(mb) : fallback;
}

export function diskUsedBytes(disk: Partial<DiskInfo> | null | undefined): number {
  return finiteOrZero(disk?.models_bytes) + finiteOrZero(disk?.partial_bytes);
}

export function diskSliderMax(disk: Partial<DiskInfo> | null | undefined, fallback = 2000): number {
  if (!disk) return fallback;
  return Math.max(1, Math.ceil((diskUsedBytes(disk) + finiteOrZero(disk.free_bytes)) / GiB));
}

export function memorySliderMax(mb: number | null | undefined): number {
  return Math.max(1, Math.ceil(finiteOrZero(mb) / mbPerGb));
}

export interface DiskUsage {
  used: number;
  limited: boolean;
  total: number;
  pct: number;
  leftInBudget: number;
  tight: boolean;
}

export function diskUsage(disk: Partial<DiskInfo> | null | undefined): DiskUsage {
  const used = diskUsedBytes(disk);
  const budget = finiteOrZero(disk?.budget_bytes);
  const free = finiteOrZero(disk?.free_bytes);
  const limited = budget > 0;
  const total = limited ? Math.max(budget, used) : used + free;
  const pct = total > 0 ? used / total : 0;
  return {
    used,
    limited,
    total,
    pct,
    leftInBudget: limited ? Math.max(0, budget - used) : 0,
    tight: (limited && pct > 0.9) || free < tightFreeBytes,
  };
}

export interface MemoryUsage {
  budgeted: boolean;
  total: number;
  pct: number;
  otherMB: number;
  tight: boolean;
}

export function memoryUsage(memory: Partial<MemoryInfo> | null | undefined, loadedMb: number): MemoryUsage {
  const used = finiteOrZero(memory?.used_mb);
  const budget = finiteOrZero(memory?.budget_mb);
  const budgeted = budget > 0;
  const base = budgeted ? Math.max(budget, used) : finiteOrZero(memory?.total_mb);
  const total = Math.max(base, loadedMb);
  const pct = total > 0 ? Math.max(used, loadedMb) / total : 0;
  return { budgeted, total, pct, otherMB: Math.max(0, used - loadedMb), tight: budgeted && pct > 0.9 };
}

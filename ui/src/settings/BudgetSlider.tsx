import { formatBytes, formatMb } from '../data/format';
import { diskSliderMax, diskUsedBytes, mbPerGb, mbToGb, memorySliderMax } from '../data/limits';
import type { NodeStatus } from '../data/records';

export type BudgetKind = 'disk' | 'memory';

const fallbackMemoryMb = 65_536;

/** The slider's end in whole gigabytes: the volume for disk, the machine's memory for memory. */
export function budgetSliderMax(of: BudgetKind, status: NodeStatus | null | undefined): number {
  if (of === 'disk') return diskSliderMax(status?.disk);
  const known = [status?.memory?.total_mb, status?.hardware?.ram_mb].find((mb) => typeof mb === 'number' && mb !== 0);
  return memorySliderMax(known ?? fallbackMemoryMb);
}

/** What the machine has now, under a budget; null without facts. */
export function budgetFacts(of: BudgetKind, status: NodeStatus | null | undefined): string | null {
  if (of === 'disk') {
    const disk = status?.disk;
    return disk ? `${formatBytes(diskUsedBytes(disk))} used now · ${formatBytes(disk.free_bytes)} free on the volume.` : null;
  }
  const memory = status?.memory;
  return memory ? `${formatMb(memory.used_mb)} used by loaded models now · ${formatMb(memory.total_mb)} in the machine.` : null;
}

/** A budget held in megabytes, set in whole gigabytes from 0 to the slider's end. */
export function BudgetSlider({
  of,
  value,
  status,
  label,
  disabled,
  onChange,
}: {
  of: BudgetKind;
  value: unknown;
  status: NodeStatus | null | undefined;
  label: string;
  disabled?: boolean;
  onChange: (mb: number) => void;
}) {
  const max = budgetSliderMax(of, status);
  const mb = typeof value === 'number' ? value : 0;
  return (
    <input
      type="range"
      aria-label={label}
      min={0}
      max={max}
      step={1}
      value={Math.min(mbToGb(mb), max)}
      disabled={disabled}
      onChange={(e) => onChange(Number(e.target.value) * mbPerGb)}
      className="w-full accent-accent disabled:opacity-50"
    />
  );
}

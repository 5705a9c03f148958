import { formatBytes, formatMb } from '../data/format';
import { diskUsedBytes, formatMbOr } from '../data/limits';
import type { Limits, NodeStatus } from '../data/records';
import { Card } from '../shell/kit/Card';
import { Field } from '../shell/kit/Field';
import { SectionTitle } from '../shell/kit/SectionTitle';
import { inputFullClass } from '../shell/kit/styles';
import { BudgetSlider } from './BudgetSlider';
import { NumberTextField } from './NumberTextField';

/** A typed count: unreadable or empty as 0, rounded down, never negative. */
export function wholeCount(text: string): number {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export interface LegacyFormProps {
  form: Limits;
  setForm: (form: Limits) => void;
  status?: NodeStatus | null;
  reported?: Limits | null;
}

/** The storage and memory budgets of a daemon without a settings schema. */
export function LegacyLimitsForm({ form, setForm, status, reported }: LegacyFormProps) {
  const supported = !reported || Object.prototype.hasOwnProperty.call(reported, 'max_disk_mb');
  const set = (patch: Partial<Limits>) => setForm({ ...form, ...patch });
  const disk = status?.disk;
  const memory = status?.memory;
  const budgetNote = memory && memory.budget_mb > 0 ? ` (≈ ${formatMb(memory.budget_mb)})` : '';

  return (
    <section>
      <SectionTitle>Storage &amp; memory</SectionTitle>
      <Card className="space-y-4">
        {!supported && (
          <p className="text-sm text-warn">
            This daemon doesn't expose storage and memory limits yet — update vaned to set them here. Until then they come
            from config.toml.
          </p>
        )}
        <div className="grid grid-cols-1 gap-x-6 gap-y-4 md:grid-cols-2">
          <Field
            label={`Disk budget · ${formatMbOr(form.max_disk_mb, 'unlimited')}`}
            help="settings.diskBudget"
            hint={
              disk
                ? `${formatBytes(diskUsedBytes(disk))} used now · ${formatBytes(disk.free_bytes)} free on the volume. 0 = unlimited.`
                : 'Ceiling for the model store; older unpinned models are evicted to stay under it. 0 = unlimited.'
            }
          >
            <BudgetSlider
              of="disk"
              label="Disk budget"
              value={form.max_disk_mb}
              status={status}
              disabled={!supported}
              onChange={(mb) => set({ max_disk_mb: mb })}
            />
          </Field>
          <Field
            label="Keep unused models for"
            help="settings.retention"
            hint="Days without a request before an unpinned model is evicted. 0 = keep forever."
          >
            <span className="flex items-center gap-2">
              <NumberTextField
                aria-label="Keep unused models for"
                className={inputFullClass}
                min={0}
                disabled={!supported}
                shown={String(form.retention_days ?? 0)}
                onText={(t) => set({ retention_days: wholeCount(t) })}
              />
              <span className="text-sm text-dim">days</span>
            </span>
          </Field>
          <Field
            label={`Memory budget · ${formatMbOr(form.max_ram_mb, 'auto')}${budgetNote}`}
            help="settings.memoryBudget"
            hint={
              memory
                ? `${formatMb(memory.used_mb)} used by loaded models now · ${formatMb(memory.total_mb)} in the machine. 0 = auto (about half of memory on Apple silicon).`
                : 'What loaded models may use in total before idle ones are unloaded or a load is declined. 0 = auto.'
            }
          >
            <BudgetSlider
              of="memory"
              label="Memory budget"
              value={form.max_ram_mb}
              status={status}
              disabled={!supported}
              onChange={(mb) => set({ max_ram_mb: mb })}
            />
          </Field>
          <Field
            label="Unload idle models after"
            help="settings.idleUnload"
            hint="Minutes without a request before a loaded model is unloaded (reloading takes seconds). The default model stays. 0 = never."
          >
            <span className="flex items-center gap-2">
              <NumberTextField
                aria-label="Unload idle models after"
                className={inputFullClass}
                min={0}
                disabled={!supported}
                shown={String(Math.round((form.idle_unload_seconds ?? 0) / 60))}
                onText={(t) => set({ idle_unload_seconds: wholeCount(t) * 60 })}
              />
              <span className="text-sm text-dim">min</span>
            </span>
          </Field>
        </div>
        <p className="text-xs text-dim">
          Saved together with the serving rules. The mesh only ever evicts what it placed; pinned models are exempt from all
          of this.
        </p>
      </Card>
    </section>
  );
}

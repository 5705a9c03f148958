import { formatBytes, formatMb, wholeCount } from '../data/format';
import { diskUsedBytes, formatMbOr } from '../data/limits';
import type { Limits, NodeStatus } from '../data/records';
import type { HelpKey } from '../data/texts';
import { Card } from '../kit/Card';
import { Field } from '../kit/Field';
import { SectionTitle } from '../kit/SectionTitle';
import { inputFullClass } from '../kit/styles';
import { BudgetSlider } from './BudgetSlider';
import { NumberTextField } from './NumberTextField';

// A whole count of days or minutes, typed in a field with its unit after it.
function CountField({
  label,
  help,
  hint,
  unit,
  disabled,
  shown,
  onCount,
}: {
  label: string;
  help: HelpKey;
  hint: string;
  unit: string;
  disabled: boolean;
  shown: number;
  onCount: (count: number) => void;
}) {
  return (
    <Field label={label} help={help} hint={hint}>
      <span className="flex items-center gap-2">
        <NumberTextField
          aria-label={label}
          className={inputFullClass}
          min={0}
          disabled={disabled}
          shown={String(shown)}
          onText={(t) => onCount(wholeCount(t))}
        />
        <span className="text-sm text-dim">{unit}</span>
      </span>
    </Field>
  );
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
          <CountField
            label="Keep unused models for"
            help="settings.retention"
            hint="Days without a request before an unpinned model is evicted. 0 = keep forever."
            unit="days"
            disabled={!supported}
            shown={form.retention_days ?? 0}
            onCount={(days) => set({ retention_days: days })}
          />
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
          <CountField
            label="Unload idle models after"
            help="settings.idleUnload"
            hint="Minutes without a request before a loaded model is unloaded (reloading takes seconds). The default model stays. 0 = never."
            unit="min"
            disabled={!supported}
            shown={Math.round((form.idle_unload_seconds ?? 0) / 60)}
            onCount={(minutes) => set({ idle_unload_seconds: minutes * 60 })}
          />
        </div>
        <p className="text-xs text-dim">
          Saved together with the serving rules. The mesh only ever evicts what it placed; pinned models are exempt from all
          of this.
        </p>
      </Card>
    </section>
  );
}

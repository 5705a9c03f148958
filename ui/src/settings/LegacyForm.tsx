import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useConn } from '../data/connection';
import { limitsPrefix, statusPrefix } from '../data/keys';
import { limitsPayload } from '../data/limits';
import type { Limits } from '../data/records';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { ErrorBox } from '../kit/ErrorBox';
import { Field } from '../kit/Field';
import { HelpPopover } from '../kit/HelpPopover';
import { SectionTitle } from '../kit/SectionTitle';
import { SettingRow } from '../kit/SettingRow';
import { Switch } from '../kit/Switch';
import { inputFullClass } from '../kit/styles';
import { LegacyLimitsForm, type LegacyFormProps } from './LegacyLimitsForm';
import { NumberTextField } from './NumberTextField';
import { PolicyCards } from './PolicyCards';
import { ScheduleEditor } from './ScheduleEditor';

/** Form and reported both present and different as whole records. */
export function legacyChanged(form: Limits | null | undefined, reported: Limits | null | undefined): boolean {
  return !!form && !!reported && JSON.stringify(form) !== JSON.stringify(reported);
}

const typedNumber = (text: string) => {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n;
};

/**
 * The fixed form of the serving rules and budgets, for a daemon that does not
 * describe its settings. It edits `form`, a working copy of the limits, and
 * saves it against `reported`, the daemon's latest answer. A refused save goes to
 * `onSaveError` (the page's error box), or is shown above the form without one.
 */
export function LegacyForm({
  form,
  setForm,
  status,
  reported,
  onSaveError,
}: LegacyFormProps & { onSaveError?: (error: unknown) => void }) {
  const { api } = useConn();
  const qc = useQueryClient();
  const [saving, setSaving] = useState(false);
  const [ownError, setOwnError] = useState<unknown>(null);
  const report = (error: unknown) => (onSaveError ? onSaveError(error) : setOwnError(error));
  const changed = legacyChanged(form, reported);
  const set = (patch: Partial<Limits>) => setForm({ ...form, ...patch });

  const save = async () => {
    setSaving(true);
    report(null);
    try {
      const answer = await api.putLimits(limitsPayload(form, reported));
      setForm(answer);
      void qc.invalidateQueries({ queryKey: limitsPrefix });
      void qc.invalidateQueries({ queryKey: statusPrefix });
    } catch (err) {
      report(err);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="legacy-form max-w-3xl space-y-6">
      {!onSaveError && ownError !== null && <ErrorBox error={ownError} />}
      <section>
        <SectionTitle help="settings.servePolicy">When to serve</SectionTitle>
        <PolicyCards value={form.serve_policy} onChange={(serve_policy) => set({ serve_policy })} />
      </section>

      <div className="grid grid-cols-1 gap-x-6 gap-y-4 md:grid-cols-2">
        {form.serve_policy === 'idle-only' && (
          <Field label="Idle after" help="settings.idleAfter" hint="Seconds of quiet before the node counts as idle.">
            <NumberTextField
              aria-label="Idle after"
              className={inputFullClass}
              min={5}
              shown={String(form.idle_after_seconds)}
              onText={(t) => set({ idle_after_seconds: typedNumber(t) })}
            />
          </Field>
        )}
        {form.serve_policy === 'scheduled' && (
          <Card className="md:col-span-2">
            <ScheduleEditor value={Array.isArray(form.schedule) ? form.schedule : []} onChange={(schedule) => set({ schedule })} />
          </Card>
        )}
        <Field label="Max temperature (°C)" help="settings.maxTemp" hint="Serving pauses above this until the machine cools.">
          <NumberTextField
            aria-label="Max temperature (°C)"
            className={inputFullClass}
            min={50}
            max={110}
            shown={String(form.max_temp_celsius)}
            onText={(t) => set({ max_temp_celsius: typedNumber(t) })}
          />
        </Field>
      </div>

      <div className="space-y-3">
        <SettingRow
          label="Serve on battery"
          help="settings.battery"
          description="Off saves your battery; serving resumes when plugged in."
        >
          <Switch
            checked={form.serve_on_battery === true}
            label="Serve on battery"
            onChange={(serve_on_battery) => set({ serve_on_battery })}
          />
        </SettingRow>
        <SettingRow
          divider
          label="Let the mesh manage my models"
          help="settings.meshManaged"
          description={
            'The mesh downloads and loads models where demand is, inside your disk budget, and only ever evicts what it ' +
            'placed. Off means this node serves just the models you installed — and earns only on those.'
          }
        >
          <Switch
            checked={form.mesh_managed !== false}
            label="Let the mesh manage my models"
            onChange={(mesh_managed) => set({ mesh_managed })}
          />
        </SettingRow>
      </div>

      <LegacyLimitsForm form={form} setForm={setForm} status={status} reported={reported} />

      <div className="flex flex-wrap items-center gap-3">
        <Button kind="primary" disabled={!changed || saving} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Save'}
        </Button>
        {changed && (
          <Button kind="ghost" onClick={() => reported && setForm(reported)}>
            discard
          </Button>
        )}
        <span className="flex items-center gap-1.5 text-xs text-dim">
          Serving rules and limits apply live and survive daemon restarts.
          <HelpPopover id="settings.limits" />
        </span>
      </div>
    </div>
  );
}

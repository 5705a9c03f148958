import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { useConn } from '../data/connection';
import { limitsKey, statusPrefix } from '../data/keys';
import type { NodeStatus } from '../data/records';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { ErrorBox, errorMessage } from '../kit/ErrorBox';
import { HelpPopover } from '../kit/HelpPopover';
import { SectionTitle } from '../kit/SectionTitle';
import { cardGridClass } from '../kit/styles';
import { SchemaSettingRow, type RestartHandle } from './SchemaSettingRow';
import {
  applyOptimistic,
  changedKeys,
  errorKeyOf,
  groupSettings,
  initialValues,
  isSettingVisible,
  pendingRestarts,
  settingsPayload,
  validateSettings,
  type SaveError,
  type Setting,
  type SettingValue,
  type SettingValues,
} from './schema';

export type { RestartHandle };

export const advancedStorageKey = 'corvane.settings.advanced';

function readAdvancedOpen(): boolean {
  try {
    return globalThis.localStorage?.getItem(advancedStorageKey) === 'open';
  } catch {
    return false;
  }
}

function writeAdvancedOpen(open: boolean): void {
  try {
    globalThis.localStorage?.setItem(advancedStorageKey, open ? 'open' : 'closed');
  } catch {
    // storage refused: the section still opens and closes
  }
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const linkClass = 'text-accent hover:underline';

export interface SettingsFormProps {
  /** The parsed schema, in schema order; never empty. */
  settings: Setting[];
  status?: NodeStatus | null;
  restart: RestartHandle;
  configPath?: string | null;
  configExists: boolean;
  onOpenConfig: () => void;
}

/**
 * The daemon's settings as it describes them: grouped rows, each with its
 * control, saved with only what changed and shown saved at once; a refused save
 * puts everything back and its message beside the setting it names.
 */
export function SettingsForm({ settings, status, restart, configPath, configExists, onOpenConfig }: SettingsFormProps) {
  const { api } = useConn();
  const qc = useQueryClient();
  const [edits, setEdits] = useState<SettingValues>({});
  const [saveError, setSaveError] = useState<SaveError | null>(null);
  const [saving, setSaving] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(readAdvancedOpen);

  const values = useMemo(() => ({ ...initialValues(settings), ...edits }), [settings, edits]);
  const changed = changedKeys(settings, values);
  const issues = validateSettings(settings, values);
  const groups = groupSettings(settings);
  const waiting = pendingRestarts(settings);
  const canSave = changed.length > 0 && Object.keys(issues).length === 0 && !saving;

  const advancedKeys = new Set(groups.advanced.map((s) => s.key));
  const advancedTrouble =
    Object.keys(issues).some((k) => advancedKeys.has(k)) || (saveError?.key != null && advancedKeys.has(saveError.key));
  useEffect(() => {
    if (advancedTrouble) setAdvancedOpen(true);
  }, [advancedTrouble]);

  const edit = (key: string, value: SettingValue) => {
    setEdits((e) => ({ ...e, [key]: value }));
    if (saveError && (saveError.key === null || saveError.key === key)) setSaveError(null);
  };

  const save = async () => {
    const body = settingsPayload(settings, values);
    const key = limitsKey(api.baseUrl);
    await qc.cancelQueries({ queryKey: key });
    const previous = qc.getQueryData(key);
    const previousEdits = edits;
    if (previous !== undefined) qc.setQueryData(key, applyOptimistic(previous, body));
    setEdits({});
    setSaveError(null);
    setSaving(true);
    try {
      const answer = await api.putSettings(body);
      qc.setQueryData(key, answer);
      void qc.invalidateQueries({ queryKey: statusPrefix });
    } catch (err) {
      if (previous !== undefined) qc.setQueryData(key, previous);
      setEdits(previousEdits);
      const message = errorMessage(err);
      setSaveError({ key: errorKeyOf(message, settings.map((s) => s.key)), message });
    } finally {
      setSaving(false);
    }
  };

  const discard = () => {
    setEdits({});
    setSaveError(null);
  };

  const toggleAdvanced = () => {
    const open = !advancedOpen;
    setAdvancedOpen(open);
    writeAdvancedOpen(open);
  };

  const row = (setting: Setting) =>
    isSettingVisible(setting, values) && (
      <SchemaSettingRow
        key={setting.key}
        setting={setting}
        value={values[setting.key]}
        error={issues[setting.key] ?? (saveError?.key === setting.key ? saveError.message : null)}
        status={status}
        restart={restart}
        onChange={(v) => edit(setting.key, v)}
      />
    );

  const section = (title: string, list: Setting[], help?: 'settings.servePolicy') =>
    list.length > 0 && (
      <section>
        <SectionTitle help={help}>{title}</SectionTitle>
        <Card className="py-1">{list.map(row)}</Card>
      </section>
    );

  const advancedChanged = changed.filter((k) => advancedKeys.has(k)).length;
  const advancedWaiting = waiting.filter((s) => advancedKeys.has(s.key)).length;

  return (
    <div className="settings-form space-y-6">
      {waiting.length > 0 && (
        <div role="status" className="flex flex-wrap items-center justify-between gap-4 rounded-xl border border-warn/40 bg-warn/10 p-4">
          <div className="min-w-0 text-sm">
            <div className="font-semibold text-warn">Restart the daemon to apply</div>
            <div className="text-ink">
              Saved, and used from the next daemon start: {waiting.map((s) => s.title).join(', ')}.
              {restart.error !== null && <span className="text-bad"> {restart.error}</span>}
            </div>
          </div>
          <Button kind="primary" disabled={restart.pending} onClick={restart.run}>
            {restart.pending ? 'Restarting…' : 'Restart daemon'}
          </Button>
        </div>
      )}

      <div className={cardGridClass}>
        <div className="space-y-6">{section('When to serve', groups.serve, 'settings.servePolicy')}</div>
        {(groups.resources.length > 0 || groups.more.length > 0) && (
          <div className="space-y-6">
            {section('Storage, memory & concurrency', groups.resources)}
            {section('More', groups.more)}
          </div>
        )}
      </div>

      <section>
        <button
          type="button"
          aria-expanded={advancedOpen}
          onClick={toggleAdvanced}
          className="mb-2 flex items-baseline gap-2 text-sm text-ink hover:text-accent"
        >
          <span aria-hidden="true">{advancedOpen ? '▾' : '▸'}</span>
          <span className="font-semibold">Advanced</span>
          <span className="text-xs text-dim">
            {plural(groups.advanced.length, 'setting')}
            {!advancedOpen && advancedChanged > 0 && ` · ${advancedChanged} unsaved`}
            {!advancedOpen && advancedWaiting > 0 && ` · ${advancedWaiting} waiting for a restart`}
          </span>
        </button>
        {advancedOpen && (
          <Card>
            {groups.advanced.length > 0 && (
              <div className="grid grid-cols-1 gap-x-6 min-[1200px]:grid-cols-2">{groups.advanced.map(row)}</div>
            )}
            <p className={`text-xs text-dim ${groups.advanced.length > 0 ? 'mt-3 border-t border-line pt-3' : ''}`}>
              A few settings are deliberately only in config.toml: which mesh the node joins, the data directory, the local
              API's address, and what the node trusts enough to run (catalog, runtime, signatures). A wrong value there can
              strand the node or weaken it, so the app does not offer them.{' '}
              {configExists ? (
                <button type="button" className={linkClass} onClick={onOpenConfig}>
                  Open config.toml in your editor
                </button>
              ) : (
                <>
                  There is no config.toml yet; create{' '}
                  <span className="selectable font-mono text-ink">{configPath || '~/.corvane/config.toml'}</span> by hand
                </>
              )}{' '}
              — the daemon reads it when it starts (the App section below shows it and offers the restart).
            </p>
          </Card>
        )}
      </section>

      <div className="flex flex-wrap items-center gap-3">
        <Button kind="primary" disabled={!canSave} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Save'}
        </Button>
        {changed.length > 0 && !saving && (
          <Button kind="ghost" onClick={discard}>
            discard
          </Button>
        )}
        <span className="flex items-center gap-1.5 text-xs text-dim">
          {changed.length > 0
            ? `${plural(changed.length, 'unsaved change')}. Only what you changed is sent.`
            : 'Settings are saved by the daemon and survive restarts.'}
          <HelpPopover id="settings.limits" />
        </span>
      </div>

      {saveError !== null && saveError.key === null && (
        <ErrorBox error={`The daemon did not accept that: ${saveError.message}`} />
      )}
    </div>
  );
}

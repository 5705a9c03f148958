import type { NodeStatus } from '../data/records';
import { Badge } from '../kit/Badge';
import { HelpPopover } from '../kit/HelpPopover';
import { rowWidthClass } from '../kit/styles';
import { SettingControl } from './SettingControl';
import { applyBadge, controlFor, defaultLine, runningLine, type Setting, type SettingValue } from './schema';

/** A daemon restart the page runs for the whole screen. */
export interface RestartHandle {
  run: () => void;
  pending: boolean;
  error: string | null;
}

const stackedKinds = new Set(['policy', 'schedule', 'list', 'budget']);

export function settingHelp(setting: Setting): string {
  const parts = [
    setting.description,
    defaultLine(setting),
    setting.configKey !== '' ? `In config.toml: ${setting.configKey}.` : null,
  ];
  return parts.filter((p): p is string => !!p).join(' ');
}

/** One setting: its title and help, what the daemon runs with, a restart hint, an error, the control. */
export function SchemaSettingRow({
  setting,
  value,
  error,
  status,
  restart,
  onChange,
}: {
  setting: Setting;
  value: SettingValue | undefined;
  error: string | null;
  status: NodeStatus | null | undefined;
  restart: RestartHandle;
  onChange: (value: SettingValue) => void;
}) {
  const control = controlFor(setting);
  const help = settingHelp(setting);
  const badge = applyBadge(setting.apply);
  const running = runningLine(setting, value);
  const stacked = stackedKinds.has(control.kind);
  const titled = control.kind !== 'policy' && control.kind !== 'schedule';

  const labels = (
    <div className="min-w-0 space-y-0.5">
      {titled && (
        <div className="flex flex-wrap items-center gap-1.5 text-sm text-ink">
          <span>{setting.title}</span>
          {help !== '' && <HelpPopover label={setting.title} text={help} />}
          {badge !== null && <Badge tone="dim">{badge}</Badge>}
        </div>
      )}
      {running !== null && <div className="text-xs text-dim">{running}</div>}
      {setting.pendingRestart && (
        <div className="text-xs text-warn">
          Restart the daemon to apply.{' '}
          <button
            type="button"
            className="text-accent hover:underline disabled:opacity-50"
            disabled={restart.pending}
            onClick={restart.run}
          >
            {restart.pending ? 'Restarting…' : 'Restart daemon'}
          </button>
        </div>
      )}
      {error !== null && (
        <div role="alert" className="text-xs text-bad">
          {error}
        </div>
      )}
    </div>
  );
  const controlNode = (
    <SettingControl
      setting={setting}
      control={control}
      value={value}
      status={status}
      invalid={error !== null}
      onChange={onChange}
    />
  );

  return (
    <div data-setting={setting.key} className={`border-b border-line py-3 last:border-b-0 ${rowWidthClass}`}>
      {stacked ? (
        <div className="space-y-2">
          {labels}
          {controlNode}
        </div>
      ) : (
        <div className="flex flex-wrap items-center justify-between gap-x-6 gap-y-2">
          {labels}
          <div className="shrink-0">{controlNode}</div>
        </div>
      )}
    </div>
  );
}

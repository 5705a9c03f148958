import type { NodeStatus } from '../data/records';
import { Switch } from '../kit/Switch';
import { inputClass } from '../kit/styles';
import { BudgetSlider, budgetFacts } from './BudgetSlider';
import { ListSettingInput } from './ListSettingInput';
import { NumberSettingInput } from './NumberSettingInput';
import { PolicyCards } from './PolicyCards';
import { ScheduleEditor } from './ScheduleEditor';
import { formatSettingValue, settingValueText, type ControlSpec, type Setting, type SettingValue } from './schema';

/** The field style, its border red while the row shows an error. */
export function fieldClass(invalid: boolean): string {
  const base = `${inputClass} h-9`;
  return invalid ? base.replace('border-line', 'border-bad') : base;
}

/** The control a setting's kind calls for. */
export function SettingControl({
  setting,
  control,
  value,
  status,
  invalid,
  onChange,
}: {
  setting: Setting;
  control: ControlSpec;
  value: SettingValue | undefined;
  status: NodeStatus | null | undefined;
  invalid: boolean;
  onChange: (value: SettingValue) => void;
}) {
  const field = fieldClass(invalid);
  switch (control.kind) {
    case 'policy':
      return <PolicyCards options={setting.options} value={value} onChange={onChange} />;
    case 'schedule':
      return <ScheduleEditor value={Array.isArray(value) ? value : []} onChange={onChange} />;
    case 'budget': {
      const facts = budgetFacts(control.of, status);
      return (
        <div className="space-y-1">
          <div className="flex items-center gap-3">
            <BudgetSlider of={control.of} value={value} status={status} label={setting.title} onChange={onChange} />
            <span className="shrink-0 text-sm tabular-nums text-ink">{settingValueText(setting, value)}</span>
          </div>
          {facts !== null && <div className="text-xs text-dim">{facts}</div>}
        </div>
      );
    }
    case 'toggle':
      return <Switch checked={value === true} label={setting.title} onChange={onChange} />;
    case 'number':
      return (
        <NumberSettingInput
          setting={setting}
          control={control}
          value={typeof value === 'number' ? value : 0}
          className={field}
          onChange={onChange}
        />
      );
    case 'select': {
      const current = typeof value === 'string' ? value : '';
      const options = control.options.includes(current) ? control.options : [current, ...control.options];
      return (
        <select aria-label={setting.title} className={field} value={current} onChange={(e) => onChange(e.target.value)}>
          {options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
    }
    case 'text':
      return (
        <input
          type="text"
          aria-label={setting.title}
          className={`${field} font-mono`}
          value={typeof value === 'string' ? value : ''}
          placeholder={typeof setting.default === 'string' && setting.default !== '' ? setting.default : 'none'}
          onChange={(e) => onChange(e.target.value)}
        />
      );
    case 'list':
      return <ListSettingInput setting={setting} value={Array.isArray(value) ? value : []} className={field} onChange={onChange} />;
    case 'readonly':
      return (
        <span
          className="selectable font-mono text-sm text-ink"
          title="This app version cannot edit this kind of setting; change it in config.toml."
        >
          {formatSettingValue(value, setting.unit)}
        </span>
      );
  }
}

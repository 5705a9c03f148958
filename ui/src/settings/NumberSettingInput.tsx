import { NumberTextField } from './NumberTextField';
import { zeroLabel, type ControlSpec, type Setting } from './schema';

type NumberControl = Extract<ControlSpec, { kind: 'number' }>;

const grouped = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 3 });
const positive = (v: unknown): v is number => typeof v === 'number' && v > 0;

/** The allowed range in the unit the field shows; null without a maximum. */
export function numberRangeText(setting: Setting, scale: number): string | null {
  if (setting.max === undefined) return null;
  const shown = (x: number) => x / scale;
  const zero = zeroLabel(setting) !== null;
  const prefix = zero ? `0 (${setting.zeroMeans}), or ` : '';
  let lower: string;
  if (positive(setting.min)) lower = grouped(shown(setting.min));
  else if (zero) lower = '1';
  else lower = grouped(setting.min !== undefined ? shown(setting.min) : 0);
  return `${prefix}${lower}–${grouped(shown(setting.max))}`;
}

/** The value a press of the zero button sets when it leaves zero mode (stored units). */
export function leaveZeroValue(setting: Setting, scale: number): number {
  const min = positive(setting.min) ? setting.min : undefined;
  return [setting.effective, setting.default, min, scale].find(positive) ?? scale;
}

/**
 * A number in the unit the control shows (minutes for seconds scaled by 60).
 * A setting whose 0 means something (auto, unlimited) gets a button for it and
 * shows 0 as an empty field.
 */
export function NumberSettingInput({
  setting,
  control,
  value,
  className,
  onChange,
}: {
  setting: Setting;
  control: NumberControl;
  value: number;
  className: string;
  onChange: (value: number) => void;
}) {
  const scale = control.scale;
  const shown = (x: number) => x / scale;
  const zero = zeroLabel(setting);
  const zeroMode = zero !== null && value === 0;
  const effective = setting.effective;

  const onText = (text: string) => {
    if (text.trim() === '') {
      if (zero !== null) onChange(0);
      return;
    }
    const n = Number(text) * scale;
    if (Number.isFinite(n)) onChange(control.integer ? Math.round(n) : n);
  };

  return (
    <span className="inline-flex items-center gap-2">
      {zero !== null && (
        <button
          type="button"
          aria-pressed={zeroMode}
          title={zeroMode ? `Set a number instead of ${setting.zeroMeans}` : `Back to ${setting.zeroMeans} (0)`}
          onClick={() => onChange(zeroMode ? leaveZeroValue(setting, scale) : 0)}
          className={`rounded-lg border px-2 py-1 text-xs transition-colors ${
            zeroMode ? 'border-accent bg-accent/15 text-accent' : 'border-line text-dim hover:text-ink'
          }`}
        >
          {zero}
        </button>
      )}
      <NumberTextField
        aria-label={setting.title}
        className={`${className} w-28`}
        shown={zeroMode ? '' : String(shown(value))}
        placeholder={zeroMode ? (typeof effective === 'number' ? String(shown(effective)) : setting.zeroMeans) : undefined}
        min={setting.min !== undefined ? shown(setting.min) : undefined}
        max={setting.max !== undefined ? shown(setting.max) : undefined}
        step={control.integer && scale === 1 ? 1 : 'any'}
        title={numberRangeText(setting, scale) ?? undefined}
        onText={onText}
      />
      {control.unit !== '' && <span className="text-xs text-dim">{control.unit}</span>}
    </span>
  );
}

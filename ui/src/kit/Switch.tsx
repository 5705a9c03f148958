export interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** The accessible name. */
  label: string;
}

/** An on/off toggle with the switch role. */
export function Switch({ checked, onChange, disabled, label }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative inline-block h-[22px] w-10 shrink-0 rounded-full transition-colors disabled:opacity-40 ${checked ? 'bg-accent' : 'bg-night-700'}`}
    >
      <span
        className={`absolute top-[2px] h-[18px] w-[18px] rounded-full bg-night-100 transition-[left] ${checked ? 'left-5' : 'left-[2px]'}`}
      />
    </button>
  );
}

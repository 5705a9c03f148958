import { useState, type InputHTMLAttributes } from 'react';

export interface NumberTextFieldProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange' | 'onFocus' | 'onBlur'> {
  /** The text the field shows while the user is not typing in it. */
  shown: string;
  /** Every text the user types, as typed. */
  onText: (text: string) => void;
}

/**
 * A number field that keeps what the user types ("2.", "") while it has the
 * focus, and shows the value it stands for once the focus leaves.
 */
export function NumberTextField({ shown, onText, ...rest }: NumberTextFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type="number"
      {...rest}
      value={draft ?? shown}
      onFocus={() => setDraft(shown)}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        setDraft(e.target.value);
        onText(e.target.value);
      }}
    />
  );
}

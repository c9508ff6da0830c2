// A number field for Persian keyboards: it accepts Persian and Arabic digits
// and separators, keeps showing the text as typed, and hands the caller the
// plain ASCII form to store.
import { useId, useState, type InputHTMLAttributes } from 'react';
import { isNumberText, normalizeNumberText } from '../lib/numbers';

export interface NumericFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'> {
  label: string;
  /** The stored text (ASCII). */
  value: string;
  /** Receives the normalised text ("1250000.5"), or the raw text while it is not a number. */
  onValueChange: (text: string) => void;
  hideLabel?: boolean;
}

/** What the caller stores for a typed text. */
export function storedNumberText(raw: string): string {
  return isNumberText(raw) ? normalizeNumberText(raw) : raw;
}

export function NumericField({ label, value, onValueChange, hideLabel, className, ...rest }: NumericFieldProps) {
  const id = useId();
  // The typed text stays on screen while it stands for the stored value; a
  // value set from outside (a loaded record, a cleared form) replaces it.
  const [typed, setTyped] = useState({ raw: value, stored: value });
  const shown = typed.stored === value ? typed.raw : value;
  return (
    <label className={className ? `field ${className}` : 'field'} htmlFor={id}>
      <span className={hideLabel ? 'visually-hidden' : undefined}>{label}</span>
      <input
        {...rest}
        id={id}
        inputMode="decimal"
        dir="ltr"
        aria-invalid={!isNumberText(shown) || undefined}
        value={shown}
        onChange={(event) => {
          const raw = event.target.value;
          const stored = storedNumberText(raw);
          setTyped({ raw, stored });
          onValueChange(stored);
        }}
      />
    </label>
  );
}

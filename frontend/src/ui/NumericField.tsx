// A number field for Persian keyboards: it accepts Persian and Arabic digits
// and separators as typed, shows the text as typed, and hands the caller the
// plain ASCII form to store.
import { useId, type InputHTMLAttributes } from 'react';
import { isNumberText, normalizeNumberText } from '../lib/numbers';

export interface NumericFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'> {
  label: string;
  value: string;
  /** Receives the normalised text ("1250000.5"), or the raw text while it is not a number yet. */
  onValueChange: (text: string) => void;
  hideLabel?: boolean;
}

export function NumericField({ label, value, onValueChange, hideLabel, className, ...rest }: NumericFieldProps) {
  const id = useId();
  const valid = isNumberText(value);
  return (
    <label className={className ? `field ${className}` : 'field'} htmlFor={id}>
      <span className={hideLabel ? 'visually-hidden' : undefined}>{label}</span>
      <input
        {...rest}
        id={id}
        inputMode="decimal"
        dir="ltr"
        aria-invalid={!valid || undefined}
        value={value}
        onChange={(event) => {
          const raw = event.target.value;
          onValueChange(isNumberText(raw) ? normalizeNumberText(raw) : raw);
        }}
      />
    </label>
  );
}

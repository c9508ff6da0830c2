import { formatAmount } from '../lib/numbers';

export interface FigureProps {
  label: string;
  value: unknown;
  /** Shown after the number, e.g. "ریال". */
  unit?: string;
  tone?: 'good' | 'warn' | 'bad';
}

/** A labelled amount in fa-IR digits. */
export function Figure({ label, value, unit, tone }: FigureProps) {
  return (
    <div className={tone ? `figure tone-${tone}` : 'figure'}>
      <span className="figure-label">{label}</span>
      <strong className="figure-value" dir="ltr">
        {formatAmount(value)}
      </strong>
      {unit && <span className="figure-unit">{unit}</span>}
    </div>
  );
}

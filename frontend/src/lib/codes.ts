// Automatic document numbers and codes. They carry the local minute (D12:
// year, month, day, hour, minute), so two made in the same minute would
// clash; a taken value gets the first free suffix "-2", "-3", ... instead.
import { localDateTimeText } from './dates';

/** The 12 digits of the local date-time text. */
export function d12(now: Date): string {
  return localDateTimeText(now).replace(/[-:T]/g, '');
}

/** The base itself when it is free, else base-2, base-3, ... */
export function firstFree(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base}-${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** "SAL-202506011330" for a sale, "BUY-..." for a purchase. */
export function invoiceNumber(entityType: 'sell' | 'buy', now: Date, taken: ReadonlySet<string> = new Set()): string {
  return firstFree(`${entityType === 'buy' ? 'BUY' : 'SAL'}-${d12(now)}`, taken);
}

export type MoneyKind = 'receipt' | 'payment' | 'transfer';

/** "REC-...", "PAY-..." or "TRF-..." for a money record. */
export function moneyCode(kind: MoneyKind | string, now: Date, taken: ReadonlySet<string> = new Set()): string {
  const prefix = kind === 'payment' ? 'PAY' : kind === 'transfer' ? 'TRF' : 'REC';
  return firstFree(`${prefix}-${d12(now)}`, taken);
}

/** An item code from its name: Latin letters, digits, "-" and "_", then MMDDHHMM. */
export function itemCode(name: string, now: Date, taken: ReadonlySet<string> = new Set()): string {
  const kept = name
    .trim()
    .replace(/\s+/g, '-')
    .replace(/[^A-Za-z0-9_-]/g, '')
    .toUpperCase()
    .slice(0, 10);
  // A Persian name leaves only the dashes that stood for its blanks.
  const stem = /[A-Z0-9]/.test(kept) ? kept : 'ITEM';
  return firstFree(`${stem}-${d12(now).slice(4)}`, taken);
}

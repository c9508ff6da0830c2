// The dashboard's figures, all from local data: the cash movement of the
// money records, the health chip and the 14-day activity, bucketed by the
// local calendar day of each record's stored time.
import { addLocalDays, jalaliDayOfMonth, localDayKey, parseStoredTimestamp } from '../../lib/dates';
import { cashEffect, moneyMethod } from '../../lib/money';
import type { AccountingRecentRecord } from '../../lib/types';

export interface CashMovement {
  cash: number;
  bank: number;
}

export function cashMovement(moneyRecords: readonly AccountingRecentRecord[]): CashMovement {
  let cash = 0;
  let bank = 0;
  for (const record of moneyRecords) {
    const effect = cashEffect(record);
    if (moneyMethod(record) === 'cash') cash += effect;
    else bank += effect;
  }
  return { cash, bank };
}

export type HealthTone = 'good' | 'warn' | 'bad' | null;

export interface Health {
  score: number | null;
  state: string;
  tone: HealthTone;
}

export function health(score: number | undefined | null, state: string | undefined): Health {
  if (typeof score !== 'number' || !Number.isFinite(score)) return { score: null, state: state || 'داده محلی', tone: null };
  const tone: HealthTone = score >= 80 ? 'good' : score >= 60 ? 'warn' : 'bad';
  const fallback = score >= 80 ? 'خوب' : score >= 60 ? 'متوسط' : 'نیازمند رسیدگی';
  return { score, state: state || fallback, tone };
}

export interface ActivityDay {
  key: string;
  label: string;
  invoices: number;
  vouchers: number;
  /** Bar height in per cent of the chart, at least 8. */
  height: number;
}

export const ACTIVITY_DAYS = 14;

/** Counts per local day over the last 14 days, oldest first. */
export function activity(
  documents: readonly AccountingRecentRecord[],
  moneyRecords: readonly AccountingRecentRecord[],
  now: Date,
): ActivityDay[] {
  const counts = new Map<string, { invoices: number; vouchers: number }>();
  const days: Array<{ key: string; label: string }> = [];
  for (let m = ACTIVITY_DAYS - 1; m >= 0; m -= 1) {
    const moment = addLocalDays(now, -m);
    const key = localDayKey(moment);
    days.push({ key, label: jalaliDayOfMonth(moment) });
    counts.set(key, { invoices: 0, vouchers: 0 });
  }
  const count = (records: readonly AccountingRecentRecord[], field: 'invoices' | 'vouchers') => {
    for (const record of records) {
      const at = parseStoredTimestamp(record.updated_at);
      if (!at) continue;
      const bucket = counts.get(localDayKey(at));
      if (bucket) bucket[field] += 1;
    }
  };
  count(documents, 'invoices');
  count(moneyRecords, 'vouchers');
  let peak = 1;
  for (const bucket of counts.values()) peak = Math.max(peak, bucket.invoices + bucket.vouchers);
  return days.map(({ key, label }) => {
    const { invoices, vouchers } = counts.get(key) ?? { invoices: 0, vouchers: 0 };
    return { key, label, invoices, vouchers, height: Math.max(8, Math.floor(((invoices + vouchers) / peak) * 100 + 0.5)) };
  });
}

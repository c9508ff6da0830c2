import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AccountingRecentRecord } from '../../lib/types';
import { activity, cashMovement, health } from './model';

function rec(entity_type: string, title: string, details: Record<string, string>, updated_at = ''): AccountingRecentRecord {
  return { entity_type, uuid: `${entity_type}-${title}-${updated_at}`, title, subtitle: '', details, updated_at };
}

describe('cash movement', () => {
  it('takes receipts in, payments out, and splits cash from bank', () => {
    const records = [
      rec('pay', 'REC-1', { code: 'REC-1', price: '1000', method: 'cash' }),
      rec('pay', 'PAY-1', { code: 'PAY-1', price: '400' }),
      rec('pay', 'REC-2', { code: 'REC-2', price: '5000', method: 'card' }),
      rec('pay', 'X', { code: 'X', price: '70', gateway_ref: '{"type":"payment"}', method: 'cash' }),
    ];
    expect(cashMovement(records)).toEqual({ cash: 530, bank: 5000 });
  });
});

describe('health', () => {
  it.each<[number | undefined, string | undefined, ReturnType<typeof health>]>([
    [79, undefined, { score: 79, state: 'متوسط', tone: 'warn' }],
    [80, undefined, { score: 80, state: 'خوب', tone: 'good' }],
    [59, undefined, { score: 59, state: 'نیازمند رسیدگی', tone: 'bad' }],
    [60, 'قابل قبول', { score: 60, state: 'قابل قبول', tone: 'warn' }],
    [undefined, undefined, { score: null, state: 'داده محلی', tone: null }],
  ])('score %s with state %s', (score, state, want) => {
    expect(health(score, state)).toEqual(want);
  });
});

describe('14-day activity', () => {
  afterEach(() => vi.unstubAllEnvs());

  const now = new Date(2025, 5, 14, 0, 30); // local, half an hour after midnight

  it('draws every bar at 8 per cent without activity, oldest first', () => {
    const days = activity([], [], now);
    expect(days).toHaveLength(14);
    expect(days.every((d) => d.height === 8 && d.invoices === 0 && d.vouchers === 0)).toBe(true);
    expect(days[0]?.key).toBe('2025-06-01');
    expect(days[13]?.key).toBe('2025-06-14');
  });

  it('counts a record by its local day, whatever its stored zone says', () => {
    // 20 minutes after local midnight, written in UTC: may carry the previous UTC date.
    const justAfterMidnight = new Date(2025, 5, 14, 0, 20).toISOString();
    const beforeMidnight = new Date(2025, 5, 13, 23, 50).toISOString();
    const days = activity(
      [rec('sell', 'S1', {}, justAfterMidnight), rec('sell', 'S2', {}, beforeMidnight)],
      [rec('pay', 'P1', {}, justAfterMidnight), rec('pay', 'P2', {}, '2025-06-14 not a time')],
      now,
    );
    expect(days[13]).toMatchObject({ key: '2025-06-14', invoices: 1, vouchers: 1, height: 100 });
    expect(days[12]).toMatchObject({ key: '2025-06-13', invoices: 1, vouchers: 0, height: 50 });
  });

  it('labels bars with the Persian-calendar day of the month', () => {
    const days = activity([], [], new Date(2025, 2, 21, 12));
    expect(days[13]?.label).toBe('۱');
    expect(days[12]?.label).toBe('۳۰'); // 1403 is a leap year: Esfand has 30 days
  });

  it('rounds heights to whole per cent, halves up, leaves days outside the window out', () => {
    const at = (d: number, month = 5) => new Date(2025, month, d, 12).toISOString();
    const docs = [at(14), at(14), at(14), at(14), at(14), at(14), at(14), at(14), at(13), at(31, 4), at(31, 4)];
    const days = activity(docs.map((t, i) => rec('sell', `S${i}`, {}, t)), [], now);
    expect(days[13]?.height).toBe(100);
    expect(days[12]?.height).toBe(13); // 1/8 = 12.5 -> 13
    expect(days.reduce((n, d) => n + d.invoices, 0)).toBe(9);
  });
});

import { describe, expect, it } from 'vitest';
import { cashEffect, classifyMoneyRecord, moneyRow } from './money';
import { localViews, partyName, partyTitle, searchParties } from './views';
import type { AccountingDocumentLine, AccountingRecentRecord, AccountingSnapshot } from './types';

function rec(entity_type: string, uuid: string, title: string, details: Record<string, string> = {}, updated_at = ''): AccountingRecentRecord {
  return { entity_type, uuid, title, subtitle: '', details, updated_at };
}

function line(entity_type: string, item_uuid: string, quantity: string, amount = '', title = ''): AccountingDocumentLine {
  return { entity_type, uuid: `${entity_type}-${item_uuid}-${quantity}`, document_uuid: 'd1', item_uuid, title, quantity, unit: 'عدد', amount, updated_at: '' };
}

const pay = (code: string, details: Record<string, string> = {}) => rec('pay', `pay-${code}`, code, { code, ...details });

describe('money record classifier', () => {
  it.each<[AccountingRecentRecord, string]>([
    [pay('PAY-1'), 'payment'],
    [pay('rec-1'), 'receipt'],
    [pay('TRF-1'), 'transfer'],
    [pay('XYZ-1'), 'other'],
    [pay('REC-1', { gateway_ref: '{"type":"payment"}' }), 'payment'],
    [pay('PAY-1', { type: 'receipt' }), 'receipt'],
    [pay('PAY-1', { gateway_ref: 'not json' }), 'payment'],
    [rec('pay', 'p', 'pay-9'), 'payment'],
  ])('%j is a %s', (record, want) => {
    expect(classifyMoneyRecord(record)).toBe(want);
  });

  it('moves cash by receipts in and payments out only', () => {
    expect(cashEffect(pay('REC-1', { price: '1000' }))).toBe(1000);
    expect(cashEffect(pay('PAY-1', { price: '', total: '400' }))).toBe(-400);
    expect(cashEffect(pay('TRF-1', { price: '50' }))).toBe(0);
  });

  it('builds the row view from the stored extra fields', () => {
    const record = pay('PAY-7', {
      oid: 'party-1',
      price: '1,500',
      method: 'cheque',
      gateway_ref: JSON.stringify({ type: 'payment', account: 'mellat', cheque_bank: 'ملت', cheque_no: '12', jalali_date: '1404/01/02' }),
    });
    const row = moneyRow(record, (uuid) => (uuid === 'party-1' ? 'شرکت آلفا' : '—'));
    expect(row).toMatchObject({
      number: 'PAY-7',
      date: '1404/01/02',
      party: 'شرکت آلفا',
      type: 'payment',
      typeLabel: 'پرداخت',
      methodLabel: 'چک',
      account: 'ملت / تکفروشی',
      bank: 'ملت',
      cheque: '12',
      due: '—',
      amount: 1500,
      status: 'draft',
      note: '—',
    });
    expect(moneyRow(pay('REC-1', { method: 'wire' }), () => '—').methodLabel).toBe('wire');
  });
});

describe('party balances', () => {
  const customer = rec('parties', 'c1', 'مشتری', { balance: '' });
  const opening = rec('parties', 'c2', 'بدهکار قدیمی', { balance: '250' });
  const supplier = rec('parties', 's1', 'تامین کننده');

  const data: AccountingSnapshot = {
    recent_parties: [customer, opening, supplier],
    recent_documents: [
      rec('sell', 'd1', 'SAL-1', { pid: 'c1', total: '1000000' }),
      rec('pay', 'p1', 'REC-1', { code: 'REC-1', oid: 'c1', price: '1000000' }),
      rec('sell', 'd2', 'SAL-2', { pid: 'c2', total: '100' }),
      rec('buy', 'd3', 'BUY-1', { pid: 's1', total: '700' }),
      rec('pay', 'p2', 'PAY-1', { code: 'PAY-1', oid: 's1', price: '300' }),
      rec('pay', 'p3', 'TRF-1', { code: 'TRF-1', oid: 's1', price: '99' }),
    ],
  };

  it.each<[string, number]>([
    ['c1', 0],
    ['c2', 350],
    ['s1', -400],
    ['nobody', 0],
  ])('%s has balance %d', (uuid, want) => {
    expect(localViews(data).partyBalances.get(uuid) ?? 0).toBe(want);
  });
});

describe('local views', () => {
  it('are computed once per answer', () => {
    const data: AccountingSnapshot = { recent_parties: [] };
    expect(localViews(data)).toBe(localViews(data));
    expect(localViews({})).not.toBe(localViews(data));
  });

  it('counts stock as bought minus sold per item key', () => {
    const views = localViews({
      document_lines: [line('buy_rel', 'i1', '10'), line('sell_rel', 'i1', '3'), line('sell_rel', '', '2', '', 'بی کد')],
    });
    expect(views.itemStock.get('i1')).toBe(7);
    expect(views.itemStock.get('بی کد')).toBe(-2);
  });

  it('keeps the newest rate per item and side', () => {
    const views = localViews({
      document_lines: [line('sell_rel', 'i1', '1', '120'), line('sell_rel', 'i1', '1', '100'), line('buy_rel', 'i1', '1', '80')],
    });
    expect(views.lastRates.sell.get('i1')).toBe('120');
    expect(views.lastRates.buy.get('i1')).toBe('80');
  });

  it('sorts parties newest first and items by Persian title, ties by uuid', () => {
    const views = localViews({
      recent_parties: [
        rec('parties', 'b', 'ب', {}, '2025-01-01T00:00:00Z'),
        rec('parties', 'a', 'الف', {}, '2025-01-01T00:00:00Z'),
        rec('parties', 'c', 'ج', {}, '2025-02-01T00:00:00Z'),
        rec('parties', 'd', 'د', {}, 'garbage'),
      ],
      recent_items: [rec('items', 'x2', 'پیچ'), rec('items', 'x1', 'پیچ'), rec('items', 'x3', 'آچار')],
    });
    expect(views.partiesSorted.map((p) => p.uuid)).toEqual(['c', 'a', 'b', 'd']);
    expect(views.itemsSorted.map((i) => i.uuid)).toEqual(['x3', 'x1', 'x2']);
  });

  it('finds parties by folded name, mobile and uuid', () => {
    const views = localViews({
      recent_parties: [
        rec('parties', 'party-ali', 'علی رضايي', { mobile: '09121234567', user_id: '12' }),
        rec('parties', 'party-kaveh', 'كاوه'),
      ],
    });
    expect(searchParties(views, 'رضایی').map((p) => p.uuid)).toEqual(['party-ali']);
    expect(searchParties(views, '۰۹۱۲').map((p) => p.uuid)).toEqual(['party-ali']);
    expect(searchParties(views, 'کاوه').map((p) => p.uuid)).toEqual(['party-kaveh']);
    expect(searchParties(views, 'party-k').map((p) => p.uuid)).toEqual(['party-kaveh']);
    expect(searchParties(views, '')).toHaveLength(2);
    expect(partyTitle(views, '')).toBe('—');
    expect(partyTitle(views, 'gone')).toBe('—');
    expect(partyName(views, '12')).toBe('علی رضايي');
    expect(partyName(views, '99')).toBe('99');
  });
});

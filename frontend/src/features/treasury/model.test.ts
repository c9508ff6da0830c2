import { describe, expect, it } from 'vitest';
import { moneyRow } from '../../lib/money';
import type { AccountingRecentRecord } from '../../lib/types';
import { emptyMoneyForm, emptySplit, filterMoneyRows, loadMoneyRecord, moneyFigures, moneyPayload, moneyTable, paidAtUtc, type MoneyTab } from './model';

const NOW = () => new Date(2026, 0, 2, 10, 30);

function pay(uuid: string, details: Record<string, string>, extra: Partial<AccountingRecentRecord> = {}): AccountingRecentRecord {
  return { entity_type: 'pay', uuid, title: details.code ?? uuid, subtitle: '', details, updated_at: '2026-01-01T08:00:00Z', ...extra };
}
const ref = (g: Record<string, unknown>) => JSON.stringify(g);

describe('loading a money record for editing', () => {
  it.each<[string, Record<string, string>, string]>([
    ['the stored type wins', { price: '-50', gateway_ref: ref({ type: 'receipt' }) }, 'receipt'],
    ['a negative price without a stored type is a payment', { price: '-50', gateway_ref: '' }, 'payment'],
    ['a negative price with free-text gateway_ref is a payment', { price: ' -50', gateway_ref: 'bank 123' }, 'payment'],
    ['a positive price is a receipt', { price: '50' }, 'receipt'],
    ['unreadable JSON falls back to the price', { price: '-1', gateway_ref: '{"type": ' }, 'payment'],
    ['a transfer is kept', { price: '5', gateway_ref: ref({ type: 'transfer' }) }, 'transfer'],
  ])('%s', (_, details, type) => {
    expect(loadMoneyRecord(pay('pay-1', details), NOW).form.type).toBe(type);
  });

  it('takes fields from the details and gateway_ref, with their fallbacks', () => {
    const record = pay('pay-1', {
      code: 'REC-1',
      oid: 'party-1',
      price: '1200',
      method: 'cheque',
      gateway_ref: ref({ account: 'mellat', cheque_bank: 'ملت', cheque_no: '77', register_cheque: '0', note: 'یادداشت', jalali_date: '۱۴۰۴/۱۰/۱۲' }),
    }, { subtitle: 'posted' });
    const { form, splits } = loadMoneyRecord(record, NOW);
    expect(form).toMatchObject({
      uuid: 'pay-1',
      party_uuid: 'party-1',
      code: 'REC-1',
      price: '1200',
      status: 'posted',
      method: 'cheque',
      paid_at: '',
      account: 'mellat',
      cheque_bank: 'ملت',
      cheque_no: '77',
      register_cheque: false,
      description: 'یادداشت',
      jalali_date: '۱۴۰۴/۱۰/۱۲',
    });
    expect(splits).toEqual([{ ...emptySplit('cheque', 'mellat'), amount: '1200' }]);
  });

  it.each<[unknown, boolean]>([[0, false], ['0', false], [' 0 ', false], [1, true], [undefined, true], ['', true]])(
    'register_cheque %j reads as %s',
    (value, want) => {
      expect(loadMoneyRecord(pay('p', { gateway_ref: ref({ register_cheque: value }) }), NOW).form.register_cheque).toBe(want);
    },
  );

  it('keeps stored splits and defaults the status, method and account', () => {
    const { form, splits } = loadMoneyRecord(pay('p', { gateway_ref: ref({ splits: [{ method: 'pos', amount: '10' }, {}] }) }), NOW);
    expect(form).toMatchObject({ status: 'draft', method: 'cash', account: 'cash-shop' });
    expect(splits).toEqual([{ ...emptySplit('pos', ''), amount: '10' }, emptySplit('cash', '')]);
  });
});

describe('the saved payload', () => {
  it('writes amounts as plain decimals and the extras as ordered JSON', () => {
    const form = { ...emptyMoneyForm(), code: ' REC-9 ', party_uuid: 'party-1', price: '۱٬۲۵۰٬۰۰۰٫۵', method: 'pos', account: 'pos', register_cheque: false, paid_at: '2026-01-02T10:30' };
    const payload = moneyPayload(form, [{ ...emptySplit('pos', 'pos'), amount: '1,000.0049' }]);
    expect(payload).toMatchObject({ code: 'REC-9', oid: 'party-1', price: '1250000.5', method: 'pos', status: 'draft' });
    expect(payload.paid_at).toBe(new Date(2026, 0, 2, 10, 30).toISOString());
    const g = JSON.parse(payload.gateway_ref as string);
    expect(Object.keys(g)).toEqual([
      'type', 'account', 'source_account', 'destination_account', 'debit_party', 'credit_party', 'jalali_date', 'note',
      'cheque_no', 'cheque_bank', 'cheque_owner', 'cheque_due', 'register_cheque', 'splits',
    ]);
    expect(g).toMatchObject({ type: 'receipt', account: 'pos', register_cheque: 0, splits: [{ method: 'pos', amount: '1000.005' }] });
  });

  it('sends "0" for an empty price', () => {
    expect(moneyPayload(emptyMoneyForm(), [emptySplit()]).price).toBe('0');
  });

  it.each([['', ''], ['not a time', ''], ['2026-03-04T05:06', new Date(2026, 2, 4, 5, 6).toISOString()]])('paid_at %j', (text, want) => {
    expect(paidAtUtc(text)).toBe(want);
  });
});

describe('the list', () => {
  const title = (uuid: string) => (uuid === 'party-1' ? 'شرکت ملت‌آرا' : '—');
  const rows = [
    pay('a', { code: 'REC-1', price: '100', method: 'cheque', oid: 'party-1', gateway_ref: ref({ type: 'receipt', cheque_bank: 'سپه' }) }),
    pay('b', { code: 'PAY-1', price: '40', method: 'cheque', gateway_ref: ref({ type: 'payment', cheque_bank: 'ملت' }) }),
    pay('c', { code: 'PAY-2', price: '7', method: 'cash', gateway_ref: ref({ type: 'payment', note: 'بانک ملت' }) }),
    pay('d', { code: 'REC-2', total: '3', method: 'cheque', gateway_ref: ref({ cheque_no: '55' }) }),
  ].map((record) => moneyRow(record, title));

  it.each<[MoneyTab, string, string[]]>([
    ['all', '', ['a', 'b', 'c', 'd']],
    ['receipt', '', ['a', 'd']],
    ['payment', '', ['b', 'c']],
    ['cheque', '', ['a', 'b', 'd']],
    ['cheque', 'ملت', ['a', 'b']],
    ['all', ' ملت ', ['a', 'b', 'c']],
    ['cheque', 'rec-', ['a', 'd']],
    ['payment', '55', []],
  ])('tab %s, search %j', (tab, search, want) => {
    expect(filterMoneyRows(rows, tab, search).map((row) => row.record.uuid)).toEqual(want);
  });

  it('counts the tabs and sums all rows, cheques and the shown rows', () => {
    const shown = filterMoneyRows(rows, 'cheque', 'ملت');
    expect(moneyFigures(rows, shown)).toEqual({
      count: 4,
      total: 150,
      cheques: 143,
      tabCount: 2,
      tabTotal: 140,
      tabs: { all: 4, receipt: 2, payment: 2, cheque: 3 },
    });
  });
});

describe('money list export', () => {
  it('writes the shown columns with empty cells for placeholders, the amount as a number and the paid day', () => {
    const cheque = pay('pay-1', {
      code: 'REC-202601021030', oid: 'party-1', price: '2500000.5', method: 'cheque', status: 'draft', paid_at: '2026-01-02T07:00:00.000Z',
      gateway_ref: ref({ type: 'receipt', account: 'mellat', jalali_date: '۱۴۰۴/۱۰/۱۲', cheque_no: '778899', cheque_bank: 'ملت', cheque_due: '۱۴۰۵/۰۱/۱۵', note: '=1+1' }),
    });
    const bare = pay('pay-2', { price: '-300' }, { title: '', updated_at: '2026-01-03T08:00:00Z' });
    const title = (uuid: string) => (uuid === 'party-1' ? 'علی' : '—');
    const table = moneyTable([moneyRow(cheque, title), moneyRow(bare, title)]);
    expect(table.headers).toHaveLength(14);
    expect(table.rows).toEqual([
      [1, 'REC-202601021030', '۱۴۰۴/۱۰/۱۲', '2026-01-02', 'علی', 'دریافت', 'چک', 'ملت / تکفروشی', 'ملت', '778899', '۱۴۰۵/۰۱/۱۵', 2500000.5, 'draft', '=1+1'],
      [2, '', expect.any(String), '2026-01-03', '', expect.any(String), 'نقد', '', '', '', '', -300, 'draft', ''],
    ]);
  });
});

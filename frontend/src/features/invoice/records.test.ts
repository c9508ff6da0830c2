import { describe, expect, it } from 'vitest';
import { emptyForm, emptyLine, type InvoiceForm, type InvoiceLine } from './model';
import { BAD_DATE, buildInvoiceBatch, issuedAtForSave, linePayload, utcTimestamp, type InvoiceDraft } from './records';

const form = (values: Partial<InvoiceForm> = {}): InvoiceForm => ({ ...emptyForm(), party_uuid: 'party-1', number: ' SAL-1 ', ...values });
const line = (values: Partial<InvoiceLine>): InvoiceLine => emptyLine({ uuid: `sell_rel-${values.title}`, ...values });
const draft = (values: Partial<InvoiceDraft>): InvoiceDraft => ({
  form: form(),
  lines: [],
  sides: [{ title: '', amount: '' }],
  loadedLineUuids: [],
  savedLinePayloads: {},
  ...values,
});

describe('the batch of a save', () => {
  it('holds the document, then its filled lines in grid order', () => {
    const records = buildInvoiceBatch(
      draft({
        lines: [
          line({ title: 'a', quantity: '2', amount: '500000' }),
          emptyLine(),
          line({ title: 'b', quantity: '1', amount: '1000000', discount: '10', discount_type: 'percent' }),
        ],
        form: form({ invoice_discount: '100000' }),
      }),
      'sell-doc',
      '2026-03-01T10:30',
    );
    expect(records.map((r) => [r.operation, r.entity_type, r.entity_uuid])).toEqual([
      ['upsert', 'sell', 'sell-doc'],
      ['upsert', 'sell_rel', 'sell_rel-a'],
      ['upsert', 'sell_rel', 'sell_rel-b'],
    ]);
    const doc = records[0]!.payload;
    expect(doc).toMatchObject({ pid: 'party-1', number: 'SAL-1', des: '100000', tax: '', total: '1800000', tprice: '1800000' });
    expect(doc.created_at).toBe(utcTimestamp('2026-03-01T10:30'));
    expect(doc.updated_at).toBe(doc.created_at);
    expect(JSON.parse(String(doc.r_id))).toEqual({
      document_type: 'sale',
      jalali_date: '',
      due_date: '',
      reference: '',
      payment_terms: 'credit',
      warehouse: 'shop',
      currency_code: 'IRR',
      fx_rate: '1',
      salesperson: '',
      invoice_discount_type: 'amount',
      tax_enabled: 0,
      tax_rate: '10',
      memo: '',
      sides: [{ title: '', amount: '' }],
    });
    expect(Object.keys(JSON.parse(String(doc.r_id)))[10]).toBe('tax_enabled');
    expect(records[2]!.payload).toEqual({
      s_id: 'sell-doc',
      p_id: '3',
      description: 'b\u001f10\u001fpercent\u001f',
      transfer: '1',
      u_id: 'عدد',
      forward: '1000000',
      m_status: 'pending',
    });
  });

  it('never takes the tax or total of the loaded document when the computed value is 0', () => {
    const records = buildInvoiceBatch(
      draft({ form: form({ tax: '5000', total: '99000', uuid: 'sell-old' }), lines: [line({ title: 'free', amount: '0' })] }),
      'sell-old',
      '',
    );
    expect(records[0]!.payload).toMatchObject({ tax: '', total: '0', tprice: '0' });
    expect(records[0]!.payload).not.toHaveProperty('created_at');
  });

  it('writes purchases with unit_cost, plain ASCII numbers and the item uuid', () => {
    const payload = linePayload('buy', 'buy-doc', line({ title: 'x', item_uuid: 'item-9', quantity: '۱٫۵', amount: '۱۲٬۰۰۰', unit: ' ' }), 0);
    expect(payload).toEqual({ s_id: 'buy-doc', p_id: 'item-9', description: 'x', transfer: '1.5', u_id: 'عدد', unit_cost: '12000' });
  });

  it('sends changed lines, skips unchanged loaded ones and deletes removed ones', () => {
    const kept = line({ title: 'kept', uuid: 'sell_rel-1' });
    const changed = line({ title: 'changed', uuid: 'sell_rel-2', quantity: '5' });
    const saved = {
      'sell_rel-1': JSON.stringify(linePayload('sell', 'sell-doc', kept, 0)),
      'sell_rel-2': JSON.stringify(linePayload('sell', 'sell-doc', { ...changed, quantity: '1' }, 1)),
      'sell_rel-3': '{}',
    };
    const records = buildInvoiceBatch(
      draft({
        form: form({ uuid: 'sell-doc' }),
        lines: [kept, changed, line({ title: 'new', uuid: 'sell_rel-4' })],
        loadedLineUuids: ['sell_rel-1', 'sell_rel-2', 'sell_rel-3'],
        savedLinePayloads: saved,
      }),
      'sell-doc',
      '',
    );
    expect(records.map((r) => `${r.operation} ${r.entity_uuid}`)).toEqual([
      'upsert sell-doc',
      'upsert sell_rel-2',
      'upsert sell_rel-4',
      'delete sell_rel-3',
    ]);
  });

  it('refuses a filled line without a fixed uuid', () => {
    expect(() => buildInvoiceBatch(draft({ lines: [emptyLine({ title: 'x' })] }), 'sell-doc', '')).toThrow();
  });
});

describe('the time of the invoice', () => {
  const now = new Date(2026, 2, 5, 17, 45, 12);
  it.each([
    { name: 'a new invoice takes the time of the save', form: { issued_at: '2026-03-05T09:00' }, typed: false, want: '2026-03-05T17:45' },
    { name: 'an edited invoice keeps its own time', form: { uuid: 'sell-1', issued_at: '2026-01-02T08:15' }, typed: false, want: '2026-01-02T08:15' },
    { name: 'a typed Persian date with Persian digits', form: { jalali_date: '۱۴۰۵/۰۱/۰۱' }, typed: true, want: '2026-03-21T17:45' },
    { name: 'a typed date keeps the edited time of day', form: { uuid: 's', issued_at: '2026-01-02T08:15', jalali_date: '1404-12-01' }, typed: true, want: '2026-02-20T08:15' },
    { name: 'a date filled in by the form is not read', form: { jalali_date: 'x' }, typed: false, want: '2026-03-05T17:45' },
  ])('$name', ({ form: values, typed, want }) => {
    expect(issuedAtForSave({ ...emptyForm(), ...values }, typed, now)).toEqual({ ok: true, value: want });
  });

  it.each(['1405/13/01', '1404/12/31', 'فردا', '05/01/01'])('%j is refused', (text) => {
    expect(issuedAtForSave({ ...emptyForm(), jalali_date: text }, true, now)).toEqual({ ok: false, error: BAD_DATE });
  });
});

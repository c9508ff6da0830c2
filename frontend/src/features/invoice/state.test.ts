import { describe, expect, it } from 'vitest';
import { buildItemIndex } from './items';
import { emptyLine } from './model';
import { buildInvoiceBatch } from './records';
import { documentUuidOf, initialInvoiceState, invoiceFeature, invoiceReducer, missingUuids, type InvoiceAction, type InvoiceState } from './state';
import { docLine, itemRecord } from './testdata';
import type { AccountingRecentRecord } from '../../lib/types';

const run = (state: InvoiceState, ...actions: InvoiceAction[]) => actions.reduce(invoiceReducer, state);
const titled = (state: InvoiceState, ...titles: string[]) => ({ ...state, lines: titles.map((title) => emptyLine({ title })) });
let counter = 0;
const make = (prefix: string) => `${prefix}-${++counter}`;

const saleDocument: AccountingRecentRecord = {
  entity_type: 'sell',
  uuid: 'sell-9',
  title: 'SAL-9',
  subtitle: '',
  details: { pid: 'party-1', total: '3000', des: '10', tax: '', r_id: '{"memo":"یادداشت","sides":[{"title":"حمل","amount":"50"}],"tax_enabled":1}' },
  updated_at: '2026-02-01T06:30:00Z',
};
const loadAction: InvoiceAction = {
  type: 'load',
  document: saleDocument,
  lines: [
    docLine('sell_rel', { uuid: 'l1', document_uuid: 'sell-9', title: 'a\u001f\u001famount\u001fnote', quantity: '2', amount: '1000', item_uuid: 'item-1' }),
    docLine('buy_rel', { uuid: 'lx', document_uuid: 'sell-9', title: 'wrong type' }),
    docLine('sell_rel', { uuid: 'l2', document_uuid: 'other', title: 'other document' }),
    docLine('sell_rel', { uuid: 'l3', document_uuid: 'sell-9', title: 'b', quantity: '', unit: '', amount: '' }),
  ],
  partyLabel: 'علی',
  issuedAt: '2026-02-01T10:00',
  dateOnly: '۱۴۰۴/۱۱/۱۲',
};

describe('loading for editing', () => {
  const state = run(initialInvoiceState(), { type: 'setTab', tab: 'list' }, loadAction);
  it('takes the document, its lines of the matching type and the metadata', () => {
    expect(state.form).toMatchObject({ uuid: 'sell-9', entity_type: 'sell', number: 'SAL-9', party_uuid: 'party-1', memo: 'یادداشت', tax_enabled: true, document_type: 'sale', jalali_date: '۱۴۰۴/۱۱/۱۲' });
    expect(state.tab).toBe('lines');
    expect(state.partySearch).toBe('علی');
    expect(state.sides).toEqual([{ title: 'حمل', amount: '50' }]);
    expect(state.loadedLineUuids).toEqual(['l1', 'l3']);
    expect(state.lines.map(({ uuid, title, note, quantity, unit, amount }) => ({ uuid, title, note, quantity, unit, amount }))).toEqual([
      { uuid: 'l1', title: 'a', note: 'note', quantity: '2', unit: 'عدد', amount: '1000' },
      { uuid: 'l3', title: 'b', note: '', quantity: '1', unit: 'عدد', amount: '' },
    ]);
  });

  it('reads metadata that is not JSON as defaults', () => {
    const broken = run(initialInvoiceState(), { ...loadAction, document: { ...saleDocument, details: { r_id: '{oops' } } } as InvoiceAction);
    expect(broken.form).toMatchObject({ memo: '', tax_enabled: false, payment_terms: 'credit', tax_rate: '10' });
    expect(broken.sides).toEqual([{ title: '', amount: '' }]);
  });

  it('removing a line saves the rest and deletes it; unchanged lines are not sent', () => {
    const edited = run(state, { type: 'removeLine', index: 0 });
    const records = buildInvoiceBatch(edited, documentUuidOf(edited), edited.form.issued_at);
    expect(records.map((r) => `${r.operation} ${r.entity_type} ${r.entity_uuid}`)).toEqual([
      'upsert sell sell-9',
      // Its position moved from 2 to 1, so its p_id changed.
      'upsert sell_rel l3',
      'delete sell_rel l1',
    ]);
  });

  it('switching the edited sale to a purchase starts a new document', () => {
    const switched = run(state, { type: 'setEntityType', entityType: 'buy' });
    expect(switched.form).toMatchObject({ uuid: '', entity_type: 'buy', document_type: 'buy' });
    expect(switched.loadedLineUuids).toEqual([]);
    expect(switched.lines.every((line) => line.uuid === '')).toBe(true);
    const fixed = run(switched, missingUuids(switched, make)!);
    const records = buildInvoiceBatch(fixed, documentUuidOf(fixed), '');
    expect(records.every((r) => r.operation === 'upsert')).toBe(true);
    expect(records[0]!.entity_uuid).toMatch(/^buy-/);
    expect(records.slice(1).every((r) => r.entity_type === 'buy_rel' && r.entity_uuid.startsWith('buy_rel-'))).toBe(true);
    expect(records.map((r) => r.entity_uuid)).not.toContain('sell-9');
  });
});

describe('uuids of a save attempt', () => {
  it('are made once and kept until a save succeeds', () => {
    const state = titled(initialInvoiceState(), 'a', '', 'b');
    const first = run(state, missingUuids(state, make)!);
    expect(first.draftUuid).toMatch(/^sell-/);
    expect(first.lines.map((line) => line.uuid === '')).toEqual([false, true, false]);
    expect(missingUuids(first, make)).toBeNull();
    const retried = run(first, { type: 'editLine', index: 1, field: 'search', value: 'c' });
    const again = run(retried, missingUuids(retried, make)!);
    expect(again.draftUuid).toBe(first.draftUuid);
    expect(again.lines[0]?.uuid).toBe(first.lines[0]?.uuid);
    expect(again.lines[1]?.uuid).toMatch(/^sell_rel-/);
    const saved = run(again, { type: 'saved', issuedAt: 'x', jalaliDate: 'd', number: 'SAL-2', salesperson: 'u' });
    expect(saved.draftUuid).toBe('');
    expect(saved.lines).toHaveLength(1);
    expect(saved.form).toMatchObject({ uuid: '', number: 'SAL-2', jalali_date: 'd', salesperson: 'u', entity_type: 'sell' });
  });

  it('an edited document keeps its own uuid', () => {
    const state = run(initialInvoiceState(), loadAction);
    const fixed = run(state, missingUuids(titled(state, 'n'), make)!);
    expect(documentUuidOf(fixed)).toBe('sell-9');
    expect(fixed.draftUuid).toBe('');
  });
});

describe('lines', () => {
  const index = buildItemIndex([itemRecord('item-1', 'Cable', { price: '900' }, 'USB')]);
  const item = index.sorted[0]!;
  it.each<{ name: string; start: string[]; current?: number; actions: InvoiceAction[]; titles: string[]; at: number }>([
    { name: 'add appends and moves to it', start: ['a'], actions: [{ type: 'addLine' }], titles: ['a', ''], at: 1 },
    { name: 'duplicate copies the item', start: ['a', 'b'], current: 0, actions: [{ type: 'duplicateLine', index: 0 }], titles: ['a', 'b', 'a'], at: 2 },
    { name: 'removing the only line leaves an empty one', start: ['a'], actions: [{ type: 'removeLine', index: 0 }], titles: [''], at: 0 },
    { name: 'removing the last line moves to the new last', start: ['a', 'b', 'c'], current: 2, actions: [{ type: 'removeLine', index: 2 }], titles: ['a', 'b'], at: 1 },
    { name: 'removing keeps the position', start: ['a', 'b', 'c'], current: 0, actions: [{ type: 'removeLine', index: 1 }], titles: ['a', 'c'], at: 1 },
    { name: 'typing copies the search text into the title', start: [''], actions: [{ type: 'editLine', index: 0, field: 'search', value: 'x' }], titles: ['x'], at: 0 },
  ])('$name', ({ start, current = 0, actions, titles, at }) => {
    const state = run({ ...titled(initialInvoiceState(), ...start), current }, ...actions);
    expect(state.lines.map((line) => line.title)).toEqual(titles);
    expect(state.current).toBe(at);
  });

  it('duplicating leaves out uuid, discount and note', () => {
    const state = { ...initialInvoiceState(), lines: [emptyLine({ uuid: 'u', title: 'a', discount: '5', note: 'n', amount: '7' })] };
    const copy = run(state, { type: 'duplicateLine', index: 0 }).lines[1];
    expect(copy).toMatchObject({ uuid: '', title: 'a', discount: '', note: '', amount: '7' });
  });

  it('choosing and resolving an item fill an empty rate only', () => {
    const state = { ...initialInvoiceState(), lines: [emptyLine({ title: 'cable', unit: '' }), emptyLine({ amount: '5' })] };
    const resolved = run(state, { type: 'resolveLine', index: 0, item }, { type: 'chooseItem', index: 1, item });
    expect(resolved.lines[0]).toMatchObject({ item_uuid: 'item-1', title: 'Cable', item_lookup: 'Cable - USB', unit: 'عدد', amount: '900' });
    expect(resolved.lines[1]).toMatchObject({ item_uuid: 'item-1', title: 'Cable', item_lookup: 'Cable', amount: '5' });
  });

  it('Alt+A asks for the new line search field each time', () => {
    const once = run(initialInvoiceState(), { type: 'addLine' });
    const twice = run(once, { type: 'addLine' });
    expect(once.focus).toMatchObject({ line: 1, field: 'search' });
    expect(twice.focus).toMatchObject({ line: 2, field: 'search' });
    expect(twice.focus!.seq).toBeGreaterThan(once.focus!.seq);
  });

  it('a quick item fills the first blank line or appends one', () => {
    const filled = run(titled(initialInvoiceState(), 'a', ''), { type: 'quickItemCreated', uuid: 'item-7', name: 'نو', price: '12' });
    expect(filled.lines.map((line) => [line.title, line.item_uuid, line.amount])).toEqual([['a', '', ''], ['نو', 'item-7', '12']]);
    const appended = run(titled(initialInvoiceState(), 'a'), { type: 'quickItemCreated', uuid: 'item-7', name: 'نو', price: '12' });
    expect(appended.lines).toHaveLength(2);
    expect(appended.quickItemOpen).toBe(false);
  });

  it('an invoice for a party from another screen is a new document for that party', () => {
    const edited = run(initialInvoiceState(), loadAction, { type: 'setTab', tab: 'list' });
    const next = run(edited, invoiceFeature.onIntent!({ type: 'invoice-for-party', partyUuid: 'party-7', label: 'Party Seven', entityType: 'buy' })!);
    expect(next.form).toMatchObject({ uuid: '', entity_type: 'buy', party_uuid: 'party-7' });
    expect(next.partySearch).toBe('Party Seven');
    expect(next.tab).toBe('lines');
    expect(invoiceFeature.onIntent!({ type: 'money-for-party', partyUuid: 'p', label: 'P', kind: 'receipt' })).toBeUndefined();
  });

  it('the kind toggle keeps to the entity type', () => {
    const sale = initialInvoiceState();
    expect(run(sale, { type: 'setKind', kind: 'proforma' }).form.document_type).toBe('proforma');
    expect(run(sale, { type: 'setKind', kind: 'prebuy' }).form.document_type).toBe('sale');
    const buy = run(sale, { type: 'setKind', kind: 'proforma' }, { type: 'setEntityType', entityType: 'buy' });
    expect(buy.form.document_type).toBe('buy');
    expect(run(buy, { type: 'setKind', kind: 'prebuy' }).form.document_type).toBe('prebuy');
  });

  it('typing the date marks it typed; a reset forgets the form', () => {
    const typed = run(initialInvoiceState(), { type: 'setHeader', field: 'jalali_date', value: '1405/01/01' }, { type: 'addLine' });
    expect(typed.dateTyped).toBe(true);
    expect(run(typed, { type: 'reset' })).toEqual({ ...initialInvoiceState(), lines: [expect.objectContaining({ title: '' })] });
  });
});

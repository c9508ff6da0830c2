import { describe, expect, it } from 'vitest';
import type { AccountingRecentRecord } from '../../lib/types';
import { codeForSave, emptyItemForm, filterItems, itemPayload, loadItem, type Activity } from './model';

function item(uuid: string, title: string, details: Record<string, string> = {}, subtitle = ''): AccountingRecentRecord {
  return { entity_type: 'items', uuid, title, subtitle, details, updated_at: '' };
}
const NOW = new Date(2025, 5, 1, 13, 7);

describe('item form', () => {
  it.each<[string, AccountingRecentRecord, object]>([
    ['prices from the price detail', item('i', 'a', { price: '100' }, 'C1'), { code: 'C1', retail_price: '100', wholesale_price: '100', price: '100' }],
    ['its own retail price', item('i', 'a', { price: '100', retail_price: '130' }), { retail_price: '130', wholesale_price: '100' }],
    ['purchase flags off only for "0"', item('i', 'a', { retail_purchase_enabled: '0', wholesale_purchase_enabled: '' }), { retail_purchase_enabled: false, wholesale_purchase_enabled: true }],
  ])('loads %s', (_, record, want) => {
    expect(loadItem(record)).toMatchObject(want);
  });

  it.each<[string, Partial<ReturnType<typeof emptyItemForm>>, string]>([
    ['wholesale first', { wholesale_price: '200', retail_price: '300', price: '1' }, '200'],
    ['only a retail price', { retail_price: '۳۰۰٬۰۰۰' }, '300000'],
    ['then the price', { price: '12.34567' }, '12.346'],
    ['else 0', {}, '0'],
  ])('price: %s', (_, fields, want) => {
    expect(itemPayload({ ...emptyItemForm(), name: 'x', ...fields }, undefined).price).toBe(want);
  });

  it('an edit keeps the stored details and the item’s own retail price', () => {
    const stored = item('item-1', 'کابل', { price: '100', retail_price: '130', code: 'CB', is_active: '1', unit: 'عدد' }, 'CB');
    const payload = itemPayload({ ...loadItem(stored), wholesale_price: '110' }, stored);
    expect(payload).toMatchObject({ price: '110', retail_price: '130', unit: 'عدد', is_active: '1', code: 'CB', name: 'کابل' });
    expect(itemPayload({ ...loadItem(stored), retail_price: '140' }, stored).retail_price).toBe('140');
  });

  it.each<[string, string, string]>([
    ['  blue  shirt xl ', '', 'BLUE-SHIRT-06011307'],
    ['کابل شارژ', '', 'ITEM-06011307'],
    ['x', ' OWN ', 'OWN'],
  ])('code for %j', (name, code, want) => {
    expect(codeForSave({ ...emptyItemForm(), name, code }, NOW, new Set())).toBe(want);
  });

  it('an automatic code taken in the same minute gets a suffix', () => {
    expect(codeForSave({ ...emptyItemForm(), name: 'pen' }, NOW, new Set(['PEN-06011307']))).toBe('PEN-06011307-2');
  });
});

describe('items list', () => {
  const list = [
    item('item-1', 'کابل', { is_active: '0' }, 'CB-1'),
    item('item-2', 'كابل نو', {}, 'CB-2'),
    item('item-3', 'قاب', { is_active: '1' }),
  ];
  it.each<[string, Activity, string[], object]>([
    ['', 'all', ['item-1', 'item-2', 'item-3'], { all: 3, active: 2, inactive: 1 }],
    ['', 'inactive', ['item-1'], { all: 3, active: 2, inactive: 1 }],
    ['', 'active', ['item-2', 'item-3'], { all: 3, active: 2, inactive: 1 }],
    ['کابل', 'active', ['item-2'], { all: 2, active: 1, inactive: 1 }],
    ['cb-1', 'all', ['item-1'], { all: 1, active: 0, inactive: 1 }],
  ])('search %j on %s', (search, tab, want, counts) => {
    const got = filterItems(list, search, tab);
    expect(got.shown.map((i) => i.uuid)).toEqual(want);
    expect(got.counts).toEqual(counts);
  });
});

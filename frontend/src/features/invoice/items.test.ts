import { describe, expect, it } from 'vitest';
import { buildItemIndex, lastRates, lineItem, resolveItem, searchItems } from './items';
import { docLine, itemRecord } from './testdata';

const index = buildItemIndex([
  itemRecord('item-2', 'قاب آیفون', { code: 'CASE-13', price: '150000' }, 'iPhone 13'),
  itemRecord('item-1', 'Cable USB', { code: 'CB1', price: '90000' }),
  itemRecord('item-3', 'گلس سامسونگ', { code: 'GL-A52', price: '70000' }, 'A52'),
  itemRecord('item-4', 'Cable USB', { code: 'CB2', price: '1' }),
]);

describe('item search', () => {
  it.each([
    ['', ['item-2', 'item-3', 'item-1', 'item-4']], // Persian collation puts Persian letters first
    ['  case  ', ['item-2']],
    ['iphone', ['item-2']],
    ['a52', ['item-3']],
    ['cable', ['item-1', 'item-4']],
    ['nothing', []],
  ])('%j finds %j', (query, want) => expect(searchItems(index, query).map((item) => item.uuid)).toEqual(want));

  it('stops at the limit', () => {
    const many = buildItemIndex(Array.from({ length: 200 }, (_, i) => itemRecord(`i${i}`, `کالا ${i}`)));
    expect(searchItems(many, '')).toHaveLength(80);
    expect(searchItems(many, 'کالا 1')).toHaveLength(80);
  });
});

describe('item resolution', () => {
  it.each([
    ['cable usb', 'item-1'],
    ['  CABLE USB ', 'item-1'],
    ['item-3', 'item-3'],
    ['قاب آیفون - iphone 13', 'item-2'],
    ['قاب آیفون', 'item-2'],
    ['قاب', null],
    ['', null],
  ])('%j resolves to %s', (text, want) => expect(resolveItem(index, text)?.uuid ?? null).toBe(want));

  it('finds a line item by uuid first, then by title', () => {
    expect(lineItem(index, { item_uuid: 'item-3', title: 'Cable USB' })?.uuid).toBe('item-3');
    expect(lineItem(index, { item_uuid: 'gone', title: 'Cable USB' })?.uuid).toBe('item-1');
    expect(lineItem(index, { item_uuid: '', title: '' })).toBeNull();
  });
});

describe('last sale and purchase rates', () => {
  const item = { uuid: 'item-1', title: 'Cable USB' };
  it.each([
    { name: 'none', lines: [], sale: '', purchase: '' },
    {
      name: 'the newest non-zero rate of each kind wins (lines come newest first)',
      lines: [
        docLine('sell_rel', { item_uuid: 'item-1', amount: '0' }),
        docLine('sell_rel', { item_uuid: 'other', amount: '999' }),
        docLine('sell_rel', { item_uuid: 'item-1', amount: '120' }),
        docLine('buy_rel', { item_uuid: 'item-1', amount: '60' }),
        docLine('sell_rel', { item_uuid: 'item-1', amount: '100' }),
        docLine('buy_rel', { item_uuid: 'item-1', amount: '50' }),
      ],
      sale: '120',
      purchase: '60',
    },
    {
      name: 'a line keyed by title counts',
      lines: [docLine('buy_rel', { title: 'Cable USB', amount: '55' }), docLine('sell_rel', { title: 'cable usb', amount: '1' })],
      sale: '',
      purchase: '55',
    },
  ])('$name', ({ lines, sale, purchase }) => expect(lastRates(lines, item)).toEqual({ sale, purchase }));
});

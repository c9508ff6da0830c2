import { describe, expect, it } from 'vitest';
import { latinFromPersianLayout, placeScannedLine, scanItem } from './barcode';
import { buildItemIndex } from './items';
import { emptyLine } from './model';
import { itemRecord } from './testdata';

const index = buildItemIndex([
  itemRecord('item-1', 'شارژر', { code: 'CH-200', price: '250000' }),
  itemRecord('item-2', 'کابل', { code: '6260012345678', price: '90000' }),
  itemRecord('item-3', 'هندزفری', { code: 'hf9', price: '50000' }),
]);

describe('reading the Persian layout back', () => {
  it.each([
    ['۶۲۶۰۰۱۲۳۴۵۶۷۸', '6260012345678'],
    ['٦٢٦', '626'],
    ['اب۹', 'hf9'],
    ['CH-200', 'CH-200'],
    ['ضصث', 'qwe'],
    ['€', null],
  ])('%j reads as %j', (typed, want) => expect(latinFromPersianLayout(typed)).toBe(want));
});

describe('scanning', () => {
  it.each([
    { typed: 'CH-200', uuid: 'item-1', text: 'CH-200' },
    { typed: ' کابل ', uuid: 'item-2', text: 'کابل' },
    { typed: '۶۲۶۰۰۱۲۳۴۵۶۷۸', uuid: 'item-2', text: '6260012345678' },
    { typed: 'اب۹', uuid: 'item-3', text: 'hf9' },
    { typed: 'ch-200', uuid: 'item-1', text: 'ch-200' },
    { typed: 'ZZ-1', uuid: null, text: 'ZZ-1' },
    { typed: 'ضضض۱', uuid: null, text: 'qqq1' },
  ])('$typed', ({ typed, uuid, text }) => {
    const scan = scanItem(index, typed);
    expect(scan?.item?.uuid ?? null).toBe(uuid);
    expect(scan?.text).toBe(text);
  });

  it('does nothing with empty text', () => expect(scanItem(index, '   ')).toBeNull());
});

describe('placing a scanned line', () => {
  const found = scanItem(index, 'CH-200')!;
  const unknown = scanItem(index, 'ZZ-1')!;
  it.each([
    { name: 'replaces the first blank line', titles: ['a', '', ''], scan: found, want: ['a', 'شارژر', ''], at: 1, rate: '250000' },
    { name: 'appends when every line is filled', titles: ['a'], scan: found, want: ['a', 'شارژر'], at: 1, rate: '250000' },
    { name: 'an unknown code titles the line', titles: [''], scan: unknown, want: ['ZZ-1'], at: 0, rate: '' },
  ])('$name', ({ titles, scan, want, at, rate }) => {
    const result = placeScannedLine(titles.map((title) => emptyLine({ title })), scan);
    expect(result.lines.map((line) => line.title)).toEqual(want);
    expect(result.index).toBe(at);
    expect(result.lines[at]?.amount).toBe(rate);
    expect(result.lines[at]?.item_lookup).toBe(want[at]);
    expect(result.lines[at]?.item_uuid).toBe(scan.item?.uuid ?? '');
  });
});

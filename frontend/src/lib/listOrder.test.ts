import { describe, expect, it } from 'vitest';
import { inOrder, itemOrder, keepOrder, partyOrder } from './listOrder';

const rec = (uuid: string, title: string, updated_at = '') => ({ uuid, title, updated_at });

describe('list orders', () => {
  it('sorts parties newest first, unreadable times as the epoch, ties by uuid', () => {
    const parties = [
      rec('p-b', '', '2025-01-01T10:00:00Z'),
      rec('p-c', '', 'not a time'),
      rec('p-a', '', '2025-01-01T13:30:00+03:30'),
      rec('p-d', '', '2025-03-01T00:00:00Z'),
      rec('p-0', '', ''),
    ];
    expect(Array.from(partyOrder(parties), (i) => parties[i]!.uuid)).toEqual(['p-d', 'p-a', 'p-b', 'p-0', 'p-c']);
  });

  it('sorts items by title in Persian collation (Latin after Persian), ties by uuid', () => {
    const items = [rec('i-3', 'کالا ۲'), rec('i-1', 'آب'), rec('i-2', 'بادام'), rec('i-0', 'بادام'), rec('i-4', 'Item')];
    expect(Array.from(itemOrder(items), (i) => items[i]!.uuid)).toEqual(['i-1', 'i-0', 'i-2', 'i-3', 'i-4']);
  });

  it('uses an order kept for the very list, and ignores one of another length', () => {
    const list = [rec('a', 'الف'), rec('b', 'ب'), rec('c', 'پ')];
    const computeFails = () => {
      throw new Error('sorted again');
    };
    keepOrder(list, Uint32Array.from([2, 0, 1]));
    expect(inOrder(list, computeFails).map((r) => r.uuid)).toEqual(['c', 'a', 'b']);
    const other = [...list];
    keepOrder(other, Uint32Array.from([1, 0]));
    expect(inOrder(other, itemOrder).map((r) => r.uuid)).toEqual(['a', 'b', 'c']);
  });
});

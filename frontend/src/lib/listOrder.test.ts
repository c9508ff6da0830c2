import { describe, expect, it, vi } from 'vitest';
import { compareText } from './search';
import { inOrder, itemOrder, keepOrder, partyOrder, rememberingItemOrder, rememberingOrder, rememberingPartyOrder } from './listOrder';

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

  // A small generator, so a failing case can be replayed from its seed.
  function random(seed: number) {
    let state = seed;
    return (n: number) => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state % n;
    };
  }
  const titles = ['آب', 'بادام', 'کالا', 'كالا', 'Item', 'item', 'پسته', 'چای', 'ژله', 'ی', 'ي'];
  const times = ['2025-01-01T10:00:00Z', '2025-01-01T13:30:00+03:30', '2025-02-01T00:00:00Z', '', 'bad', '2024-12-31T23:59:59Z'];

  it.each([1, 2, 3, 4, 5, 6])('keeps giving the full sort over a run of reloads with few changes (seed %i)', (seed) => {
    const pick = random(seed);
    let list = Array.from({ length: 300 }, (_, i) => rec(`u-${i}`, titles[pick(titles.length)]!, times[pick(times.length)]!));
    let next = 300;
    const parties = rememberingPartyOrder();
    const items = rememberingItemOrder();
    for (let reload = 0; reload < 12; reload += 1) {
      const uuids = (order: Uint32Array) => Array.from(order, (i) => list[i]!.uuid);
      expect(uuids(parties(list))).toEqual(uuids(partyOrder(list)));
      expect(uuids(items(list))).toEqual(uuids(itemOrder(list)));
      // The next answer: fresh records, a few changed, added or gone, and in another answer order.
      list = list.map((r) => ({ ...r }));
      for (let edit = pick(6); edit > 0; edit -= 1) {
        const at = pick(list.length);
        const kind = pick(4);
        if (kind === 0) list[at]!.title = titles[pick(titles.length)]!;
        else if (kind === 1) list[at]!.updated_at = times[pick(times.length)]!;
        else if (kind === 2) list.splice(at, 1);
        else list.splice(at, 0, rec(`u-${next++}`, titles[pick(titles.length)]!, times[pick(times.length)]!));
      }
      if (reload % 4 === 3) list.reverse();
      if (reload === 8) list = list.concat(Array.from({ length: 400 }, () => rec(`u-${next++}`, titles[pick(titles.length)]!, times[pick(times.length)]!)));
    }
  });

  it('sorts a reloaded list with one change without sorting it whole', () => {
    const sort = vi.fn(itemOrder);
    const order = rememberingOrder(sort, (r) => `${r.title}\u0000${r.uuid}`, (a, b) => compareText(a.title, b.title) || (a.uuid < b.uuid ? -1 : 1));
    const list = Array.from({ length: 50 }, (_, i) => rec(`u-${i}`, `کالا ${(i * 7) % 50}`));
    order(list);
    const reloaded = [...list.map((r) => ({ ...r })), rec('u-new', 'کالا 0')];
    const uuids = Array.from(order(reloaded), (i) => reloaded[i]!.uuid);
    expect(uuids).toEqual(Array.from(itemOrder(reloaded), (i) => reloaded[i]!.uuid));
    expect(sort).toHaveBeenCalledTimes(1);
  });
});

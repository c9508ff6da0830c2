// The sort orders of the parties and items lists. Sorting 50 000 titles
// with Persian collation takes the main thread a few hundred milliseconds,
// so the parsing worker sorts the lists of a big answer and hands the order
// over with it; the views use a handed-over order and sort here only when
// there is none (a small answer, or no worker).
import { timestampMs } from './dates';
import { compareText } from './search';

interface Listed {
  uuid: string;
  title: string;
  updated_at?: string;
}

function byUuid(a: Listed, b: Listed): number {
  return a.uuid < b.uuid ? -1 : a.uuid > b.uuid ? 1 : 0;
}

function indexes(length: number): Uint32Array {
  const order = new Uint32Array(length);
  for (let i = 0; i < length; i += 1) order[i] = i;
  return order;
}

/** Parties newest first (an unreadable time counts as the epoch), ties by uuid. */
export function partyOrder(parties: readonly Listed[]): Uint32Array {
  const at = parties.map((party) => timestampMs(party.updated_at));
  return indexes(parties.length).sort((a, b) => at[b]! - at[a]! || byUuid(parties[a]!, parties[b]!));
}

/** Items by title in Persian collation, ties by uuid. */
export function itemOrder(items: readonly Listed[]): Uint32Array {
  return indexes(items.length).sort((a, b) => compareText(items[a]!.title, items[b]!.title) || byUuid(items[a]!, items[b]!));
}

/** What an order depends on, per record: records with the same key sort alike. */
const partySortKey = (party: Listed) => `${party.updated_at ?? ''}\u0000${party.uuid}`;
const itemSortKey = (item: Listed) => `${item.title}\u0000${item.uuid}`;
const partyCompare = (a: Listed, b: Listed) => timestampMs(b.updated_at) - timestampMs(a.updated_at) || byUuid(a, b);
const itemCompare = (a: Listed, b: Listed) => compareText(a.title, b.title) || byUuid(a, b);

/** Beyond this many new or changed records a full sort is cheaper than inserting them one by one. */
const MAX_INSERTED = 256;

/**
 * An order that remembers the sort keys of the last list it sorted. A reload
 * after one save brings the same records with one changed or added, so the
 * records it knows keep their relative order and only the others are placed
 * (by binary search), instead of sorting 50 000 titles again. Gives the
 * order of `sort` for lists whose uuids are unique, as the stores' are.
 */
export function rememberingOrder(
  sort: (list: readonly Listed[]) => Uint32Array,
  sortKey: (record: Listed) => string,
  compare: (a: Listed, b: Listed) => number,
): (list: readonly Listed[]) => Uint32Array {
  let lastKeys: string[] | null = null;
  return (list) => {
    const keys = list.map(sortKey);
    const order = lastKeys ? reuseOrder(list, keys, lastKeys, compare) : null;
    const result = order ?? sort(list);
    lastKeys = Array.from(result, (at) => keys[at]!);
    return result;
  };
}

function reuseOrder(
  list: readonly Listed[],
  keys: readonly string[],
  lastKeys: readonly string[],
  compare: (a: Listed, b: Listed) => number,
): Uint32Array | null {
  // Positions of each key in the new list, ascending, so identical keys keep their order.
  const positions = new Map<string, number[]>();
  keys.forEach((key, at) => {
    const list = positions.get(key);
    if (list) list.push(at);
    else positions.set(key, [at]);
  });
  const kept: number[] = [];
  for (const key of lastKeys) {
    const waiting = positions.get(key);
    if (waiting && waiting.length > 0) kept.push(waiting.shift()!);
  }
  const added = list.length - kept.length;
  if (added > MAX_INSERTED) return null;
  if (added > 0) {
    const cmp = (a: number, b: number) => compare(list[a]!, list[b]!) || a - b;
    for (const waiting of positions.values()) {
      for (const at of waiting) {
        let low = 0;
        let high = kept.length;
        while (low < high) {
          const mid = (low + high) >>> 1;
          if (cmp(kept[mid]!, at) < 0) low = mid + 1;
          else high = mid;
        }
        kept.splice(low, 0, at);
      }
    }
  }
  return Uint32Array.from(kept);
}

/** The orders the parsing worker keeps between answers. */
export const rememberingPartyOrder = () => rememberingOrder(partyOrder, partySortKey, partyCompare);
export const rememberingItemOrder = () => rememberingOrder(itemOrder, itemSortKey, itemCompare);

const kept = new WeakMap<readonly unknown[], Uint32Array>();

/** Keeps an order computed elsewhere for this very list. */
export function keepOrder(list: readonly unknown[], order: Uint32Array): void {
  if (order.length === list.length) kept.set(list, order);
}

/** The list in the kept order, else in the order `compute` gives. */
export function inOrder<T extends Listed>(list: readonly T[], compute: (list: readonly T[]) => Uint32Array): T[] {
  const order = kept.get(list) ?? compute(list);
  return Array.from(order, (at) => list[at]!);
}

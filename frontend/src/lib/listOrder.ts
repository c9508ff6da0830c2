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

// Views over the loaded local data. Each is computed once per loaded answer
// (memoised on the answer's identity, which a 304 reload keeps) and only
// when a screen first asks for it, never per row or per render.
import { classifyMoneyRecord, moneyAmount, moneyRow, type MoneyRow } from './money';
import { parseAmount } from './numbers';
import { inOrder, itemOrder, partyOrder } from './listOrder';
import { searchKey } from './search';
import type { AccountingDocumentLine, AccountingRecentRecord, AccountingSnapshot } from './types';

export interface LocalViews {
  /** "sell" and "buy" records, in snapshot order (newest first). */
  readonly documents: readonly AccountingRecentRecord[];
  /** "pay" and "payments" records, in snapshot order. */
  readonly moneyRecords: readonly AccountingRecentRecord[];
  readonly parties: readonly AccountingRecentRecord[];
  readonly items: readonly AccountingRecentRecord[];
  readonly lines: readonly AccountingDocumentLine[];
  /** Parties newest first; items by title; ties by uuid. */
  readonly partiesSorted: readonly AccountingRecentRecord[];
  readonly itemsSorted: readonly AccountingRecentRecord[];
  readonly linesByDocument: ReadonlyMap<string, readonly AccountingDocumentLine[]>;
  /** Balance of each party seen from its side: positive means it owes. */
  readonly partyBalances: ReadonlyMap<string, number>;
  /** Bought minus sold quantity per item key (uuid, else title, else line uuid). */
  readonly itemStock: ReadonlyMap<string, number>;
  /** The newest line amount per item key, separately for sales and purchases. */
  readonly lastRates: { readonly sell: ReadonlyMap<string, string>; readonly buy: ReadonlyMap<string, string> };
  readonly partyByUuid: ReadonlyMap<string, AccountingRecentRecord>;
  readonly partyByUserId: ReadonlyMap<string, AccountingRecentRecord>;
  readonly itemByUuid: ReadonlyMap<string, AccountingRecentRecord>;
  readonly documentByUuid: ReadonlyMap<string, AccountingRecentRecord>;
  /** Folded search text of each party and item (title, uuid, ids, mobile or code). */
  readonly partySearchKeys: ReadonlyMap<AccountingRecentRecord, string>;
  readonly itemSearchKeys: ReadonlyMap<AccountingRecentRecord, string>;
  /** Every number and code in use, for automatic numbering. */
  readonly takenCodes: ReadonlySet<string>;
  readonly moneyRows: readonly MoneyRow[];
}

const EMPTY: AccountingSnapshot = {};

/** Lazily computed, cached fields: each getter runs once. */
function lazy<T extends object>(builders: { [K in keyof T]: () => T[K] }): T {
  const out = {} as T;
  for (const key of Object.keys(builders) as Array<keyof T>) {
    Object.defineProperty(out, key, {
      enumerable: true,
      get() {
        const value = builders[key]();
        Object.defineProperty(out, key, { value, enumerable: true });
        return value;
      },
      configurable: true,
    });
  }
  return out;
}

export function lineKey(line: AccountingDocumentLine): string {
  return line.item_uuid || line.title || line.uuid;
}

function buildViews(data: AccountingSnapshot): LocalViews {
  const recent = data.recent_documents ?? [];
  const views: LocalViews = lazy<LocalViews>({
    documents: () => recent.filter((r) => r.entity_type === 'sell' || r.entity_type === 'buy'),
    moneyRecords: () => recent.filter((r) => r.entity_type === 'pay' || r.entity_type === 'payments'),
    parties: () => data.recent_parties ?? [],
    items: () => data.recent_items ?? [],
    lines: () => data.document_lines ?? [],
    partiesSorted: () => inOrder(views.parties, partyOrder),
    itemsSorted: () => inOrder(views.items, itemOrder),
    linesByDocument: () => {
      const map = new Map<string, AccountingDocumentLine[]>();
      for (const line of views.lines) {
        const list = map.get(line.document_uuid);
        if (list) list.push(line);
        else map.set(line.document_uuid, [line]);
      }
      return map;
    },
    partyBalances: () => partyBalances(views.parties, views.documents, views.moneyRecords),
    itemStock: () => {
      const stock = new Map<string, number>();
      for (const line of views.lines) {
        const sign = line.entity_type === 'buy_rel' ? 1 : line.entity_type === 'sell_rel' ? -1 : 0;
        if (sign === 0) continue;
        const key = lineKey(line);
        stock.set(key, (stock.get(key) ?? 0) + sign * parseAmount(line.quantity));
      }
      return stock;
    },
    lastRates: () => {
      // Lines arrive newest first, so the first amount seen per item wins.
      const sell = new Map<string, string>();
      const buy = new Map<string, string>();
      for (const line of views.lines) {
        const target = line.entity_type === 'buy_rel' ? buy : line.entity_type === 'sell_rel' ? sell : null;
        const key = lineKey(line);
        if (target && line.amount !== '' && !target.has(key)) target.set(key, line.amount);
      }
      return { sell, buy };
    },
    partyByUuid: () => new Map(views.parties.map((p) => [p.uuid, p])),
    partyByUserId: () => {
      const map = new Map<string, AccountingRecentRecord>();
      for (const p of views.parties) {
        const id = p.details?.user_id ?? '';
        if (id !== '' && !map.has(id)) map.set(id, p);
      }
      return map;
    },
    itemByUuid: () => new Map(views.items.map((i) => [i.uuid, i])),
    documentByUuid: () => new Map(views.documents.map((d) => [d.uuid, d])),
    partySearchKeys: () =>
      new Map(
        views.parties.map((p) => [
          p,
          searchKey([p.title, p.uuid, p.details?.user_id ?? '', p.details?.mobile ?? ''].join(' ')),
        ]),
      ),
    itemSearchKeys: () =>
      new Map(views.items.map((i) => [i, searchKey([i.title, i.uuid, i.subtitle, i.details?.code ?? ''].join(' '))])),
    takenCodes: () => {
      const taken = new Set<string>();
      for (const r of recent) {
        if (r.title) taken.add(r.title);
        const code = r.details?.code;
        if (code) taken.add(code);
      }
      for (const i of views.items) {
        if (i.subtitle) taken.add(i.subtitle);
        if (i.details?.code) taken.add(i.details.code);
      }
      return taken;
    },
    moneyRows: () => views.moneyRecords.map((record) => moneyRow(record, (uuid) => partyTitle(views, uuid))),
  });
  return views;
}

/**
 * Balance from the party's side: a sale raises what the party owes, a
 * purchase from it lowers it, a receipt from it lowers it and a payment to
 * it raises it, all on top of its opening `balance` detail. A customer who
 * bought 1 000 000 and paid 1 000 000 owes 0.
 */
export function partyBalances(
  parties: readonly AccountingRecentRecord[],
  documents: readonly AccountingRecentRecord[],
  moneyRecords: readonly AccountingRecentRecord[],
): Map<string, number> {
  const sums = new Map<string, number>();
  const add = (uuid: string, amount: number) => sums.set(uuid, (sums.get(uuid) ?? 0) + amount);
  // Most parties have no opening balance; a missing entry reads as 0, which
  // spares a 50 000-party book as many map entries at every reload.
  for (const party of parties) {
    const opening = parseAmount(party.details?.balance);
    if (opening !== 0) add(party.uuid, opening);
  }
  for (const doc of documents) {
    const pid = doc.details?.pid ?? '';
    if (pid === '') continue;
    const total = parseAmount(doc.details?.total);
    add(pid, doc.entity_type === 'buy' ? -total : total);
  }
  for (const record of moneyRecords) {
    const oid = record.details?.oid ?? '';
    if (oid === '') continue;
    const kind = classifyMoneyRecord(record);
    if (kind === 'receipt') add(oid, -moneyAmount(record));
    else if (kind === 'payment') add(oid, moneyAmount(record));
  }
  return sums;
}

const viewCache = new WeakMap<AccountingSnapshot, LocalViews>();

/** The views of one loaded answer, built on first use and kept with it. */
export function localViews(data: AccountingSnapshot | null | undefined): LocalViews {
  const key = data ?? EMPTY;
  let views = viewCache.get(key);
  if (!views) {
    views = buildViews(key);
    viewCache.set(key, views);
  }
  return views;
}

export function partyBalance(views: LocalViews, uuid: string): number {
  return views.partyBalances.get(uuid) ?? 0;
}

export function itemStock(views: LocalViews, item: AccountingRecentRecord): number {
  return views.itemStock.get(item.uuid) ?? 0;
}

/** Title of the party with that uuid, "—" for none. */
export function partyTitle(views: LocalViews, uuid: string): string {
  if (uuid === '') return '—';
  return views.partyByUuid.get(uuid)?.title ?? '—';
}

/** Name for a party id that may be its uuid or its `user_id`; the id itself when unknown. */
export function partyName(views: LocalViews, id: string): string {
  if (id === '') return '—';
  return (views.partyByUuid.get(id) ?? views.partyByUserId.get(id))?.title ?? id;
}

/** Up to `limit` parties whose folded search text holds the folded query. */
export function searchParties(views: LocalViews, query: string, limit = 30): AccountingRecentRecord[] {
  return searchIn(views.parties, views.partySearchKeys, query, limit);
}

export function searchItems(views: LocalViews, query: string, limit = 30): AccountingRecentRecord[] {
  return searchIn(views.itemsSorted, views.itemSearchKeys, query, limit);
}

function searchIn(
  list: readonly AccountingRecentRecord[],
  keys: ReadonlyMap<AccountingRecentRecord, string>,
  query: string,
  limit: number,
): AccountingRecentRecord[] {
  const q = searchKey(query);
  if (q === '') return list.slice(0, limit);
  const out: AccountingRecentRecord[] = [];
  for (const record of list) {
    if ((keys.get(record) ?? '').includes(q)) {
      out.push(record);
      if (out.length >= limit) break;
    }
  }
  return out;
}

// Items as the invoice's pick list, resolution and cards see them. The
// index is built once per loaded snapshot; searching then only scans
// precomputed keys.
import { parseAmount as parseNumber } from '../../lib/numbers';
import type { AccountingDocumentLine, AccountingRecentRecord } from '../../lib/types';

export const ITEM_LIST_LIMIT = 80;

export interface ItemEntry {
  uuid: string;
  title: string;
  subtitle: string;
  code: string;
  price: string;
  retail_price: string;
  /** Title, " - " and subtitle, or the title alone. */
  label: string;
  /** Title, subtitle and code, lower-cased, for the pick list's search. */
  searchKey: string;
}

export interface ItemIndex {
  /** By title, Persian collation, then uuid. */
  sorted: ItemEntry[];
  byUuid: Map<string, ItemEntry>;
  byTitle: Map<string, ItemEntry>;
  byLowerKey: Map<string, ItemEntry>;
}

const collator = new Intl.Collator('fa');

export function itemEntry(record: AccountingRecentRecord): ItemEntry {
  const details = record.details ?? {};
  const title = record.title ?? '';
  const subtitle = record.subtitle ?? '';
  const code = details.code ?? '';
  return {
    uuid: record.uuid,
    title,
    subtitle,
    code,
    price: details.price ?? '',
    retail_price: details.retail_price ?? '',
    label: subtitle === '' ? title : `${title} - ${subtitle}`,
    searchKey: [title, subtitle, code].join(' ').toLowerCase(),
  };
}

/** `presorted` is the same records already in title order, when the caller has them. */
export function buildItemIndex(
  records: readonly AccountingRecentRecord[],
  presorted?: readonly AccountingRecentRecord[],
): ItemIndex {
  const entries = new Map<AccountingRecentRecord, ItemEntry>();
  const entryOf = (record: AccountingRecentRecord) => {
    let entry = entries.get(record);
    if (!entry) {
      entry = itemEntry(record);
      entries.set(record, entry);
    }
    return entry;
  };
  const sorted = (presorted ?? records).map(entryOf);
  if (!presorted) sorted.sort((a, b) => collator.compare(a.title, b.title) || (a.uuid < b.uuid ? -1 : a.uuid > b.uuid ? 1 : 0));
  const byUuid = new Map<string, ItemEntry>();
  const byTitle = new Map<string, ItemEntry>();
  const byLowerKey = new Map<string, ItemEntry>();
  // Resolution takes the first item in snapshot order, so later ones never
  // overwrite an earlier key.
  for (const record of records) {
    const entry = entryOf(record);
    if (!byUuid.has(entry.uuid)) byUuid.set(entry.uuid, entry);
    if (!byTitle.has(entry.title)) byTitle.set(entry.title, entry);
    for (const key of [entry.uuid, entry.title, entry.label]) {
      const lower = key.trim().toLowerCase();
      if (lower !== '' && !byLowerKey.has(lower)) byLowerKey.set(lower, entry);
    }
  }
  return { sorted, byUuid, byTitle, byLowerKey };
}

export function searchItems(index: ItemIndex, query: string, limit = ITEM_LIST_LIMIT): ItemEntry[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return index.sorted.slice(0, limit);
  const found: ItemEntry[] = [];
  for (const entry of index.sorted) {
    if (entry.searchKey.includes(needle)) {
      found.push(entry);
      if (found.length === limit) break;
    }
  }
  return found;
}

/** The item whose uuid, title or combined label equals the text, ignoring case. */
export function resolveItem(index: ItemIndex, text: string): ItemEntry | null {
  const key = text.trim().toLowerCase();
  if (key === '') return null;
  return index.byLowerKey.get(key) ?? null;
}

/** The item a line describes: by its item uuid, else by its title. */
export function lineItem(index: ItemIndex, line: { item_uuid: string; title: string }): ItemEntry | null {
  if (line.item_uuid !== '') {
    const byUuid = index.byUuid.get(line.item_uuid);
    if (byUuid) return byUuid;
  }
  if (line.title !== '') return index.byTitle.get(line.title) ?? null;
  return null;
}

export interface LastRates {
  sale: string;
  purchase: string;
}

/**
 * The last non-zero sale and purchase rates of an item. The snapshot lists
 * lines newest first, so the first rate met of each kind is the last one.
 */
export function lastRates(lines: readonly AccountingDocumentLine[], item: Pick<ItemEntry, 'uuid' | 'title'>): LastRates {
  const rates: LastRates = { sale: '', purchase: '' };
  for (const line of lines) {
    if (line.item_uuid !== item.uuid && line.title !== item.title) continue;
    if (parseNumber(line.amount) === 0) continue;
    if (line.entity_type === 'sell_rel' && rates.sale === '') rates.sale = line.amount;
    else if (line.entity_type === 'buy_rel' && rates.purchase === '') rates.purchase = line.amount;
    if (rates.sale !== '' && rates.purchase !== '') break;
  }
  return rates;
}

// The items screen's rules: the list filter with its activity tabs, loading
// an item into the form and the payload a save sends.
import { itemCode } from '../../lib/codes';
import { parseAmount } from '../../lib/numbers';
import { amountText } from '../../lib/amountText';
import { searchRecords, warmSearchIndex } from '../../lib/listSearch';
import type { CsvTable } from '../../lib/csv';
import type { AccountingRecentRecord } from '../../lib/types';

export interface ItemForm {
  uuid: string;
  name: string;
  code: string;
  retail_price: string;
  wholesale_price: string;
  price: string;
  cat_id: string;
  company: string;
  description: string;
  retail_purchase_enabled: boolean;
  wholesale_purchase_enabled: boolean;
}

export type ItemTextField = Exclude<keyof ItemForm, 'uuid' | 'retail_purchase_enabled' | 'wholesale_purchase_enabled'>;
export type Activity = 'all' | 'active' | 'inactive';

export function emptyItemForm(): ItemForm {
  return {
    uuid: '',
    name: '',
    code: '',
    retail_price: '',
    wholesale_price: '',
    price: '',
    cat_id: '',
    company: '',
    description: '',
    retail_purchase_enabled: true,
    wholesale_purchase_enabled: true,
  };
}

/**
 * An item as the form edits it. Its retail price is its own `retail_price`
 * when it has one; only an item without one starts from `price`.
 */
export function loadItem(item: AccountingRecentRecord): ItemForm {
  const d = item.details ?? {};
  const price = d.price ?? '';
  return {
    uuid: item.uuid,
    name: item.title,
    code: item.subtitle,
    retail_price: d.retail_price || price,
    wholesale_price: price,
    price,
    cat_id: d.cat_id ?? '',
    company: d.company ?? '',
    description: d.description ?? '',
    retail_purchase_enabled: d.retail_purchase_enabled !== '0',
    wholesale_purchase_enabled: d.wholesale_purchase_enabled !== '0',
  };
}

/**
 * The payload of a save. An edit sends back the stored details the form
 * does not show, since the store replaces a payload whole; an item that has
 * its own `retail_price` gets the form's retail price there.
 */
export function itemPayload(form: ItemForm, stored: AccountingRecentRecord | undefined): Record<string, unknown> {
  const kept: Record<string, unknown> = {};
  if (stored && form.uuid !== '') {
    for (const [key, value] of Object.entries(stored.details ?? {})) {
      if (value !== '') kept[key] = value;
    }
  }
  const price = amountText(form.wholesale_price) || amountText(form.retail_price) || amountText(form.price) || '0';
  const payload: Record<string, unknown> = {
    ...kept,
    name: form.name.trim(),
    code: form.code.trim(),
    cat_id: form.cat_id.trim(),
    company: form.company.trim(),
    description: form.description.trim(),
    price,
    retail_purchase_enabled: form.retail_purchase_enabled ? 1 : 0,
    wholesale_purchase_enabled: form.wholesale_purchase_enabled ? 1 : 0,
  };
  if ('retail_price' in kept) payload.retail_price = amountText(form.retail_price) || String(kept.retail_price);
  return payload;
}

/** The code a save uses: the typed one, else one made from the name. */
export function codeForSave(form: ItemForm, now: Date, taken: ReadonlySet<string>): string {
  return form.code.trim() || itemCode(form.name, now, taken);
}

export function isActiveItem(item: AccountingRecentRecord): boolean {
  return item.details?.is_active !== '0';
}

export interface ItemList {
  /** Items of the current tab. */
  shown: AccountingRecentRecord[];
  counts: Record<Activity, number>;
}

const itemKeyText = (i: AccountingRecentRecord) => [i.uuid, i.title, i.subtitle, i.details?.code ?? ''].join('\n');

/** Builds the search keys in idle moments ahead of the first keystroke; returns the cancel. */
export function warmItemKeys(items: readonly AccountingRecentRecord[]): () => void {
  return warmSearchIndex(items, itemKeyText);
}

/** Items matching the search, counted per tab and cut to the current one. */
export function filterItems(items: readonly AccountingRecentRecord[], search: string, tab: Activity): ItemList {
  const listed = searchRecords(items, itemKeyText, search);
  const shown: AccountingRecentRecord[] = [];
  let active = 0;
  for (const item of listed) {
    const on = isActiveItem(item);
    if (on) active += 1;
    if (tab === 'all' || (tab === 'active') === on) shown.push(item);
  }
  return { shown, counts: { all: listed.length, active, inactive: listed.length - active } };
}

/** The listed items as the table shows them, for a spreadsheet; the code below the title gets its own column. */
export function itemsTable(rows: readonly AccountingRecentRecord[], stock: (item: AccountingRecentRecord) => number): CsvTable {
  return {
    headers: ['#', 'کالا', 'کد', 'قیمت', 'موجودی'],
    rows: rows.map((item, index) => [index + 1, item.title, item.subtitle ?? '', parseAmount(item.details?.price), stock(item)]),
  };
}

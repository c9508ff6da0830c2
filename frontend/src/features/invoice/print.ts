// What a printed invoice shows, read from the saved document and its lines
// as the local data holds them (not from the form, which may hold unsaved
// edits).
import { formatDate } from '../../lib/dates';
import { parseAmount, persianDigits, roundTo } from '../../lib/numbers';
import type { AccountingDocumentLine, AccountingRecentRecord } from '../../lib/types';
import { partyTitle, type LocalViews } from '../../lib/views';
import { computeAmounts, lineTotal } from './amounts';
import type { Side } from './model';
import { loadLines, metaText, readMetadata } from './state';

/** The heading of the sheet; the interface knows no business name but the program's. */
export const PRINT_BUSINESS_NAME = 'حسابداری نیلوا';

const KIND_TITLES: Record<string, string> = {
  sale: 'فاکتور فروش',
  proforma: 'پیشفاکتور',
  buy: 'فاکتور خرید',
  prebuy: 'پیشخرید',
};

export interface PrintLine {
  item: string;
  quantity: number;
  unit: string;
  rate: number;
  discount: number;
  total: number;
  note: string;
}

export interface PrintedInvoice {
  businessName: string;
  kindTitle: string;
  number: string;
  partyLabel: string;
  party: string;
  partyMobile: string;
  date: string;
  lines: PrintLine[];
  subtotal: number;
  discount: number;
  sidesLabel: string;
  sides: number;
  tax: number;
  total: number;
}

/** The invoice's day as its screen shows it: the typed Jalali date, else the day it was saved. */
export function invoiceDate(document: AccountingRecentRecord): string {
  const jalali = metaText(readMetadata(document.details?.r_id), 'jalali_date');
  return jalali !== '' ? persianDigits(jalali) : formatDate(document.updated_at, { dateOnly: true });
}

function sidesOf(meta: Record<string, unknown>): Side[] {
  if (!Array.isArray(meta.sides)) return [];
  return meta.sides.map((side: { title?: unknown; amount?: unknown }) => ({
    title: String(side?.title ?? ''),
    amount: String(side?.amount ?? ''),
  }));
}

export function printedInvoice(
  document: AccountingRecentRecord,
  lines: readonly AccountingDocumentLine[],
  views: LocalViews,
): PrintedInvoice {
  const details = document.details ?? {};
  const buy = document.entity_type === 'buy';
  const meta = readMetadata(details.r_id);
  const saved = loadLines(document, [...lines], buy ? 'buy' : 'sell');
  const sides = sidesOf(meta);
  const amounts = computeAmounts(
    {
      invoice_discount: details.des ?? '',
      invoice_discount_type: metaText(meta, 'invoice_discount_type') === 'percent' ? 'percent' : 'amount',
      tax_enabled: false,
      tax_rate: '0',
    },
    saved,
    sides,
  );
  const tax = parseAmount(details.tax);
  const storedTotal = parseAmount(details.total);
  const pid = details.pid ?? '';
  return {
    businessName: PRINT_BUSINESS_NAME,
    kindTitle: KIND_TITLES[metaText(meta, 'document_type', buy ? 'buy' : 'sale')] ?? (buy ? 'فاکتور خرید' : 'فاکتور فروش'),
    number: document.title || '—',
    partyLabel: buy ? 'طرف حساب' : 'مشتری',
    party: partyTitle(views, pid),
    partyMobile: views.partyByUuid.get(pid)?.details?.mobile ?? '',
    date: invoiceDate(document),
    lines: saved.map((line) => ({
      item: line.title || '—',
      quantity: parseAmount(line.quantity),
      unit: line.unit,
      rate: parseAmount(line.amount),
      discount: Math.max(0, roundTo(parseAmount(line.quantity) * parseAmount(line.amount), 2) - lineTotal(line)),
      total: lineTotal(line),
      note: line.note,
    })),
    subtotal: amounts.subtotal,
    discount: amounts.invoiceDiscount,
    sidesLabel: buy ? 'هزینه جانبی' : 'درآمد جانبی',
    sides: amounts.sidesTotal,
    tax,
    // The stored total is what was agreed; it is recomputed only when missing.
    total: storedTotal !== 0 ? storedTotal : Math.max(0, amounts.grandTotal + tax),
  };
}

// The invoice list as a spreadsheet table: one row per line with its
// document's columns repeated, so the rows can be filtered and summed by
// document, party or item; a document without lines keeps one row.
import type { CsvCell, CsvTable } from '../../lib/csv';
import { isoDay } from '../../lib/dates';
import { parseAmount } from '../../lib/numbers';
import { partyTitle, type LocalViews } from '../../lib/views';
import { invoiceDate } from './print';
import { decodeLineTitle } from './title';

export const INVOICE_EXPORT_HEADERS = [
  '#', 'شماره', 'نوع', 'تاریخ', 'تاریخ میلادی', 'طرف حساب', 'جمع', 'کالا', 'تعداد', 'واحد', 'نرخ', 'مبلغ',
] as const;

export function invoicesTable(views: LocalViews): CsvTable {
  const rows: CsvCell[][] = [];
  views.documents.forEach((document, index) => {
    const head: CsvCell[] = [
      index + 1,
      document.title,
      document.entity_type === 'buy' ? 'خرید' : 'فروش',
      invoiceDate(document),
      isoDay(document.updated_at),
      partyTitle(views, document.details?.pid ?? ''),
      parseAmount(document.details?.total),
    ];
    const lines = views.linesByDocument.get(document.uuid) ?? [];
    if (lines.length === 0) rows.push([...head, '', '', '', '', '']);
    for (const line of lines) {
      const quantity = parseAmount(line.quantity || '0');
      const rate = parseAmount(line.amount);
      // As the list shows it: quantity × rate, before the line's discount.
      rows.push([...head, decodeLineTitle(line.title).title || '—', quantity, line.unit || 'عدد', rate, quantity * rate]);
    }
  });
  return { headers: INVOICE_EXPORT_HEADERS, rows };
}

import { describe, expect, it } from 'vitest';
import type { AccountingRecentRecord } from '../../lib/types';
import { localViews } from '../../lib/views';
import { INVOICE_EXPORT_HEADERS, invoicesTable } from './exportTable';
import { docLine } from './testdata';
import { encodeLineTitle } from './title';

function doc(entity_type: 'sell' | 'buy', uuid: string, title: string, details: Record<string, string>): AccountingRecentRecord {
  return { entity_type, uuid, title, subtitle: '', details, updated_at: '2026-09-14T07:00:00Z' };
}

describe('invoicesTable', () => {
  it('writes one row per line with the document repeated, and one row for a document without lines', () => {
    const party: AccountingRecentRecord = { entity_type: 'parties', uuid: 'p1', title: 'مریم', subtitle: '', details: {}, updated_at: '' };
    const views = localViews({
      recent_parties: [party],
      recent_documents: [
        doc('sell', 's1', 'SAL-1', { pid: 'p1', total: '1900000', r_id: JSON.stringify({ jalali_date: '1405/06/20' }) }),
        doc('buy', 'b1', 'BUY-1', { pid: 'gone', total: '' }),
      ],
      document_lines: [
        docLine('sell_rel', { document_uuid: 's1', title: 'گوشی', quantity: '2', amount: '500000' }),
        docLine('sell_rel', { document_uuid: 's1', title: encodeLineTitle({ title: 'قاب', discount: '10', discount_type: 'percent', note: '' }), quantity: '0.1', amount: '0.2', unit: '' }),
      ],
    });
    const table = invoicesTable(views);
    expect(table.headers).toEqual(INVOICE_EXPORT_HEADERS);
    expect(table.rows).toEqual([
      [1, 'SAL-1', 'فروش', '۱۴۰۵/۰۶/۲۰', '2026-09-14', 'مریم', 1900000, 'گوشی', 2, 'عدد', 500000, 1000000],
      [1, 'SAL-1', 'فروش', '۱۴۰۵/۰۶/۲۰', '2026-09-14', 'مریم', 1900000, 'قاب', 0.1, 'عدد', 0.2, 0.1 * 0.2],
      [2, 'BUY-1', 'خرید', '۱۴۰۵/۰۶/۲۳', '2026-09-14', '—', 0, '', '', '', '', ''],
    ]);
    for (const row of table.rows) expect(row).toHaveLength(INVOICE_EXPORT_HEADERS.length);
  });
});

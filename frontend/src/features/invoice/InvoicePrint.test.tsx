// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatAmount } from '../../lib/numbers';
import type { AccountingRecentRecord } from '../../lib/types';
import { localViews } from '../../lib/views';
import { InvoicePrint } from './InvoicePrint';
import { printedInvoice } from './print';
import { docLine } from './testdata';
import { encodeLineTitle } from './title';

const party: AccountingRecentRecord = {
  entity_type: 'parties', uuid: 'party-1', title: 'فروشگاه رضایی', subtitle: 'customer',
  details: { mobile: '09121234567' }, updated_at: '2026-01-01T00:00:00Z',
};

function sale(details: Record<string, string>): AccountingRecentRecord {
  return { entity_type: 'sell', uuid: 'sell-1', title: 'SAL-202609141030', subtitle: '', details: { pid: 'party-1', ...details }, updated_at: '2026-09-14T07:00:00Z' };
}

const lines = [
  docLine('sell_rel', { uuid: 'l1', document_uuid: 'sell-1', title: 'گوشی A12', quantity: '2', amount: '500000' }),
  docLine('sell_rel', {
    uuid: 'l2', document_uuid: 'sell-1', quantity: '1', amount: '1000000', unit: 'جعبه',
    title: encodeLineTitle({ title: 'قاب محافظ', discount: '10', discount_type: 'percent', note: 'رنگ مشکی' }),
  }),
  // A line of another document must not show.
  docLine('sell_rel', { uuid: 'l3', document_uuid: 'sell-2', title: 'کالای دیگر', quantity: '9', amount: '9' }),
];

function build(details: Record<string, string>) {
  const document = sale(details);
  const views = localViews({ recent_documents: [document], recent_parties: [party], document_lines: lines });
  return printedInvoice(document, views.linesByDocument.get('sell-1') ?? [], views);
}

const metadata = JSON.stringify({ document_type: 'sale', jalali_date: '1405/06/23', invoice_discount_type: 'amount', sides: [] });

describe('printedInvoice', () => {
  it('totals the saved lines with their discounts and keeps the stored tax and total', () => {
    const invoice = build({ des: '100000', tax: '180000', total: '1980000', r_id: metadata });
    expect(invoice.lines.map((l) => [l.item, l.quantity, l.rate, l.discount, l.total])).toEqual([
      ['گوشی A12', 2, 500000, 0, 1000000],
      ['قاب محافظ', 1, 1000000, 100000, 900000],
    ]);
    expect([invoice.subtotal, invoice.discount, invoice.tax, invoice.total]).toEqual([1900000, 100000, 180000, 1980000]);
    expect(invoice.date).toBe('۱۴۰۵/۰۶/۲۳');
  });

  it('falls back to the Jalali day of the saved time and the sale title without metadata', () => {
    const invoice = build({ total: '1900000', des: '10', r_id: 'not json' });
    expect(invoice.kindTitle).toBe('فاکتور فروش');
    expect(invoice.date).toBe('۱۴۰۵/۰۶/۲۳');
    // Without metadata the discount reads as an amount.
    expect(invoice.discount).toBe(10);
  });

  it('reads a percent invoice discount and the sides from the metadata', () => {
    const meta = JSON.stringify({ document_type: 'proforma', invoice_discount_type: 'percent', sides: [{ title: 'حمل', amount: '50000' }] });
    const invoice = build({ des: '10', total: '', r_id: meta });
    expect(invoice.kindTitle).toBe('پیشفاکتور');
    expect([invoice.discount, invoice.sides]).toEqual([190000, 50000]);
    // No stored total: computed from the lines, discount and sides.
    expect(invoice.total).toBe(1760000);
  });
});

describe('InvoicePrint', () => {
  afterEach(() => cleanup());

  it('shows the business, party, date, lines and totals in Persian digits', () => {
    render(<InvoicePrint invoice={build({ des: '100000', tax: '180000', total: '1980000', r_id: metadata })} onClose={() => {}} />);
    const sheet = screen.getByRole('article', { name: 'فاکتور فروش SAL-202609141030' });
    expect(within(sheet).getByRole('heading', { level: 1, name: 'حسابداری نیلوا' })).toBeTruthy();
    expect(within(sheet).getByText('فروشگاه رضایی')).toBeTruthy();
    expect(within(sheet).getByText('۱۴۰۵/۰۶/۲۳')).toBeTruthy();
    const rows = within(within(sheet).getByRole('table', { name: 'ردیفهای فاکتور' })).getAllByRole('row');
    expect(rows).toHaveLength(3);
    expect(rows[2]?.textContent).toContain('قاب محافظ');
    expect(rows[2]?.textContent).toContain('رنگ مشکی');
    expect(rows[2]?.textContent).toContain(formatAmount(900000));
    const totals = within(sheet).getByLabelText('جمع فاکتور');
    for (const [label, value] of [['جمع ردیفها', 1900000], ['تخفیف', 100000], ['مالیات', 180000], ['مبلغ قابل پرداخت', 1980000]] as const) {
      expect(within(totals).getByText(label).nextElementSibling?.textContent).toBe(formatAmount(value));
    }
    expect(formatAmount(1980000)).toMatch(/^[۰-۹٬]+$/);
  });

  it('leaves out discount, sides and tax when they are zero', () => {
    render(<InvoicePrint invoice={build({ total: '1900000' })} onClose={() => {}} />);
    const totals = screen.getByLabelText('جمع فاکتور');
    expect(within(totals).queryByText('تخفیف')).toBeNull();
    expect(within(totals).queryByText('مالیات')).toBeNull();
    expect(within(totals).queryByText('درآمد جانبی')).toBeNull();
  });

  it('prints on its button, hides the shell only while open, and closes', () => {
    const print = vi.fn();
    const onClose = vi.fn();
    const { unmount } = render(<InvoicePrint invoice={build({ total: '1900000' })} onClose={onClose} print={print} />);
    expect(document.body.classList.contains('printing-invoice')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'چاپ' }));
    expect(print).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'بستن' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    expect(document.body.classList.contains('printing-invoice')).toBe(false);
  });
});

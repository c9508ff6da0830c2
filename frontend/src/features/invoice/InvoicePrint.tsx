// The print sheet of a saved invoice. It is drawn outside the shell's root,
// so that the print style can hide the whole shell and leave only the sheet;
// on screen it shows as a preview above the shell with the print button.
import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { formatAmount, formatCount, persianDigits } from '../../lib/numbers';
import type { PrintedInvoice } from './print';
import './print.css';

interface InvoicePrintProps {
  invoice: PrintedInvoice;
  onClose: () => void;
  /** The page's print; the window's web view opens its print dialog for it. */
  print?: () => void;
}

export function InvoicePrint({ invoice, onClose, print = () => window.print() }: InvoicePrintProps) {
  useEffect(() => {
    // Only while the sheet is up does the print style hide the shell.
    document.body.classList.add('printing-invoice');
    return () => document.body.classList.remove('printing-invoice');
  }, []);
  return createPortal(
    <div className="print-preview" role="dialog" aria-modal="true" aria-label="پیش نمایش چاپ فاکتور">
      <div className="print-actions">
        <button type="button" className="primary" onClick={print}>چاپ</button>
        <button type="button" onClick={onClose}>بستن</button>
      </div>
      <InvoiceSheet invoice={invoice} />
    </div>,
    document.body,
  );
}

function InvoiceSheet({ invoice }: { invoice: PrintedInvoice }) {
  const withDiscount = invoice.lines.some((line) => line.discount !== 0);
  return (
    <article className="print-sheet" dir="rtl" aria-label={`${invoice.kindTitle} ${invoice.number}`}>
      <header className="print-head">
        <h1>{invoice.businessName}</h1>
        <h2>{invoice.kindTitle}</h2>
        <dl className="print-facts">
          <div><dt>شماره</dt><dd dir="ltr">{invoice.number}</dd></div>
          <div><dt>تاریخ</dt><dd>{invoice.date}</dd></div>
          <div><dt>{invoice.partyLabel}</dt><dd>{invoice.party}</dd></div>
          {invoice.partyMobile && <div><dt>موبایل</dt><dd dir="ltr">{persianDigits(invoice.partyMobile)}</dd></div>}
        </dl>
      </header>
      <table className="print-lines" aria-label="ردیفهای فاکتور">
        <thead>
          <tr>
            <th scope="col">#</th>
            <th scope="col">کالا / خدمات</th>
            <th scope="col">تعداد</th>
            <th scope="col">واحد</th>
            <th scope="col">نرخ</th>
            {withDiscount && <th scope="col">تخفیف</th>}
            <th scope="col">مبلغ</th>
          </tr>
        </thead>
        <tbody>
          {invoice.lines.map((line, index) => (
            <tr key={index}>
              <td className="num">{formatCount(index + 1)}</td>
              <td>
                <span>{line.item}</span>
                {line.note && <small className="print-note">{line.note}</small>}
              </td>
              <td className="num">{formatAmount(line.quantity)}</td>
              <td>{line.unit}</td>
              <td className="num">{formatAmount(line.rate)}</td>
              {withDiscount && <td className="num">{formatAmount(line.discount)}</td>}
              <td className="num">{formatAmount(line.total)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <dl className="print-totals" aria-label="جمع فاکتور">
        <div><dt>جمع ردیفها</dt><dd>{formatAmount(invoice.subtotal)}</dd></div>
        {invoice.discount !== 0 && <div><dt>تخفیف</dt><dd>{formatAmount(invoice.discount)}</dd></div>}
        {invoice.sides !== 0 && <div><dt>{invoice.sidesLabel}</dt><dd>{formatAmount(invoice.sides)}</dd></div>}
        {invoice.tax !== 0 && <div><dt>مالیات</dt><dd>{formatAmount(invoice.tax)}</dd></div>}
        <div className="print-grand"><dt>مبلغ قابل پرداخت</dt><dd>{formatAmount(invoice.total)}</dd></div>
      </dl>
    </article>
  );
}

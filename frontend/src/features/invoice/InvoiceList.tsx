// The list tab: every local sale and purchase with its lines nested below.
import { memo } from 'react';
import { formatAmount, parseAmount } from '../../lib/numbers';
import type { SyncStates } from '../../lib/syncState';
import type { AccountingRecentRecord } from '../../lib/types';
import { SYNC_COLUMN_HEADER, SyncBadge } from '../../ui/SyncBadge';
import { partyTitle, type LocalViews } from '../../lib/views';
import { decodeLineTitle } from './title';

interface InvoiceListProps {
  views: LocalViews;
  sync: SyncStates;
  onEdit: (document: AccountingRecentRecord) => void;
  onPrint: (document: AccountingRecentRecord) => void;
}

export const InvoiceList = memo(function InvoiceList({ views, sync, onEdit, onPrint }: InvoiceListProps) {
  if (views.documents.length === 0) return <p className="table-empty">هنوز سندی ثبت نشده.</p>;
  return (
    <table className="data-table invoice-list" aria-label="فهرست فاکتورها">
      <thead>
        <tr>
          <th scope="col">#</th>
          <th scope="col">شماره</th>
          <th scope="col">نوع</th>
          <th scope="col">طرف حساب</th>
          <th scope="col">جمع</th>
          <th scope="col">{SYNC_COLUMN_HEADER}</th>
          <th scope="col" aria-label="عملیات" />
        </tr>
      </thead>
      {views.documents.map((document, index) => {
        const lines = views.linesByDocument.get(document.uuid) ?? [];
        return (
          <tbody key={`${document.entity_type}:${document.uuid}`} className="invoice-list-document" aria-label={`فاکتور ${document.title}`}>
            <tr>
              <td className="num">{index + 1}</td>
              <td>{document.title}</td>
              <td>{document.entity_type === 'buy' ? 'خرید' : 'فروش'}</td>
              <td>{partyTitle(views, document.details?.pid ?? '')}</td>
              <td className="num">{formatAmount(document.details?.total)}</td>
              <td>
                <SyncBadge state={sync.document(document.uuid, lines)} />
              </td>
              <td className="row-actions">
                <button type="button" aria-label={`ویرایش ${document.title}`} onClick={() => onEdit(document)}>
                  ویرایش
                </button>
                <button type="button" aria-label={`چاپ ${document.title}`} onClick={() => onPrint(document)}>
                  چاپ
                </button>
              </td>
            </tr>
            <tr className="invoice-list-lines">
              <td />
              <td colSpan={6}>
                {lines.length === 0 ? (
                  <span className="table-empty">ردیفی ثبت نشده</span>
                ) : (
                  <table className="data-table nested" aria-label={`ردیفهای ${document.title}`}>
                    <thead>
                      <tr>
                        <th scope="col">کالا</th>
                        <th scope="col">تعداد</th>
                        <th scope="col">واحد</th>
                        <th scope="col">نرخ</th>
                        <th scope="col">مبلغ</th>
                      </tr>
                    </thead>
                    <tbody>
                      {lines.map((line) => (
                        <tr key={`${line.entity_type}:${line.uuid}`}>
                          <td>{decodeLineTitle(line.title).title || '—'}</td>
                          <td className="num">{formatAmount(line.quantity || '0')}</td>
                          <td>{line.unit || 'عدد'}</td>
                          <td className="num">{formatAmount(line.amount)}</td>
                          <td className="num">{formatAmount(parseAmount(line.quantity) * parseAmount(line.amount))}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                )}
              </td>
            </tr>
          </tbody>
        );
      })}
    </table>
  );
});

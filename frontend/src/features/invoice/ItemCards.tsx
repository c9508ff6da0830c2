// Cards about the current line's item: code, stock, prices and the last
// rates; three of them apply their rate to the line when clicked.
import { memo } from 'react';
import { formatAmount } from '../../lib/numbers';
import type { LocalViews } from '../../lib/views';
import { lastRates, type ItemEntry } from './items';

interface ItemCardsProps {
  item: ItemEntry | null;
  views: LocalViews;
  onApplyRate: (rate: string) => void;
}

export const ItemCards = memo(function ItemCards({ item, views, onApplyRate }: ItemCardsProps) {
  if (!item) {
    return <p className="item-cards-empty">یک کالا را انتخاب کنید تا موجودی و قیمتها نمایش داده شود.</p>;
  }
  const rates = lastRates(views.lines, item);
  const stock = views.itemStock.get(item.uuid) ?? 0;
  const apply = (rate: string) => () => onApplyRate(rate);
  return (
    <div className="item-cards" role="group" aria-label="کارتهای کالا">
      <div className="item-card">
        <span className="item-card-label">کالا</span>
        <strong>{item.title}</strong>
        <small>{item.code || 'بدون کد'}</small>
      </div>
      <div className="item-card">
        <span className="item-card-label">موجودی</span>
        <strong dir="ltr">{formatAmount(stock)}</strong>
        <small>انبار</small>
      </div>
      <button type="button" className="item-card" onClick={apply(item.price)}>
        <span className="item-card-label">عمده / خرید</span>
        <strong dir="ltr">{formatAmount(item.price)}</strong>
        <small>کلیک = اعمال نرخ</small>
      </button>
      <button type="button" className="item-card" onClick={apply(item.retail_price || item.price)}>
        <span className="item-card-label">تکفروشی</span>
        <strong dir="ltr">{formatAmount(item.retail_price || item.price)}</strong>
        <small>کلیک = اعمال نرخ</small>
      </button>
      <button type="button" className="item-card" onClick={apply(rates.sale || item.price)}>
        <span className="item-card-label">آخرین فروش</span>
        <strong dir="ltr">{rates.sale ? formatAmount(rates.sale) : '—'}</strong>
        <small>کلیک = اعمال نرخ</small>
      </button>
      <div className="item-card">
        <span className="item-card-label">آخرین خرید</span>
        <strong dir="ltr">{rates.purchase ? formatAmount(rates.purchase) : '—'}</strong>
        <small>مرجع</small>
      </div>
    </div>
  );
});

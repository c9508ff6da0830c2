// Screen body to come; navigation already sets its type and tab.
import { useFeature } from '../../lib/feature';
import { invoiceFeature, type InvoiceState } from './state';

const selectType = (s: InvoiceState) => s.entityType;

export function InvoiceScreen() {
  const [entityType] = useFeature(invoiceFeature, selectType);
  const title = entityType === 'buy' ? 'فاکتور خرید' : 'فاکتور فروش';
  return (
    <section className="screen-panel" aria-label={title} data-screen="sales">
      <h2 className="screen-title">{title}</h2>
    </section>
  );
}

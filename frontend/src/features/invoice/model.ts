// The on-screen invoice: the form, its lines and sides, as the screen edits
// them. Everything here is plain data so that the reducer and the record
// builder can be tested without a page.

export type EntityType = 'sell' | 'buy';
export type DiscountType = 'amount' | 'percent';
export type Tab = 'lines' | 'other' | 'memo' | 'list';
export type LineField = 'search' | 'note' | 'quantity' | 'rate' | 'unit';

export const DEFAULT_UNIT = 'عدد';

export interface InvoiceForm {
  uuid: string;
  entity_type: EntityType;
  document_type: string;
  party_uuid: string;
  issued_at: string;
  jalali_date: string;
  due_date: string;
  number: string;
  description: string;
  reference: string;
  payment_terms: string;
  warehouse: string;
  currency_code: string;
  fx_rate: string;
  salesperson: string;
  invoice_discount: string;
  invoice_discount_type: DiscountType;
  tax_enabled: boolean;
  tax_rate: string;
  tax: string;
  memo: string;
  total: string;
}

export interface InvoiceLine {
  /** Stable identity on screen; never saved. */
  key: string;
  uuid: string;
  item_uuid: string;
  item_lookup: string;
  title: string;
  quantity: string;
  unit: string;
  amount: string;
  discount: string;
  discount_type: DiscountType;
  note: string;
}

export interface Side {
  title: string;
  amount: string;
}

export function emptyForm(issuedAt = ''): InvoiceForm {
  return {
    uuid: '',
    entity_type: 'sell',
    document_type: 'sale',
    party_uuid: '',
    issued_at: issuedAt,
    jalali_date: '',
    due_date: '',
    number: '',
    description: '',
    reference: '',
    payment_terms: 'credit',
    warehouse: 'shop',
    currency_code: 'IRR',
    fx_rate: '1',
    salesperson: '',
    invoice_discount: '',
    invoice_discount_type: 'amount',
    tax_enabled: false,
    tax_rate: '10',
    tax: '',
    memo: '',
    total: '',
  };
}

let lineCounter = 0;
/** A screen-only key; unique within the page's life. */
export function nextLineKey(): string {
  lineCounter += 1;
  return `line-${lineCounter}`;
}

export function emptyLine(values: Partial<InvoiceLine> = {}): InvoiceLine {
  return {
    key: nextLineKey(),
    uuid: '',
    item_uuid: '',
    item_lookup: '',
    title: '',
    quantity: '1',
    unit: DEFAULT_UNIT,
    amount: '',
    discount: '',
    discount_type: 'amount',
    note: '',
    ...values,
  };
}

export function isFilled(line: Pick<InvoiceLine, 'title'>): boolean {
  return line.title.trim() !== '';
}

export function lineEntityType(type: EntityType): 'sell_rel' | 'buy_rel' {
  return type === 'buy' ? 'buy_rel' : 'sell_rel';
}

// The invoice's amounts. Only filled lines count, because only those are
// saved: a priced line without a title must not raise the stored total.
// Every amount is rounded to a fixed precision so that sums of fractions
// never carry binary noise into the saved text.
import { isFilled, type InvoiceForm, type InvoiceLine, type Side } from './model';
import { parseAmount as parseNumber, plainDecimal, roundTo } from '../../lib/numbers';

export const AMOUNT_DIGITS = 2;

const money = (value: number) => roundTo(value, AMOUNT_DIGITS);

type LineAmounts = Pick<InvoiceLine, 'title' | 'quantity' | 'amount' | 'discount' | 'discount_type'>;

export function lineTotal(line: Omit<LineAmounts, 'title'>): number {
  const gross = parseNumber(line.quantity) * parseNumber(line.amount);
  const discount = parseNumber(line.discount);
  const off = line.discount_type === 'percent' ? (gross * discount) / 100 : discount;
  return money(Math.max(0, gross - off));
}

export interface Amounts {
  filledCount: number;
  subtotal: number;
  invoiceDiscount: number;
  sidesTotal: number;
  tax: number;
  grandTotal: number;
}

type FormAmounts = Pick<InvoiceForm, 'invoice_discount' | 'invoice_discount_type' | 'tax_enabled' | 'tax_rate'>;

export function computeAmounts(form: FormAmounts, lines: readonly LineAmounts[], sides: readonly Side[]): Amounts {
  let subtotal = 0;
  let filledCount = 0;
  for (const line of lines) {
    if (!isFilled(line)) continue;
    filledCount += 1;
    subtotal += lineTotal(line);
  }
  subtotal = money(subtotal);
  const discountValue = parseNumber(form.invoice_discount);
  const invoiceDiscount = money(
    form.invoice_discount_type === 'percent' ? (subtotal * discountValue) / 100 : discountValue,
  );
  const sidesTotal = money(sides.reduce((sum, side) => sum + parseNumber(side.amount), 0));
  const base = Math.max(0, subtotal - invoiceDiscount + sidesTotal);
  const tax = form.tax_enabled ? money((base * parseNumber(form.tax_rate)) / 100) : 0;
  const grandTotal = money(Math.max(0, subtotal - invoiceDiscount + sidesTotal + tax));
  return { filledCount, subtotal, invoiceDiscount, sidesTotal, tax, grandTotal };
}

/** Saved amount text: plain decimal, never grouped or in exponent form. */
export function amountText(value: number): string {
  return plainDecimal(value, AMOUNT_DIGITS);
}

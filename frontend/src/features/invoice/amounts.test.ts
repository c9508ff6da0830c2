import { describe, expect, it } from 'vitest';
import { amountText, computeAmounts, lineTotal } from './amounts';
import { emptyForm, emptyLine, type InvoiceLine, type Side } from './model';

const line = (title: string, quantity: string, amount: string, discount = '', discount_type: InvoiceLine['discount_type'] = 'amount') =>
  emptyLine({ title, quantity, amount, discount, discount_type });
const side = (amount: string): Side => ({ title: 'حمل', amount });

describe('computeAmounts', () => {
  const cases: {
    name: string;
    lines: InvoiceLine[];
    sides?: Side[];
    form?: Partial<ReturnType<typeof emptyForm>>;
    subtotal: number;
    grand: number;
    tax?: number;
  }[] = [
    {
      name: 'two lines, one with a percent discount, and an invoice discount',
      lines: [line('الف', '2', '500000'), line('ب', '1', '1000000', '10', 'percent')],
      form: { invoice_discount: '100000' },
      subtotal: 1900000,
      grand: 1800000,
    },
    { name: 'a discount larger than the gross gives 0, not less', lines: [line('الف', '1', '100', '500')], subtotal: 0, grand: 0 },
    {
      name: 'a percent invoice discount of 100 leaves the sides',
      lines: [line('الف', '3', '1000')],
      sides: [side('50000')],
      form: { invoice_discount: '100', invoice_discount_type: 'percent' },
      subtotal: 3000,
      grand: 50000,
    },
    {
      name: 'a priced line without a title is not counted',
      lines: [line('', '5', '1000'), line('ب', '1', '200')],
      subtotal: 200,
      grand: 200,
    },
    {
      name: 'tax on the discounted sum with sides',
      lines: [line('الف', '1', '1000')],
      sides: [side('200')],
      form: { invoice_discount: '200', tax_enabled: true, tax_rate: '10' },
      subtotal: 1000,
      tax: 100,
      grand: 1100,
    },
    { name: 'fractions are rounded, not summed with noise', lines: [line('الف', '0.1', '1'), line('ب', '0.2', '1')], subtotal: 0.3, grand: 0.3 },
    { name: 'Persian digits and separators in quantity and rate', lines: [line('الف', '۲', '۱٬۲۵۰٫۵')], subtotal: 2501, grand: 2501 },
    { name: 'letters read as 0', lines: [line('الف', 'abc', '100')], subtotal: 0, grand: 0 },
  ];
  it.each(cases)('$name', ({ lines, sides = [], form = {}, subtotal, grand, tax = 0 }) => {
    const amounts = computeAmounts({ ...emptyForm(), ...form }, lines, sides);
    expect(amounts.subtotal).toBe(subtotal);
    expect(amounts.tax).toBe(tax);
    expect(amounts.grandTotal).toBe(grand);
  });

  it('counts the filled lines', () => {
    expect(computeAmounts(emptyForm(), [line('', '1', '1'), line('x', '1', '1'), line('  ', '1', '1')], []).filledCount).toBe(1);
  });
});

describe('lineTotal and amountText', () => {
  it.each([
    [line('x', '3', '0.1'), 0.3],
    [line('x', '1', '1000', '10', 'percent'), 900],
    [line('x', '1', '1000', '1,000'), 0],
    [line('x', '1.005', '1000'), 1005],
  ])('line total %#', (given, want) => expect(lineTotal(given)).toBe(want));

  it.each([
    [0.1 + 0.2, '0.3'],
    [1800000, '1800000'],
    [1e21, '1000000000000000000000'],
    [12.345, '12.35'],
    [0, '0'],
    [-0, '0'],
  ])('amountText(%s) is %s', (value, want) => expect(amountText(value)).toBe(want));

  it.each([2.5e22, 123456789012345680000, 1e300])('%s is written in plain digits that read back as the same number', (value) => {
    const text = amountText(value);
    expect(text).toMatch(/^\d+$/);
    expect(Number(text)).toBe(value);
  });
});

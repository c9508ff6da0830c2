import { describe, expect, it } from 'vitest';
import { d12, firstFree, invoiceNumber, itemCode, moneyCode } from './codes';

const NOW = new Date(2025, 5, 1, 13, 7, 45);

describe('automatic numbers', () => {
  it('writes the local minute as 12 digits', () => {
    expect(d12(NOW)).toBe('202506011307');
  });

  it.each<[string, string]>([
    [invoiceNumber('sell', NOW), 'SAL-202506011307'],
    [invoiceNumber('buy', NOW), 'BUY-202506011307'],
    [moneyCode('payment', NOW), 'PAY-202506011307'],
    [moneyCode('transfer', NOW), 'TRF-202506011307'],
    [moneyCode('receipt', NOW), 'REC-202506011307'],
    [moneyCode('anything', NOW), 'REC-202506011307'],
    [itemCode('  blue  shirt xl ', NOW), 'BLUE-SHIRT-06011307'],
    [itemCode('کالای تست', NOW), 'ITEM-06011307'],
    [itemCode('a_b-c!@#defghijklmn', NOW), 'A_B-CDEFGH-06011307'],
  ])('%s', (got, want) => {
    expect(got).toBe(want);
  });

  it('stays unique for two documents made in the same minute', () => {
    const taken = new Set<string>();
    const first = invoiceNumber('sell', NOW, taken);
    taken.add(first);
    const second = invoiceNumber('sell', NOW, taken);
    taken.add(second);
    expect(second).toBe('SAL-202506011307-2');
    expect(invoiceNumber('sell', NOW, taken)).toBe('SAL-202506011307-3');
    expect(firstFree('X', new Set(['X', 'X-2']))).toBe('X-3');
  });
});

import { describe, expect, it } from 'vitest';
import { formatAmount, formatByteSize, isNumberText, normalizeNumberText, parseAmount, plainDecimal, roundTo } from './numbers';

describe('parseAmount', () => {
  it.each<[unknown, number]>([
    ['1,250,000', 1250000],
    ['  42 ', 42],
    ['۱۲', 12],
    ['١٢', 12],
    ['۱٬۲۵۰٬۰۰۰', 1250000],
    ['۱۲٫۵', 12.5],
    ['−۳', -3],
    ['12.', 12],
    ['.5', 0.5],
    ['abc', 0],
    ['12abc', 0],
    ['1e3', 0],
    ['', 0],
    [null, 0],
    [undefined, 0],
    [7.25, 7.25],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('%j reads as %d', (input, want) => {
    expect(parseAmount(input)).toBe(want);
  });
});

describe('normalizeNumberText', () => {
  it.each([
    ['۰۱۲۳۴۵۶۷۸۹', '0123456789'],
    ['٠١٢٣٤٥٦٧٨٩', '0123456789'],
    ['\u200e−۱۲۳٬۴۵۶٫۷', '-123456.7'],
    ['1 000 000', '1000000'],
  ])('%s becomes %s', (input, want) => {
    expect(normalizeNumberText(input)).toBe(want);
  });

  it('tells number text from other text', () => {
    expect(isNumberText('۱۲٫۵')).toBe(true);
    expect(isNumberText('')).toBe(true);
    expect(isNumberText('۱۲x')).toBe(false);
  });
});

describe('formatAmount', () => {
  it.each<[unknown, string]>([
    ['1250000', '۱٬۲۵۰٬۰۰۰'],
    ['12.5', '۱۲٫۵'],
    ['0.12345', '۰٫۱۲۳'],
    ['', '۰'],
    ['x', '۰'],
  ])('%j shows as %s', (input, want) => {
    expect(formatAmount(input)).toBe(want);
  });
});

describe('roundTo and plainDecimal', () => {
  it.each<[number, number, number]>([
    [1.005, 2, 1.01],
    [2.5, 0, 3],
    [-2.5, 0, -3],
    [0.1 + 0.2, 2, 0.3],
    [Number.NaN, 2, 0],
  ])('roundTo(%d, %d) = %d', (value, digits, want) => {
    expect(roundTo(value, digits)).toBe(want);
  });

  it.each<[number, string]>([
    [1250000, '1250000'],
    [12.5, '12.5'],
    [0.1 + 0.2, '0.3'],
    [-3, '-3'],
    [-0.0001, '0'],
    [1e22, '10000000000000000000000'],
    [123456789.1234, '123456789.123'],
  ])('plainDecimal(%d) = %s', (value, want) => {
    expect(plainDecimal(value)).toBe(want);
  });
});

describe('formatByteSize', () => {
  it.each<[number, string]>([
    [0, '۰ بایت'],
    [-5, '۰ بایت'],
    [Number.NaN, '۰ بایت'],
    [1023, '۱٬۰۲۳ بایت'],
    [1024, '۱ کیلوبایت'],
    [1536, '۱٫۵ کیلوبایت'],
    [5 * 1024 * 1024 + 100 * 1024, '۵٫۱ مگابایت'],
    [3 * 1024 ** 4, '۳٬۰۷۲ گیگابایت'],
  ])('formatByteSize(%d) = %s', (bytes, want) => {
    expect(formatByteSize(bytes)).toBe(want);
  });
});

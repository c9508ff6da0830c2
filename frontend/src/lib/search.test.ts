import { describe, expect, it } from 'vitest';
import { compareText, matchesKey, searchKey } from './search';

describe('searchKey', () => {
  it.each([
    ['علي', 'علی'],
    ['كالا', 'کالا'],
    ['می\u200cروم', 'میروم'],
    ['  Ali   Reza ', 'ali reza'],
    ['۰۹۱۲', '0912'],
    ['٠٩١٢', '0912'],
  ])('%s folds to %s', (input, want) => {
    expect(searchKey(input)).toBe(want);
  });

  it.each<[string, string, boolean]>([
    ['شرکت علی', 'علي', true],
    ['کالای نمونه', 'كالاي', true],
    ['میروم', 'می\u200cروم', true],
    ['0912 555', '۰۹۱۲', true],
    ['شرکت آلفا', 'بتا', false],
    ['anything', '  ', true],
  ])('%s contains %s: %s', (text, query, want) => {
    expect(matchesKey(searchKey(text), query)).toBe(want);
  });
});

describe('compareText', () => {
  it('sorts by the Persian alphabet', () => {
    const words = ['ژاله', 'پرویز', 'بابک', 'گلی', 'کاوه', 'چنگیز', 'آرش'];
    expect([...words].sort(compareText)).toEqual(['آرش', 'بابک', 'پرویز', 'چنگیز', 'ژاله', 'کاوه', 'گلی']);
  });
});

import { describe, expect, it } from 'vitest';
import { decodeLineTitle, encodeLineTitle, type LineTitleParts } from './title';

const parts = (title: string, discount = '', discount_type: LineTitleParts['discount_type'] = 'amount', note = ''): LineTitleParts => ({
  title,
  discount,
  discount_type,
  note,
});

describe('line title encoding', () => {
  it.each([
    { given: parts('  کالا  '), encoded: 'کالا', back: parts('کالا') },
    { given: parts('کالا', '', 'amount', 'شرح'), encoded: 'کالا\u001f\u001famount\u001fشرح', back: parts('کالا', '', 'amount', 'شرح') },
    { given: parts('کالا', '10', 'percent'), encoded: 'کالا\u001f10\u001fpercent\u001f', back: parts('کالا', '10', 'percent') },
    { given: parts('کالا', '', 'percent'), encoded: 'کالا\u001f\u001fpercent\u001f', back: parts('کالا', '', 'percent') },
    { given: parts('a\u001fb', '', 'amount', 'n\u001fm'), encoded: 'a b\u001f\u001famount\u001fn m', back: parts('a b', '', 'amount', 'n m') },
  ])('$encoded round trips', ({ given, encoded, back }) => {
    expect(encodeLineTitle(given)).toBe(encoded);
    expect(decodeLineTitle(encodeLineTitle(given))).toEqual(back);
  });

  it('decodes missing parts as empty with the amount type', () => {
    expect(decodeLineTitle('فقط عنوان')).toEqual(parts('فقط عنوان'));
    expect(decodeLineTitle('x\u001f5')).toEqual(parts('x', '5'));
    expect(decodeLineTitle('')).toEqual(parts(''));
  });
});

import { describe, expect, it } from 'vitest';
import { emptyLine } from './model';
import { isSpreadsheetText, parsePastedRows, placePastedLines, splitCells } from './paste';

const pick = (text: string) =>
  parsePastedRows(text).lines.map(({ title, quantity, unit, amount, discount, discount_type }) => ({
    title,
    quantity,
    unit,
    amount,
    discount,
    discount_type,
  }));

describe('spreadsheet paste parsing', () => {
  it('splits quoted cells holding tabs, line breaks and quotes', () => {
    expect(splitCells('"a\tb"\t2\r\n"line\none"\t"say ""hi"""\n')).toEqual([
      ['a\tb', '2'],
      ['line\none', 'say "hi"'],
    ]);
  });

  it('drops rows without a title and fills the defaults', () => {
    expect(pick('قاب\t2\tجعبه\t1,500\t10%\n\t3\tعدد\t100\nگلس\t\t\t\t\n')).toEqual([
      { title: 'قاب', quantity: '2', unit: 'جعبه', amount: '1500', discount: '10', discount_type: 'percent' },
      { title: 'گلس', quantity: '1', unit: 'عدد', amount: '', discount: '', discount_type: 'amount' },
    ]);
  });

  it('reads Persian digits, separators and percent signs', () => {
    expect(pick('کابل\t۳\t\t۲٬۵۰۰\t۵٪')).toEqual([
      { title: 'کابل', quantity: '3', unit: 'عدد', amount: '2500', discount: '5', discount_type: 'percent' },
    ]);
  });

  it('keeps a first row whose first column is empty as an untitled row', () => {
    expect(pick('\t2\n"شارژر\nسریع"\t1')).toEqual([
      { title: 'شارژر سریع', quantity: '1', unit: 'عدد', amount: '', discount: '', discount_type: 'amount' },
    ]);
  });

  it.each([
    [100, 100, 0],
    [101, 100, 1],
    [250, 100, 150],
  ])('of %i rows uses %i and leaves %i out', (rows, used, leftOut) => {
    const text = Array.from({ length: rows }, (_, i) => `item ${i}\t1`).join('\n');
    const result = parsePastedRows(text);
    expect(result.lines).toHaveLength(used);
    expect(result.leftOut).toBe(leftOut);
  });

  it.each([
    ['a\tb', true],
    ['a\nb', true],
    ['a\r\n', true],
    ['12500', false],
  ])('%j is spreadsheet text: %s', (text, want) => expect(isSpreadsheetText(text)).toBe(want));
});

describe('placing pasted lines', () => {
  const titles = (lines: { title: string }[]) => lines.map((line) => line.title);
  const grid = (...names: string[]) => names.map((title) => emptyLine({ title }));
  const pasted = grid('p1', 'p2');

  it.each([
    { name: 'fills the one empty line of a new grid', lines: grid(''), current: 0, want: ['p1', 'p2'], at: 1 },
    { name: 'inserts below a filled current line', lines: grid('a', 'b'), current: 0, want: ['a', 'p1', 'p2', 'b'], at: 2 },
    { name: 'fills blank lines from the current one', lines: grid('a', '', '', 'b'), current: 1, want: ['a', 'p1', 'p2', 'b'], at: 2 },
    { name: 'fills one blank and inserts the rest', lines: grid('a', '', 'b'), current: 1, want: ['a', 'p1', 'p2', 'b'], at: 2 },
    { name: 'an index past the end counts as the last line', lines: grid('a'), current: 9, want: ['a', 'p1', 'p2'], at: 2 },
  ])('$name', ({ lines, current, want, at }) => {
    const result = placePastedLines(lines, current, pasted);
    expect(titles(result.lines)).toEqual(want);
    expect(result.current).toBe(at);
  });
});

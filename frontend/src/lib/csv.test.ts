import { describe, expect, it } from 'vitest';
import { BYTE_ORDER_MARK, csvField, toCsv, type CsvCell } from './csv';

describe('csvField', () => {
  it.each<[string, CsvCell, string]>([
    ['plain Persian text', 'علی رضایی', 'علی رضایی'],
    ['text with a comma is quoted', 'تهران، خیابان ۱, پلاک ۲', '"تهران، خیابان ۱, پلاک ۲"'],
    ['quotes are doubled inside quotes', 'کالای "ویژه"', '"کالای ""ویژه"""'],
    ['a line break keeps the field whole', 'خط یک\nخط دو', '"خط یک\nخط دو"'],
    ['a CRLF inside a note', 'a\r\nb', '"a\r\nb"'],
    ['formula with =', '=SUM(A1:A9)', "'=SUM(A1:A9)"],
    ['formula with +', '+98912', "'+98912"],
    ['formula with -', '-2+3', "'-2+3"],
    ['formula with @', '@cmd', "'@cmd"],
    ['leading tab', '\tx', "'\tx"],
    ['leading carriage return is guarded and quoted', '\rx', '"\'\rx"'],
    ['guarded text that needs quotes', '=HYPERLINK("http://x","y")', '"\'=HYPERLINK(""http://x"",""y"")"'],
    ['an equals sign inside is harmless', 'a=b', 'a=b'],
    ['empty text', '', ''],
    ['a negative number stays a number', -1250, '-1250'],
    ['binary fractions are written as the screen rounds them', 0.1 + 0.2, '0.3'],
    ['a large amount never takes an exponent', 1e21, '1000000000000000000000'],
    ['a small fraction never takes an exponent', 1e-7, '0'],
    ['three decimals at most', 12.34567, '12.346'],
    ['zero', 0, '0'],
    ['not a number is left empty', Number.NaN, ''],
  ])('%s', (_, cell, want) => {
    expect(csvField(cell)).toBe(want);
  });
});

describe('toCsv', () => {
  it('starts with the byte order mark and ends every line with CRLF', () => {
    const text = toCsv({ headers: ['#', 'نام', 'مانده'], rows: [[1, 'علی', 2500000], [2, 'مریم, رضایی', -300.5]] });
    expect(text).toBe(`${BYTE_ORDER_MARK}#,نام,مانده\r\n1,علی,2500000\r\n2,"مریم, رضایی",-300.5\r\n`);
  });

  it('writes only the header line for an empty list', () => {
    expect(toCsv({ headers: ['کالا', 'قیمت'], rows: [] })).toBe(`${BYTE_ORDER_MARK}کالا,قیمت\r\n`);
  });

  it('keeps the record count when fields hold line breaks', () => {
    const text = toCsv({ headers: ['یادداشت'], rows: [['یک\nدو'], ['سه']] });
    // A line break inside quotes is no record boundary: two records after the header.
    const records = text.slice(1).split('\r\n').filter((line) => line !== '');
    expect(records).toEqual(['یادداشت', '"یک\nدو"', 'سه']);
  });
});

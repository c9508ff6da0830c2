// CSV text of a list for spreadsheet programs. Written by hand: a library's
// formula guard sees only text, so a negative amount turned into text first
// would be guarded too, while here numbers and texts stay distinct cells.
import { plainDecimal } from './numbers';

/** A number is written as a plain decimal; a text is guarded and quoted. */
export type CsvCell = string | number;

export interface CsvTable {
  headers: readonly string[];
  rows: readonly (readonly CsvCell[])[];
}

/** Spreadsheet programs take UTF-8 only with this mark; without it Persian text reads as Latin-1. */
export const BYTE_ORDER_MARK = '\uFEFF';

// A text starting with one of these is read by a spreadsheet as a formula
// (tab and carriage return too, by some), and the list holds text from
// outside: party names, notes and codes from the server and the shop.
const FORMULA_START = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\r\n]/;

/** A number as plain decimal text: Latin digits, no grouping, never an exponent. */
export function csvNumber(value: number): string {
  return Number.isFinite(value) ? plainDecimal(value, 3) : '';
}

/** A text that a spreadsheet would run as a formula gets a leading apostrophe. */
export function guardFormula(text: string): string {
  return FORMULA_START.test(text) ? `'${text}` : text;
}

/** One field as RFC 4180 writes it: quoted when it holds a quote, comma or line break. */
export function csvField(cell: CsvCell): string {
  const text = typeof cell === 'number' ? csvNumber(cell) : guardFormula(cell);
  return NEEDS_QUOTES.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** The whole file: byte order mark, header line, one line per row, CRLF after each line. */
export function toCsv(table: CsvTable): string {
  const lines = [table.headers, ...table.rows].map((row) => row.map(csvField).join(','));
  return BYTE_ORDER_MARK + lines.map((line) => `${line}\r\n`).join('');
}

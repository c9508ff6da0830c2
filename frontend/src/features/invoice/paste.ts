// Rows copied from a spreadsheet: tab-separated cells, one row per line,
// and cells holding a tab, a line break or a quote wrapped in quotes with
// inner quotes doubled. Columns: item, quantity, unit, rate, discount.
import { DEFAULT_UNIT, emptyLine, isFilled, type InvoiceLine } from './model';
import { normalizeNumberText } from '../../lib/numbers';

export const PASTE_ROW_LIMIT = 100;

/** Splits clipboard text into rows of cells, honouring quoted cells. */
export function splitCells(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let i = 0;
  let atCellStart = true;
  while (i < text.length) {
    const ch = text[i];
    if (atCellStart && ch === '"') {
      const close = readQuoted(text, i + 1);
      cell = close.value;
      i = close.next;
      atCellStart = false;
      continue;
    }
    atCellStart = false;
    if (ch === '\t') {
      row.push(cell);
      cell = '';
      atCellStart = true;
    } else if (ch === '\n' || ch === '\r') {
      row.push(cell);
      rows.push(row);
      row = [];
      cell = '';
      atCellStart = true;
      if (ch === '\r' && text[i + 1] === '\n') i += 1;
    } else {
      cell += ch;
    }
    i += 1;
  }
  if (cell !== '' || row.length > 0) {
    row.push(cell);
    rows.push(row);
  }
  return rows;
}

function readQuoted(text: string, start: number): { value: string; next: number } {
  let value = '';
  let i = start;
  while (i < text.length) {
    if (text[i] === '"') {
      if (text[i + 1] === '"') {
        value += '"';
        i += 2;
        continue;
      }
      return { value, next: i + 1 };
    }
    value += text[i];
    i += 1;
  }
  // An unclosed quote keeps the rest as the cell's text.
  return { value, next: i };
}

/** Number cells may be typed with Persian digits and grouping commas. */
function numberCell(text: string): string {
  return normalizeNumberText(text).replace(/\u066a/g, '%');
}

export interface PastedRows {
  lines: InvoiceLine[];
  /** Rows beyond the limit that were left out. */
  leftOut: number;
}

export function parsePastedRows(text: string): PastedRows {
  const rows = splitCells(text).filter((cells) => cells.some((cell) => cell.trim() !== ''));
  const used = rows.slice(0, PASTE_ROW_LIMIT);
  const lines: InvoiceLine[] = [];
  for (const [item = '', quantity = '', unit = '', rate = '', discount = ''] of used) {
    // A line title is one line of text; a cell's inner line breaks become blanks.
    const title = item.replace(/\s*[\r\n]+\s*/g, ' ').trim();
    if (title === '') continue;
    const discountText = numberCell(discount);
    const percent = discountText.endsWith('%') || discountText.startsWith('%');
    lines.push(
      emptyLine({
        title,
        item_lookup: title,
        quantity: numberCell(quantity) || '1',
        unit: unit.trim() || DEFAULT_UNIT,
        amount: numberCell(rate).replace(/%/g, ''),
        discount: discountText.replace(/%/g, ''),
        discount_type: percent ? 'percent' : 'amount',
      }),
    );
  }
  return { lines, leftOut: rows.length - used.length };
}

/** Clipboard text the grid takes over: anything with a tab or a line break. */
export function isSpreadsheetText(text: string): boolean {
  return /[\t\r\n]/.test(text);
}

/**
 * Puts pasted lines into the grid without losing typed ones: from a blank
 * current line they fill that line and the blank lines right after it, the
 * rest are inserted there; after a filled current line they are inserted
 * below it. Returns the new lines and the index of the last pasted line.
 */
export function placePastedLines(
  lines: readonly InvoiceLine[],
  current: number,
  pasted: readonly InvoiceLine[],
): { lines: InvoiceLine[]; current: number } {
  if (pasted.length === 0) return { lines: [...lines], current };
  const at = Math.min(Math.max(0, current), lines.length - 1);
  const target = lines[at];
  if (!target) return { lines: [...pasted], current: pasted.length - 1 };
  if (isFilled(target)) {
    const out = [...lines.slice(0, at + 1), ...pasted, ...lines.slice(at + 1)];
    return { lines: out, current: at + pasted.length };
  }
  let end = at;
  while (end - at < pasted.length) {
    const line = lines[end];
    if (!line || isFilled(line)) break;
    end += 1;
  }
  const out = [...lines.slice(0, at), ...pasted, ...lines.slice(Math.max(end, at + 1))];
  return { lines: out, current: at + pasted.length - 1 };
}

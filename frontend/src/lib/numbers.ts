// Amounts travel as plain decimal text. People type them on Persian and
// Arabic keyboards, so every reading goes through one normaliser that turns
// their digits and separators into ASCII before parsing.

const PERSIAN_ZERO = 0x06f0;
const ARABIC_ZERO = 0x0660;

/**
 * ASCII form of typed number text: Persian and Arabic-Indic digits become
 * 0-9, the Arabic decimal separator "٫" a dot, the Unicode minus a hyphen;
 * grouping separators (",", "٬", "،"), blanks and direction marks go.
 */
export function normalizeNumberText(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (code >= PERSIAN_ZERO && code <= PERSIAN_ZERO + 9) out += String(code - PERSIAN_ZERO);
    else if (code >= ARABIC_ZERO && code <= ARABIC_ZERO + 9) out += String(code - ARABIC_ZERO);
    else if (ch === '٫') out += '.';
    else if (ch === '−' || ch === '–') out += '-';
    else if (ch === ',' || ch === '٬' || ch === '،' || /[\s\u200e\u200f\u061c]/u.test(ch)) continue;
    else out += ch;
  }
  return out;
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;

/** Reads a value as a number; empty, absent and unreadable values read as 0. */
export function parseAmount(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (value === null || value === undefined) return 0;
  const text = normalizeNumberText(String(value));
  if (!DECIMAL.test(text)) return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

/** True when the text, after normalising, is a number (or empty). */
export function isNumberText(value: string): boolean {
  const text = normalizeNumberText(value);
  return text === '' || DECIMAL.test(text);
}

const amountFormat = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 3 });
const countFormat = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 0 });

/** fa-IR text of a value: Persian digits and separators, at most three decimals. */
export function formatAmount(value: unknown): string {
  return amountFormat.format(parseAmount(value));
}

/** The text with its ASCII digits written as Persian digits ("1405/06/23" → "۱۴۰۵/۰۶/۲۳"). */
export function persianDigits(text: string): string {
  return text.replace(/[0-9]/g, (digit) => String.fromCodePoint(PERSIAN_ZERO + Number(digit)));
}

/** fa-IR text of a whole count. */
export function formatCount(value: number): string {
  return countFormat.format(value);
}

/**
 * Rounds half away from zero to `digits` decimals. The scaled value is
 * nudged by its own magnitude's epsilon, so 1.005 rounds to 1.01 as written.
 */
export function roundTo(value: number, digits = 0): number {
  if (!Number.isFinite(value)) return 0;
  const scale = 10 ** digits;
  const scaled = Math.abs(value) * scale;
  // Past 2^52 a double holds no fraction to round.
  if (scaled >= 2 ** 52) return value;
  const rounded = Math.round(scaled * (1 + Number.EPSILON)) / scale;
  return value < 0 ? -rounded : rounded;
}

/**
 * Plain decimal text for storage: no exponent, no grouping, at most
 * `digits` decimals and no trailing zeros ("1250000", "12.5", "-3").
 */
export function plainDecimal(value: number, digits = 3): string {
  const rounded = roundTo(value, digits);
  if (rounded === 0) return '0';
  if (Math.abs(rounded) >= 1e21) return BigInt(Math.round(rounded)).toString();
  const text = rounded.toFixed(digits);
  return digits > 0 ? text.replace(/\.?0+$/, '') : text;
}

const sizeFormat = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 1 });
const SIZE_UNITS = ['بایت', 'کیلوبایت', 'مگابایت', 'گیگابایت'] as const;

/** fa-IR text of a file size in 1024 steps: "۵۱۲ بایت", "۱٫۵ کیلوبایت". */
export function formatByteSize(bytes: number): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${(unit === 0 ? countFormat : sizeFormat).format(value)} ${SIZE_UNITS[unit]}`;
}

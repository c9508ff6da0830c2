// Stand-ins for shared number helpers until the interface foundation's
// `lib/numbers` is merged; every invoice module imports them from here only.

const persianZero = 0x06f0;
const arabicZero = 0x0660;

/** Persian and Arabic digits and separators become ASCII digits, "." and ",". */
export function toAsciiDigits(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (code >= persianZero && code <= persianZero + 9) out += String(code - persianZero);
    else if (code >= arabicZero && code <= arabicZero + 9) out += String(code - arabicZero);
    else if (ch === '\u066b') out += '.';
    else if (ch === '\u066c' || ch === '\u060c') out += ',';
    else out += ch;
  }
  return out;
}

/** Reads typed or stored number text; anything unreadable is 0. */
export function parseNumber(value: unknown): number {
  const text = toAsciiDigits(String(value ?? '')).replace(/,/g, '').trim();
  if (text === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

const plainFormats = new Map<number, Intl.NumberFormat>();
function plainFormat(digits: number): Intl.NumberFormat {
  let format = plainFormats.get(digits);
  if (!format) {
    // Rounds on the shortest decimal form of the number, so 1.005 gives 1.01.
    format = new Intl.NumberFormat('en-US', { useGrouping: false, maximumFractionDigits: digits });
    plainFormats.set(digits, format);
  }
  return format;
}

/** Plain decimal text without grouping or exponent, at most `digits` fraction digits. */
export function plainDecimal(value: number, digits = 6): string {
  if (!Number.isFinite(value)) return '0';
  const text = plainFormat(digits).format(value);
  return text === '-0' ? '0' : text;
}

export function roundTo(value: number, digits: number): number {
  return Number(plainDecimal(value, digits));
}

const faNumber = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 3 });
export function formatNumber(value: unknown): string {
  return faNumber.format(parseNumber(value));
}

const pad = (n: number) => String(n).padStart(2, '0');

/** Local date-time text: year-month-day, "T", hour:minute, local zone, no seconds. */
export function localDateTimeText(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** A stored timestamp as local date-time text; empty or unparsable gives `now`. */
export function localDateTimeOf(value: string, now: Date): string {
  const time = value ? Date.parse(value) : NaN;
  return localDateTimeText(Number.isNaN(time) ? now : new Date(time));
}

const faDate = new Intl.DateTimeFormat('fa-IR-u-ca-persian', { year: 'numeric', month: '2-digit', day: '2-digit' });
const faDateTime = new Intl.DateTimeFormat('fa-IR-u-ca-persian', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
});

export function formatDate(value: string, dateOnly = false): string {
  if (!value) return 'ثبت نشده';
  const time = Date.parse(value);
  if (Number.isNaN(time)) return value;
  return (dateOnly ? faDate : faDateTime).format(new Date(time));
}

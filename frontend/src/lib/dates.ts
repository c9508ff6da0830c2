// Dates are shown in the Persian (solar) calendar with Persian digits, using
// the web view's Intl data. Texts are built from formatToParts, because the
// separators Intl puts between the parts differ between ICU versions.

/**
 * Reads the timestamp forms the runtime stores, and nothing else:
 *   2025-06-01T10:00:00Z, 2025-06-01T13:30:00.123+03:30   (RFC 3339)
 *   2025-06-01 10:00:00                                    (SQL store, UTC)
 *   2025-06-01T13:30                                       (local date-time text)
 *   2025-06-01                                             (a local day)
 * Returns null for any other text, so "12" or "Tuesday" never becomes a date.
 */
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;
const SQL_UTC = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;
const LOCAL_MINUTE = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;
const LOCAL_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

function validParts(y: number, mo: number, d: number, h = 0, mi = 0, s = 0): boolean {
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return false;
  return d <= new Date(Date.UTC(y, mo, 0)).getUTCDate();
}

const parsedCache = new Map<string, Date | null>();

export function parseStoredTimestamp(value: unknown): Date | null {
  if (typeof value !== 'string' || value === '') return null;
  const cached = parsedCache.get(value);
  if (cached !== undefined) return cached;
  const result = parseUncached(value.trim());
  if (parsedCache.size > 50_000) parsedCache.clear();
  parsedCache.set(value, result);
  return result;
}

function parseUncached(text: string): Date | null {
  let m = RFC3339.exec(text);
  if (m) {
    const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
    if (!validParts(y, mo, d, h, mi, s)) return null;
    const date = new Date(text.replace(/z$/, 'Z').replace('t', 'T'));
    return Number.isNaN(date.getTime()) ? null : date;
  }
  m = SQL_UTC.exec(text);
  if (m) {
    const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
    return validParts(y, mo, d, h, mi, s) ? new Date(Date.UTC(y, mo - 1, d, h, mi, s)) : null;
  }
  m = LOCAL_MINUTE.exec(text);
  if (m) {
    const [y, mo, d, h, mi] = m.slice(1, 6).map(Number) as [number, number, number, number, number];
    return validParts(y, mo, d, h, mi) ? new Date(y, mo - 1, d, h, mi) : null;
  }
  m = LOCAL_DAY.exec(text);
  if (m) {
    const [y, mo, d] = m.slice(1, 4).map(Number) as [number, number, number];
    return validParts(y, mo, d) ? new Date(y, mo - 1, d) : null;
  }
  return null;
}

/** Milliseconds of a stored time, or 0 (the epoch) when it does not read. */
export function timestampMs(value: unknown): number {
  return parseStoredTimestamp(value)?.getTime() ?? 0;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "2025-06-01": the local calendar day of a moment. */
export function localDayKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** "2025-06-01T13:30": local Gregorian date-time without seconds or zone. */
export function localDateTimeText(date: Date): string {
  return `${localDayKey(date)}T${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** The same form from a stored timestamp; the current time when it does not read. */
export function localDateTimeFromStored(value: unknown, now: () => Date = () => new Date()): string {
  return localDateTimeText(parseStoredTimestamp(value) ?? now());
}

/** A moment with its local calendar day moved by `days` (time of day kept). */
export function addLocalDays(date: Date, days: number): Date {
  const moved = new Date(date.getTime());
  moved.setDate(moved.getDate() + days);
  return moved;
}

const jalaliDateTime = new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-arabext', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});
const jalaliDay = new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-arabext', { day: 'numeric' });
const clockFormat = new Intl.DateTimeFormat('fa-IR-u-nu-arabext', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

function partsOf(format: Intl.DateTimeFormat, date: Date): Record<string, string> {
  const out: Record<string, string> = {};
  for (const part of format.formatToParts(date)) out[part.type] = part.value;
  return out;
}

/** "۱۴۰۴/۰۳/۱۱" for a moment, in the Persian calendar. */
export function jalaliDateText(date: Date): string {
  const p = partsOf(jalaliDateTime, date);
  return `${p.year ?? ''}/${p.month ?? ''}/${p.day ?? ''}`;
}

/** "۱۴۰۴/۰۳/۱۱ ۱۳:۳۰" for a moment, in the Persian calendar. */
export function jalaliDateTimeText(date: Date): string {
  const p = partsOf(jalaliDateTime, date);
  return `${p.year ?? ''}/${p.month ?? ''}/${p.day ?? ''} ${p.hour ?? ''}:${p.minute ?? ''}`;
}

/** The Persian-calendar day of the month of a moment ("۱۱"). */
export function jalaliDayOfMonth(date: Date): string {
  return partsOf(jalaliDay, date).day ?? '';
}

export const NO_DATE = 'ثبت نشده';

/** A stored time for display: "ثبت نشده" when empty, unchanged when it does not read. */
export function formatDate(value: unknown, options: { dateOnly?: boolean } = {}): string {
  if (value === null || value === undefined || value === '') return NO_DATE;
  const date = parseStoredTimestamp(value);
  if (!date) return String(value);
  return options.dateOnly ? jalaliDateText(date) : jalaliDateTimeText(date);
}

/** Two-digit local hour and minute in Persian digits, for the side menu clock. */
export function clockText(date: Date): string {
  const p = partsOf(clockFormat, date);
  return `${p.hour ?? ''}:${p.minute ?? ''}`;
}

/** "2025-06-01": the local day of a stored time for a spreadsheet's date column, empty when it does not read. */
export function isoDay(value: unknown): string {
  const date = parseStoredTimestamp(value);
  return date ? localDayKey(date) : '';
}

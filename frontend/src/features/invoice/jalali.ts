// The invoice date as the user types it, in the Persian calendar.
import { isValidJalaaliDate, toGregorian } from 'jalaali-js';
import { normalizeNumberText } from '../../lib/numbers';

export interface GregorianDay {
  year: number;
  month: number;
  day: number;
}

/** Reads "1405/06/23" (Persian digits, "/" or "-"); null when it is no real day. */
export function parseJalaliDate(text: string): GregorianDay | null {
  const match = /^(\d{4})\s*[/\-.]\s*(\d{1,2})\s*[/\-.]\s*(\d{1,2})$/.exec(normalizeNumberText(text));
  if (!match) return null;
  const [jy, jm, jd] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (!isValidJalaaliDate(jy, jm, jd)) return null;
  const { gy, gm, gd } = toGregorian(jy, jm, jd);
  return { year: gy, month: gm, day: gd };
}

// Persian text is typed with Persian or Arabic keyboard layouts, so the same
// word may arrive as "علي" or "علی", "كالا" or "کالا", with or without the
// zero-width non-joiner. Search compares folded keys; lists sort by Persian
// collation.
import { normalizeNumberText } from './numbers';

const FOLD: Record<string, string> = {
  'ي': 'ی',
  'ى': 'ی',
  'ئ': 'ی',
  'ك': 'ک',
  'ة': 'ه',
  'ۀ': 'ه',
  'أ': 'ا',
  'إ': 'ا',
  'آ': 'ا',
};
const DIGITS = /[\u06f0-\u06f9\u0660-\u0669]/g;
// Joiners, direction marks, the tatweel and the short-vowel marks.
const INVISIBLE = /[\u200c-\u200f\u061c\u0640]|\p{Mn}/gu;

/** The folded form a search compares: letter forms unified, ZWNJ and marks gone, lower case. */
export function searchKey(text: string): string {
  let out = '';
  for (const ch of text.replace(INVISIBLE, '')) out += FOLD[ch] ?? ch;
  return out
    .replace(DIGITS, (d) => normalizeNumberText(d))
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .trim();
}

/** True when the folded query occurs in the folded key (an empty query matches). */
export function matchesKey(key: string, query: string): boolean {
  const q = searchKey(query);
  return q === '' || key.includes(q);
}

const collator = new Intl.Collator('fa', { sensitivity: 'base', numeric: true });

/** Persian collation of two texts. */
export function compareText(a: string, b: string): number {
  return collator.compare(a, b);
}

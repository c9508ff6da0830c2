// Barcode entry. A scanner sends key presses, so on the Persian keyboard
// layout a code arrives as Persian letters and digits; reading each key
// back to the Latin character on the same key recovers the code.
import { emptyLine, isFilled, type InvoiceLine } from './model';
import { normalizeNumberText } from '../../lib/numbers';
import type { ItemEntry, ItemIndex } from './items';

// The standard Persian layout, key by key (unshifted, then shifted letters).
const persianKeys: Record<string, string> = {
  'ض': 'q', 'ص': 'w', 'ث': 'e', 'ق': 'r', 'ف': 't', 'غ': 'y', 'ع': 'u', 'ه': 'i', 'خ': 'o', 'ح': 'p',
  'ج': '[', 'چ': ']', 'ش': 'a', 'س': 's', 'ی': 'd', 'ب': 'f', 'ل': 'g', 'ا': 'h', 'ت': 'j', 'ن': 'k',
  'م': 'l', 'ک': ';', 'گ': "'", 'ظ': 'z', 'ط': 'x', 'ز': 'c', 'ر': 'v', 'ذ': 'b', 'د': 'n', 'پ': 'm',
  'و': ',', '\u200c': 'B', 'ؤ': 'A', 'ئ': 'S', 'ي': 'D', 'إ': 'F', 'أ': 'G', 'آ': 'H', 'ة': 'J',
  'ك': 'Z', 'ژ': 'C', 'ء': 'M', '،': 'T', '؛': 'Y', '؟': '?', '×': '-', 'ـ': '_',
};

/** The Latin reading of text typed on the Persian layout, or null when a character has none. */
export function latinFromPersianLayout(text: string): string | null {
  let out = '';
  for (const ch of text.replace(/[\u06f0-\u06f9\u0660-\u0669]/g, normalizeNumberText)) {
    if (ch.charCodeAt(0) < 0x80) out += ch;
    else if (persianKeys[ch] !== undefined) out += persianKeys[ch];
    else return null;
  }
  return out;
}

export interface ScanResult {
  item: ItemEntry | null;
  /** The text a new line is titled with when no item matched. */
  text: string;
}

function findByCodeOrTitle(items: readonly ItemEntry[], text: string, ignoreCase: boolean): ItemEntry | null {
  const want = ignoreCase ? text.toLowerCase() : text;
  for (const item of items) {
    const code = ignoreCase ? item.code.toLowerCase() : item.code;
    const title = ignoreCase ? item.title.toLowerCase() : item.title;
    if ((code !== '' && code === want) || title === want) return item;
  }
  return null;
}

/**
 * Looks a scanned text up as an item code or title: as typed first, then
 * read back from the Persian layout (codes also without regard to case).
 */
export function scanItem(index: ItemIndex, raw: string): ScanResult | null {
  const text = raw.trim();
  if (text === '') return null;
  const asTyped = findByCodeOrTitle(index.sorted, text, false);
  if (asTyped) return { item: asTyped, text };
  const latin = latinFromPersianLayout(text);
  const code = latin ?? text;
  const found = findByCodeOrTitle(index.sorted, code, false) ?? findByCodeOrTitle(index.sorted, code, true);
  return { item: found, text: code };
}

/** The scanned line replaces the first blank line, or is appended. */
export function placeScannedLine(lines: readonly InvoiceLine[], scan: ScanResult): { lines: InvoiceLine[]; index: number } {
  const title = scan.item?.title ?? scan.text;
  const line = emptyLine({
    item_uuid: scan.item?.uuid ?? '',
    title,
    item_lookup: title,
    amount: scan.item?.price ?? '',
  });
  const blank = lines.findIndex((existing) => !isFilled(existing));
  if (blank < 0) return { lines: [...lines, line], index: lines.length };
  const out = lines.map((existing, i) => (i === blank ? { ...line, key: existing.key, uuid: existing.uuid } : existing));
  return { lines: out, index: blank };
}

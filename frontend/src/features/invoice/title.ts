// A line's discount and note travel inside its saved title, joined by the
// unit separator, because the line record has no fields of its own for them.
import type { DiscountType } from './model';

export const UNIT_SEPARATOR = '\u001f';

export interface LineTitleParts {
  title: string;
  discount: string;
  discount_type: DiscountType;
  note: string;
}

// A separator typed or pasted into a part would shift the parts after it.
const clean = (text: string) => text.replaceAll(UNIT_SEPARATOR, ' ');

export function encodeLineTitle(parts: LineTitleParts): string {
  const title = clean(parts.title.trim());
  const type = parts.discount_type || 'amount';
  if (parts.discount === '' && parts.note === '' && type === 'amount') return title;
  return [title, clean(parts.discount), type, clean(parts.note)].join(UNIT_SEPARATOR);
}

export function decodeLineTitle(text: string): LineTitleParts {
  const [title = '', discount = '', type = '', note = ''] = (text ?? '').split(UNIT_SEPARATOR);
  return { title, discount, discount_type: type === 'percent' ? 'percent' : 'amount', note };
}

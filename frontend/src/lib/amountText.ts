// Typed amounts as they are stored: whatever the keyboard (Persian or Arabic
// digits, their separators), the stored text is a rounded plain decimal.
import { normalizeNumberText, parseAmount, plainDecimal } from './numbers';

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;

/**
 * "۱٬۲۵۰٬۰۰۰" becomes "1250000" and "12.3456" becomes "12.346". Empty text
 * stays empty; text that is no number is returned as typed, so a caller can
 * refuse it instead of storing 0.
 */
export function amountText(typed: string): string {
  const ascii = normalizeNumberText(typed);
  if (ascii === '') return '';
  if (!DECIMAL.test(ascii)) return typed;
  return plainDecimal(parseAmount(ascii));
}

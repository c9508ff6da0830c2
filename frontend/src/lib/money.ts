// Receipts and payments. One classifier decides the kind of a money record
// for the balances, the dashboard's cash movement and the row view alike:
// the kind the form stored (gateway_ref's `type`, else the `type` detail),
// else the code's prefix.
import { formatDate } from './dates';
import { parseAmount } from './numbers';
import type { AccountingRecentRecord } from './types';

export type MoneyRecordKind = 'receipt' | 'payment' | 'transfer' | 'other';

export const MONEY_ACCOUNTS = [
  { id: 'cash-shop', name: 'صندوق نقد' },
  { id: 'cash-main', name: 'صندوق اصلی' },
  { id: 'pos', name: 'کارتخوان' },
  { id: 'card', name: 'کارت به کارت' },
  { id: 'sepah', name: 'سپه / عمده' },
  { id: 'mellat', name: 'ملت / تکفروشی' },
  { id: 'resalat', name: 'رسالت' },
] as const;

export const CHEQUE_BANKS = ['ملت', 'سپه', 'رسالت', 'ملی', 'صادرات', 'تجارت', 'پاسارگاد', 'پارسیان', 'سامان', 'آینده'] as const;

export const PAYMENT_METHODS = {
  cash: 'نقد',
  card: 'کارت به کارت',
  transfer: 'حواله',
  cheque: 'چک',
  pos: 'کارتخوان',
  other: 'سایر',
} as const;

export type PaymentMethod = keyof typeof PAYMENT_METHODS;

export const MONEY_KIND_LABELS: Record<MoneyRecordKind, string> = {
  receipt: 'دریافت',
  payment: 'پرداخت',
  transfer: 'انتقال',
  other: 'سایر',
};

export function methodLabel(method: string): string {
  return (PAYMENT_METHODS as Record<string, string>)[method] ?? method;
}

export function accountName(id: string): string {
  return MONEY_ACCOUNTS.find((account) => account.id === id)?.name ?? '—';
}

/** The form's extra fields kept as JSON in `gateway_ref`; {} when it does not read. */
export type GatewayRef = Record<string, unknown>;

const gatewayCache = new WeakMap<AccountingRecentRecord, GatewayRef>();

export function gatewayRef(record: AccountingRecentRecord): GatewayRef {
  let parsed = gatewayCache.get(record);
  if (parsed) return parsed;
  parsed = {};
  const text = record.details?.gateway_ref ?? '';
  if (text !== '') {
    try {
      const value: unknown = JSON.parse(text);
      if (value !== null && typeof value === 'object' && !Array.isArray(value)) parsed = value as GatewayRef;
    } catch {
      // free text: no extra fields
    }
  }
  gatewayCache.set(record, parsed);
  return parsed;
}

const text = (value: unknown) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

/** The record's code: the `code` detail, else its title, upper-cased. */
export function moneyCodeOf(record: AccountingRecentRecord): string {
  return (record.details?.code || record.title || '').toUpperCase();
}

function kindWord(word: string): MoneyRecordKind | null {
  return word === 'receipt' || word === 'payment' || word === 'transfer' ? word : null;
}

export function classifyMoneyRecord(record: AccountingRecentRecord): MoneyRecordKind {
  const stored = kindWord(text(gatewayRef(record).type)) ?? kindWord(record.details?.type ?? '');
  if (stored) return stored;
  const code = moneyCodeOf(record);
  if (code.startsWith('PAY')) return 'payment';
  if (code.startsWith('REC')) return 'receipt';
  if (code.startsWith('TRF')) return 'transfer';
  return 'other';
}

/** The amount: `price`, else `total`, else 0. */
export function moneyAmount(record: AccountingRecentRecord): number {
  const details = record.details ?? {};
  if ((details.price ?? '') !== '') return parseAmount(details.price);
  return parseAmount(details.total);
}

export function moneyMethod(record: AccountingRecentRecord): string {
  return record.details?.method || 'cash';
}

export interface MoneyRow {
  record: AccountingRecentRecord;
  number: string;
  date: string;
  party: string;
  type: MoneyRecordKind;
  typeLabel: string;
  method: string;
  methodLabel: string;
  account: string;
  bank: string;
  cheque: string;
  due: string;
  amount: number;
  status: string;
  note: string;
}

const orDash = (value: unknown) => text(value) || '—';

export function moneyRow(record: AccountingRecentRecord, partyTitle: (uuid: string) => string): MoneyRow {
  const g = gatewayRef(record);
  const type = classifyMoneyRecord(record);
  const method = moneyMethod(record);
  return {
    record,
    number: record.details?.code || record.title || '—',
    date: text(g.jalali_date) || formatDate(record.updated_at),
    party: partyTitle(record.details?.oid ?? ''),
    type,
    typeLabel: MONEY_KIND_LABELS[type],
    method,
    methodLabel: methodLabel(method),
    account: accountName(text(g.account)),
    bank: orDash(g.cheque_bank),
    cheque: orDash(g.cheque_no),
    due: orDash(g.cheque_due),
    amount: moneyAmount(record),
    status: record.details?.status || 'draft',
    note: orDash(g.note),
  };
}

/** Signed effect on the cash or bank figure: receipts in, payments out, transfers neither. */
export function cashEffect(record: AccountingRecentRecord): number {
  const kind = classifyMoneyRecord(record);
  if (kind === 'receipt') return moneyAmount(record);
  if (kind === 'payment') return -moneyAmount(record);
  return 0;
}

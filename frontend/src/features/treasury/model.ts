// The money form, its splits and the rules between them and a stored "pay"
// record: loading one for editing, building the payload to save, and the
// list's filters and figures. Plain functions; the screen stays thin.
import type { CsvTable } from '../../lib/csv';
import { formatDate, isoDay, localDateTimeFromStored, parseStoredTimestamp } from '../../lib/dates';
import { gatewayRef, type MoneyRow } from '../../lib/money';
import { amountText } from '../../lib/amountText';
import { searchKey } from '../../lib/search';
import type { AccountingRecentRecord } from '../../lib/types';

export type MoneyType = 'receipt' | 'payment' | 'transfer' | 'double' | string;

export interface Split {
  method: string;
  amount: string;
  account: string;
  cheque_no: string;
  cheque_bank: string;
  cheque_owner: string;
  cheque_due: string;
  note: string;
}

export interface MoneyForm {
  uuid: string;
  party_uuid: string;
  type: MoneyType;
  code: string;
  price: string;
  status: string;
  method: string;
  paid_at: string;
  jalali_date: string;
  account: string;
  source_account: string;
  destination_account: string;
  debit_party: string;
  credit_party: string;
  cheque_no: string;
  cheque_bank: string;
  cheque_owner: string;
  cheque_due: string;
  register_cheque: boolean;
  gateway_ref: string;
  description: string;
}

export type MoneyTextField = Exclude<keyof MoneyForm, 'register_cheque' | 'uuid' | 'gateway_ref'>;

export const SPLIT_FIELDS: readonly (keyof Split)[] = [
  'method',
  'amount',
  'account',
  'cheque_no',
  'cheque_bank',
  'cheque_owner',
  'cheque_due',
  'note',
];

export function emptySplit(method = 'cash', account = ''): Split {
  return { method, amount: '', account, cheque_no: '', cheque_bank: '', cheque_owner: '', cheque_due: '', note: '' };
}

export function emptyMoneyForm(): MoneyForm {
  return {
    uuid: '',
    party_uuid: '',
    type: 'receipt',
    code: '',
    price: '',
    status: 'draft',
    method: 'cash',
    paid_at: '',
    jalali_date: '',
    account: 'cash-shop',
    source_account: '',
    destination_account: '',
    debit_party: '',
    credit_party: '',
    cheque_no: '',
    cheque_bank: '',
    cheque_owner: '',
    cheque_due: '',
    register_cheque: true,
    gateway_ref: '',
    description: '',
  };
}

const text = (value: unknown) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

/** `gateway_ref` read only when its text looks like an object; {} otherwise. */
function formGatewayRef(record: AccountingRecentRecord): Record<string, unknown> {
  return (record.details?.gateway_ref ?? '').trim().startsWith('{') ? gatewayRef(record) : {};
}

function splitOf(value: unknown): Split {
  const source = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const split = emptySplit('', '');
  for (const key of SPLIT_FIELDS) split[key] = text(source[key]);
  if (split.method === '') split.method = 'cash';
  return split;
}

/** A stored record as the form and splits that edit it. */
export function loadMoneyRecord(record: AccountingRecentRecord, now: () => Date): { form: MoneyForm; splits: Split[] } {
  const d = record.details ?? {};
  const g = formGatewayRef(record);
  const price = d.price ?? '';
  const when = parseStoredTimestamp(d.paid_at || record.updated_at);
  const form: MoneyForm = {
    uuid: record.uuid,
    party_uuid: d.oid ?? '',
    type: text(g.type) || (price.trim().startsWith('-') ? 'payment' : 'receipt'),
    code: record.title,
    price,
    status: d.status || record.subtitle || 'draft',
    method: d.method || 'cash',
    paid_at: d.paid_at ? localDateTimeFromStored(d.paid_at, now) : '',
    jalali_date: text(g.jalali_date) || (when ? formatDate(d.paid_at || record.updated_at, { dateOnly: true }) : ''),
    account: text(g.account) || 'cash-shop',
    source_account: text(g.source_account),
    destination_account: text(g.destination_account),
    debit_party: text(g.debit_party),
    credit_party: text(g.credit_party),
    cheque_no: text(g.cheque_no),
    cheque_bank: text(g.cheque_bank),
    cheque_owner: text(g.cheque_owner),
    cheque_due: text(g.cheque_due),
    register_cheque: text(g.register_cheque).trim() !== '0',
    gateway_ref: d.gateway_ref ?? '',
    description: text(g.note),
  };
  const stored = Array.isArray(g.splits) && g.splits.length > 0 ? g.splits.map(splitOf) : null;
  const splits = stored ?? [{ ...emptySplit(form.method, form.account), amount: price }];
  return { form, splits };
}

/** `paid_at` as a UTC timestamp with milliseconds, or empty when it does not read. */
export function paidAtUtc(localText: string): string {
  if (localText.trim() === '') return '';
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(localText.trim());
  if (!match) return '';
  const [, y, mo, da, h, mi, s] = match;
  const date = new Date(Number(y), Number(mo) - 1, Number(da), Number(h), Number(mi), Number(s ?? 0));
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

/** The "pay" payload for the form and its splits, with the extras as JSON in `gateway_ref`. */
export function moneyPayload(form: MoneyForm, splits: readonly Split[]): Record<string, unknown> {
  const extras = {
    type: form.type,
    account: form.account,
    source_account: form.source_account,
    destination_account: form.destination_account,
    debit_party: form.debit_party,
    credit_party: form.credit_party,
    jalali_date: form.jalali_date,
    note: form.description,
    cheque_no: form.cheque_no,
    cheque_bank: form.cheque_bank,
    cheque_owner: form.cheque_owner,
    cheque_due: form.cheque_due,
    register_cheque: form.register_cheque ? 1 : 0,
    splits: splits.map((split) => ({ ...split, amount: amountText(split.amount) })),
  };
  return {
    code: form.code.trim(),
    oid: form.party_uuid,
    price: amountText(form.price) || '0',
    status: form.status,
    method: form.method,
    paid_at: paidAtUtc(form.paid_at),
    gateway_ref: JSON.stringify(extras),
  };
}

/** Whether the record needs a party: everything but transfers and double entries. */
export function needsParty(form: MoneyForm): boolean {
  return form.type !== 'transfer' && form.type !== 'double';
}

export type MoneyTab = 'all' | 'receipt' | 'payment' | 'cheque';

export function inTab(row: MoneyRow, tab: MoneyTab): boolean {
  if (tab === 'cheque') return row.method === 'cheque';
  if (tab === 'all') return true;
  return row.type === tab;
}

/** The searchable text of a row: number, party, bank, cheque number and note. */
const rowKeys = new WeakMap<MoneyRow, string>();
function rowKey(row: MoneyRow): string {
  let key = rowKeys.get(row);
  if (key === undefined) {
    key = searchKey([row.number, row.party, row.bank, row.cheque, row.note].join('\n'));
    rowKeys.set(row, key);
  }
  return key;
}

export function filterMoneyRows(rows: readonly MoneyRow[], tab: MoneyTab, search: string): MoneyRow[] {
  const q = searchKey(search);
  return rows.filter((row) => inTab(row, tab) && (q === '' || rowKey(row).includes(q)));
}

export interface MoneyFigures {
  count: number;
  total: number;
  cheques: number;
  tabCount: number;
  tabTotal: number;
  tabs: Record<MoneyTab, number>;
}

export function moneyFigures(rows: readonly MoneyRow[], shown: readonly MoneyRow[]): MoneyFigures {
  const tabs: Record<MoneyTab, number> = { all: rows.length, receipt: 0, payment: 0, cheque: 0 };
  let total = 0;
  let cheques = 0;
  for (const row of rows) {
    total += row.amount;
    if (row.method === 'cheque') {
      cheques += row.amount;
      tabs.cheque += 1;
    }
    if (row.type === 'receipt') tabs.receipt += 1;
    else if (row.type === 'payment') tabs.payment += 1;
  }
  let tabTotal = 0;
  for (const row of shown) tabTotal += row.amount;
  return { count: rows.length, total, cheques, tabCount: shown.length, tabTotal, tabs };
}

/** The listed money rows as the table shows them, for a spreadsheet; "—" placeholders become empty cells. */
export function moneyTable(rows: readonly MoneyRow[]): CsvTable {
  const cell = (text: string) => (text === '—' ? '' : text);
  return {
    headers: ['#', 'شماره', 'تاریخ', 'تاریخ میلادی', 'طرف حساب', 'نوع', 'روش', 'حساب خزانه', 'بانک', 'شماره چک', 'سررسید', 'مبلغ', 'وضعیت', 'یادداشت'],
    rows: rows.map((row, index) => [
      index + 1,
      cell(row.number),
      row.date,
      isoDay(row.record.details?.paid_at || row.record.updated_at),
      cell(row.party),
      row.typeLabel,
      row.methodLabel,
      cell(row.account),
      cell(row.bank),
      cell(row.cheque),
      cell(row.due),
      row.amount,
      row.status,
      cell(row.note),
    ]),
  };
}

// Turns the on-screen invoice into the records of one batch save: the
// document, its new and changed lines in grid order, and deletes of the
// lines that were loaded for editing and are gone now. One batch is stored
// whole or not at all, so a failure never leaves a header without lines.
import { amountText, computeAmounts } from './amounts';
import { parseJalaliDate } from './jalali';
import { isFilled, lineEntityType, type InvoiceForm, type InvoiceLine, type Side } from './model';
import { encodeLineTitle } from './title';
import { localDateTimeText } from '../../lib/dates';
import { normalizeNumberText, parseAmount, plainDecimal } from '../../lib/numbers';

export interface BatchRecord {
  entity_type: string;
  entity_uuid: string;
  operation: 'upsert' | 'delete';
  payload: Record<string, unknown>;
  version: number;
}

export const BAD_DATE = 'تاریخ درست نیست؛ آن را به شکل ۱۴۰۵/۰۶/۲۳ بنویس.';

const pad = (n: number) => String(n).padStart(2, '0');

/**
 * The invoice's time, taken when it is saved: a typed Persian date keeps the
 * time of day, an edited invoice keeps its own time, a new one takes now.
 */
export function issuedAtForSave(
  form: Pick<InvoiceForm, 'uuid' | 'issued_at' | 'jalali_date'>,
  dateTyped: boolean,
  now: Date,
): { ok: true; value: string } | { ok: false; error: string } {
  const own = form.uuid !== '' && /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(form.issued_at) ? form.issued_at : '';
  const base = own || localDateTimeText(now);
  if (!dateTyped || form.jalali_date.trim() === '') return { ok: true, value: base };
  const day = parseJalaliDate(form.jalali_date);
  if (!day) return { ok: false, error: BAD_DATE };
  return { ok: true, value: `${day.year}-${pad(day.month)}-${pad(day.day)}${base.slice(10)}` };
}

/** Local date-time text read as local time, as a UTC timestamp with milliseconds. */
export function utcTimestamp(localText: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(localText);
  if (!match) return '';
  const [y, mo, d, h, mi] = match.slice(1).map(Number) as [number, number, number, number, number];
  return new Date(y, mo - 1, d, h, mi).toISOString();
}

/** Typed number text as plain ASCII decimal; blank stays blank. */
export function numberText(value: string): string {
  if (normalizeNumberText(value) === '') return '';
  return plainDecimal(parseAmount(value), 6);
}

export function metadataText(form: InvoiceForm, sides: readonly Side[]): string {
  return JSON.stringify({
    document_type: form.document_type,
    jalali_date: form.jalali_date,
    due_date: form.due_date,
    reference: form.reference,
    payment_terms: form.payment_terms,
    warehouse: form.warehouse,
    currency_code: form.currency_code,
    fx_rate: form.fx_rate,
    salesperson: form.salesperson,
    invoice_discount_type: form.invoice_discount_type,
    tax_enabled: form.tax_enabled ? 1 : 0,
    tax_rate: form.tax_rate,
    memo: form.memo,
    sides: sides.map((side) => ({ title: side.title, amount: numberText(side.amount) })),
  });
}

export function linePayload(
  entityType: InvoiceForm['entity_type'],
  documentUuid: string,
  line: InvoiceLine,
  position: number,
): Record<string, string> {
  const payload: Record<string, string> = {
    s_id: documentUuid,
    p_id: line.item_uuid || String(position + 1),
    description: encodeLineTitle({ ...line, discount: numberText(line.discount) }),
    transfer: numberText(line.quantity) || '1',
    u_id: line.unit.trim() || 'عدد',
  };
  const rate = numberText(line.amount) || '0';
  if (entityType === 'buy') payload.unit_cost = rate;
  else {
    payload.forward = rate;
    payload.m_status = 'pending';
  }
  return payload;
}

export interface InvoiceDraft {
  form: InvoiceForm;
  lines: readonly InvoiceLine[];
  sides: readonly Side[];
  loadedLineUuids: readonly string[];
  /** Payload text of each loaded line, by uuid; unchanged lines are not sent again. */
  savedLinePayloads: Readonly<Record<string, string>>;
}

/** The batch for a draft whose document and line uuids are already fixed. */
export function buildInvoiceBatch(draft: InvoiceDraft, documentUuid: string, issuedAt: string): BatchRecord[] {
  const { form, lines, sides } = draft;
  const amounts = computeAmounts(form, lines, sides);
  const stamp = issuedAt === '' ? '' : utcTimestamp(issuedAt);
  const total = amountText(amounts.grandTotal);
  const document: Record<string, unknown> = {
    pid: form.party_uuid,
    number: form.number.trim(),
    description: form.description.trim(),
    des: numberText(form.invoice_discount),
    tax: amounts.tax !== 0 ? amountText(amounts.tax) : '',
    total,
    tprice: total,
    r_id: metadataText(form, sides),
  };
  if (stamp !== '') {
    document.created_at = stamp;
    document.updated_at = stamp;
  }
  const records: BatchRecord[] = [
    { entity_type: form.entity_type, entity_uuid: documentUuid, operation: 'upsert', payload: document, version: 1 },
  ];
  const lineType = lineEntityType(form.entity_type);
  const kept = new Set<string>();
  lines.forEach((line, position) => {
    if (!isFilled(line)) return;
    if (line.uuid === '') throw new Error('line uuid must be fixed before the batch is built');
    kept.add(line.uuid);
    const payload = linePayload(form.entity_type, documentUuid, line, position);
    if (draft.savedLinePayloads[line.uuid] === JSON.stringify(payload)) return;
    records.push({ entity_type: lineType, entity_uuid: line.uuid, operation: 'upsert', payload, version: 1 });
  });
  for (const uuid of draft.loadedLineUuids) {
    if (kept.has(uuid)) continue;
    records.push({ entity_type: lineType, entity_uuid: uuid, operation: 'delete', payload: {}, version: 1 });
  }
  return records;
}

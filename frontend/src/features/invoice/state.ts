// The invoice screen's state and its reducer. Effects (saving, uuids, the
// clock) stay outside: actions carry whatever they need.
import { placeScannedLine, type ScanResult } from './barcode';
import type { ItemEntry } from './items';
import {
  DEFAULT_UNIT,
  emptyForm,
  emptyLine,
  isFilled,
  lineEntityType,
  type DiscountType,
  type EntityType,
  type InvoiceForm,
  type InvoiceLine,
  type LineField,
  type Side,
  type Tab,
} from './model';
import { placePastedLines } from './paste';
import { linePayload } from './records';
import { decodeLineTitle } from './title';
import { defineFeature } from '../../lib/feature';
import type { AccountingDocumentLine, AccountingRecentRecord } from '../../lib/types';

export interface FocusRequest {
  line: number;
  field: LineField;
  /** Changes with every request, so asking twice for one field still moves. */
  seq: number;
}

export interface InvoiceState {
  form: InvoiceForm;
  lines: InvoiceLine[];
  sides: Side[];
  tab: Tab;
  current: number;
  loadedLineUuids: string[];
  savedLinePayloads: Record<string, string>;
  partySearch: string;
  barcode: string;
  quickItemOpen: boolean;
  quickPartyOpen: boolean;
  pasteHelpOpen: boolean;
  partyListOpen: boolean;
  /** The line whose item pick list is open, or -1. */
  itemListLine: number;
  quickItem: { name: string; wholesale: string; retail: string };
  quickParty: { name: string; mobile: string };
  /** A new invoice's document uuid, fixed at its first save attempt and kept until one succeeds. */
  draftUuid: string;
  /** Whether the user typed the date since it was last filled in. */
  dateTyped: boolean;
  focus: FocusRequest | null;
}

export function initialInvoiceState(): InvoiceState {
  return {
    form: emptyForm(),
    lines: [emptyLine()],
    sides: [{ title: '', amount: '' }],
    tab: 'lines',
    current: 0,
    loadedLineUuids: [],
    savedLinePayloads: {},
    partySearch: '',
    barcode: '',
    quickItemOpen: false,
    quickPartyOpen: false,
    pasteHelpOpen: false,
    partyListOpen: false,
    itemListLine: -1,
    quickItem: { name: '', wholesale: '', retail: '' },
    quickParty: { name: '', mobile: '' },
    draftUuid: '',
    dateTyped: false,
    focus: null,
  };
}

export type HeaderField =
  | 'number'
  | 'jalali_date'
  | 'invoice_discount'
  | 'invoice_discount_type'
  | 'memo';

export type LineEditField = 'search' | 'title' | 'quantity' | 'unit' | 'amount' | 'discount' | 'discount_type' | 'note';

export type InvoiceAction =
  | { type: 'setEntityType'; entityType: EntityType; showLines?: boolean }
  | { type: 'setKind'; kind: string }
  | { type: 'setHeader'; field: HeaderField; value: string }
  | { type: 'setTab'; tab: Tab }
  | { type: 'editLine'; index: number; field: LineEditField; value: string }
  | { type: 'setCurrent'; index: number }
  | { type: 'openItemList'; index: number }
  | { type: 'closeLists' }
  | { type: 'chooseItem'; index: number; item: ItemEntry }
  | { type: 'resolveLine'; index: number; item: ItemEntry | null }
  | { type: 'addLine' }
  | { type: 'duplicateLine'; index: number }
  | { type: 'removeLine'; index: number }
  | { type: 'focus'; line: number; field: LineField }
  | { type: 'applyRate'; rate: string }
  | { type: 'setBarcode'; value: string }
  | { type: 'scanned'; scan: ScanResult }
  | { type: 'pasted'; lines: InvoiceLine[] }
  | { type: 'addSide' }
  | { type: 'editSide'; index: number; field: keyof Side; value: string }
  | { type: 'removeSide'; index: number }
  | { type: 'setPartySearch'; value: string }
  | { type: 'openPartyList'; open: boolean }
  | { type: 'chooseParty'; uuid: string; label: string }
  | { type: 'forParty'; uuid: string; label: string; entityType: EntityType }
  | { type: 'togglePanel'; panel: 'quickItem' | 'quickParty' | 'pasteHelp' }
  | { type: 'editQuickItem'; field: 'name' | 'wholesale' | 'retail'; value: string }
  | { type: 'editQuickParty'; field: 'name' | 'mobile'; value: string }
  | { type: 'quickPartyCreated'; uuid: string; name: string }
  | { type: 'quickItemCreated'; uuid: string; name: string; price: string }
  | { type: 'uuidsFixed'; draftUuid: string; lineUuids: Record<string, string> }
  | { type: 'load'; document: AccountingRecentRecord; lines: AccountingDocumentLine[]; partyLabel: string; issuedAt: string; dateOnly: string }
  | { type: 'saved'; issuedAt: string; jalaliDate: string; number: string; salesperson: string }
  | { type: 'deleted' }
  | { type: 'reset' };

let focusSeq = 0;
function focusAt(line: number, field: LineField): FocusRequest {
  focusSeq += 1;
  return { line, field, seq: focusSeq };
}

function withLine(state: InvoiceState, index: number, change: Partial<InvoiceLine>): InvoiceLine[] {
  return state.lines.map((line, i) => (i === index ? { ...line, ...change } : line));
}

function clampCurrent(state: InvoiceState): number {
  return Math.min(Math.max(0, state.current), state.lines.length - 1);
}

/** A new document: no uuids of a loaded or half-saved one survive. */
function asNewDocument(state: InvoiceState): InvoiceState {
  return {
    ...state,
    form: { ...state.form, uuid: '', tax: '', total: '' },
    lines: state.lines.map((line) => ({ ...line, uuid: '' })),
    loadedLineUuids: [],
    savedLinePayloads: {},
    draftUuid: '',
  };
}

function appendLine(state: InvoiceState, line: InvoiceLine): InvoiceState {
  const lines = [...state.lines, line];
  const index = lines.length - 1;
  return { ...state, lines, current: index, itemListLine: -1, focus: focusAt(index, 'search') };
}

export function loadLines(document: AccountingRecentRecord, lines: AccountingDocumentLine[], entityType: EntityType): InvoiceLine[] {
  const wanted = entityType === 'buy' ? 'buy_rel' : 'sell_rel';
  return lines
    .filter((line) => line.document_uuid === document.uuid && line.entity_type === wanted)
    .map((line) => {
      const parts = decodeLineTitle(line.title);
      return emptyLine({
        uuid: line.uuid,
        item_uuid: line.item_uuid || '',
        title: parts.title,
        discount: parts.discount,
        discount_type: parts.discount_type,
        note: parts.note,
        item_lookup: parts.title || line.item_uuid || '',
        quantity: line.quantity || '1',
        unit: line.unit || DEFAULT_UNIT,
        amount: line.amount || '',
      });
    });
}

export function readMetadata(text: string | undefined): Record<string, unknown> {
  const trimmed = (text ?? '').trim();
  if (!trimmed.startsWith('{')) return {};
  try {
    const value: unknown = JSON.parse(trimmed);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function metaText(meta: Record<string, unknown>, key: string, fallback = ''): string {
  const value = meta[key];
  if (value === undefined || value === null || value === '') return fallback;
  return String(value);
}

function loadForEditing(action: Extract<InvoiceAction, { type: 'load' }>): InvoiceState {
  const { document } = action;
  const details = document.details ?? {};
  const entityType: EntityType = document.entity_type === 'buy' ? 'buy' : 'sell';
  const meta = readMetadata(details.r_id);
  const loaded = loadLines(document, action.lines, entityType);
  const sides = Array.isArray(meta.sides) && meta.sides.length > 0
    ? meta.sides.map((side: { title?: unknown; amount?: unknown }) => ({
        title: String(side?.title ?? ''),
        amount: String(side?.amount ?? ''),
      }))
    : [{ title: '', amount: '' }];
  const form: InvoiceForm = {
    ...emptyForm(action.issuedAt),
    uuid: document.uuid,
    entity_type: entityType,
    document_type: metaText(meta, 'document_type', entityType === 'buy' ? 'buy' : 'sale'),
    party_uuid: details.pid ?? '',
    jalali_date: metaText(meta, 'jalali_date', action.dateOnly),
    number: document.title ?? '',
    description: details.description ?? '',
    invoice_discount: details.des ?? '',
    tax: details.tax ?? '',
    total: details.total ?? '',
    due_date: metaText(meta, 'due_date'),
    reference: metaText(meta, 'reference'),
    salesperson: metaText(meta, 'salesperson'),
    memo: metaText(meta, 'memo'),
    payment_terms: metaText(meta, 'payment_terms', 'credit'),
    warehouse: metaText(meta, 'warehouse', 'shop'),
    currency_code: metaText(meta, 'currency_code', 'IRR'),
    fx_rate: metaText(meta, 'fx_rate', '1'),
    invoice_discount_type: metaText(meta, 'invoice_discount_type') === 'percent' ? 'percent' : 'amount',
    tax_rate: metaText(meta, 'tax_rate', '10'),
    tax_enabled: metaText(meta, 'tax_enabled') === '1',
  };
  const savedLinePayloads: Record<string, string> = {};
  loaded.forEach((line, position) => {
    savedLinePayloads[line.uuid] = JSON.stringify(linePayload(entityType, document.uuid, line, position));
  });
  return {
    ...initialInvoiceState(),
    form,
    lines: loaded.length > 0 ? loaded : [emptyLine()],
    sides,
    tab: 'lines',
    loadedLineUuids: loaded.map((line) => line.uuid),
    savedLinePayloads,
    partySearch: action.partyLabel,
  };
}

export function invoiceReducer(state: InvoiceState, action: InvoiceAction): InvoiceState {
  switch (action.type) {
    case 'setEntityType': {
      if (action.entityType === state.form.entity_type) {
        return action.showLines && state.tab !== 'lines' ? { ...state, tab: 'lines' } : state;
      }
      const switched: InvoiceState = {
        ...state,
        form: { ...state.form, entity_type: action.entityType, document_type: action.entityType === 'buy' ? 'buy' : 'sale' },
        tab: action.showLines ? 'lines' : state.tab,
      };
      // A sale must never be saved as a purchase under its own uuids.
      return asNewDocument(switched);
    }
    case 'setKind': {
      const buy = state.form.entity_type === 'buy';
      const kind = buy ? (action.kind === 'prebuy' ? 'prebuy' : 'buy') : action.kind === 'proforma' ? 'proforma' : 'sale';
      return { ...state, form: { ...state.form, document_type: kind } };
    }
    case 'setHeader': {
      const form = { ...state.form, [action.field]: action.value } as InvoiceForm;
      return { ...state, form, dateTyped: state.dateTyped || action.field === 'jalali_date' };
    }
    case 'setTab':
      return { ...state, tab: action.tab };
    case 'editLine': {
      const change: Partial<InvoiceLine> =
        action.field === 'search'
          ? { item_lookup: action.value, title: action.value }
          : action.field === 'discount_type'
            ? { discount_type: action.value as DiscountType }
            : { [action.field]: action.value };
      const next = { ...state, lines: withLine(state, action.index, change), current: action.index };
      if (action.field === 'search') return { ...next, itemListLine: action.index, partyListOpen: false };
      return next;
    }
    case 'setCurrent':
      return state.current === action.index ? state : { ...state, current: action.index };
    case 'openItemList':
      return { ...state, itemListLine: action.index, current: action.index, partyListOpen: false };
    case 'closeLists':
      return state.itemListLine === -1 && !state.partyListOpen ? state : { ...state, itemListLine: -1, partyListOpen: false };
    case 'chooseItem': {
      const line = state.lines[action.index];
      if (!line) return state;
      const lines = withLine(state, action.index, {
        item_uuid: action.item.uuid,
        title: action.item.title,
        item_lookup: action.item.title,
        amount: line.amount === '' ? action.item.price : line.amount,
      });
      return { ...state, lines, itemListLine: -1, current: action.index };
    }
    case 'resolveLine': {
      const line = state.lines[action.index];
      if (!line) return state;
      const item = action.item;
      const change: Partial<InvoiceLine> = item
        ? {
            item_uuid: item.uuid,
            title: item.title,
            item_lookup: item.label,
            unit: line.unit === '' ? DEFAULT_UNIT : line.unit,
            amount: line.amount === '' ? item.price : line.amount,
          }
        : { unit: line.unit === '' ? DEFAULT_UNIT : line.unit };
      return { ...state, lines: withLine(state, action.index, change), itemListLine: -1 };
    }
    case 'addLine':
      return appendLine(state, emptyLine());
    case 'duplicateLine': {
      const source = state.lines[Math.min(action.index, state.lines.length - 1)];
      if (!source) return state;
      return appendLine(
        state,
        emptyLine({
          item_uuid: source.item_uuid,
          item_lookup: source.item_lookup,
          title: source.title,
          quantity: source.quantity,
          unit: source.unit,
          amount: source.amount,
        }),
      );
    }
    case 'removeLine': {
      if (state.lines.length <= 1) return { ...state, lines: [emptyLine()], current: 0, itemListLine: -1 };
      const lines = state.lines.filter((_, i) => i !== action.index);
      const current = Math.min(action.index, lines.length - 1);
      return { ...state, lines, current, itemListLine: -1 };
    }
    case 'focus': {
      const line = Math.min(Math.max(0, action.line), state.lines.length - 1);
      return { ...state, current: line, focus: focusAt(line, action.field) };
    }
    case 'applyRate': {
      const index = clampCurrent(state);
      return { ...state, lines: withLine(state, index, { amount: action.rate }) };
    }
    case 'setBarcode':
      return { ...state, barcode: action.value };
    case 'scanned': {
      const placed = placeScannedLine(state.lines, action.scan);
      return { ...state, lines: placed.lines, current: placed.index, barcode: '' };
    }
    case 'pasted': {
      const placed = placePastedLines(state.lines, clampCurrent(state), action.lines);
      return { ...state, lines: placed.lines, current: placed.current, itemListLine: -1 };
    }
    case 'addSide':
      return { ...state, sides: [...state.sides, { title: '', amount: '' }], tab: 'other' };
    case 'editSide':
      return {
        ...state,
        sides: state.sides.map((side, i) => (i === action.index ? { ...side, [action.field]: action.value } : side)),
      };
    case 'removeSide': {
      const sides = state.sides.filter((_, i) => i !== action.index);
      return { ...state, sides: sides.length > 0 ? sides : [{ title: '', amount: '' }] };
    }
    case 'setPartySearch':
      return { ...state, partySearch: action.value, partyListOpen: true, itemListLine: -1 };
    case 'openPartyList':
      return { ...state, partyListOpen: action.open, itemListLine: action.open ? -1 : state.itemListLine };
    case 'chooseParty':
      return { ...state, form: { ...state.form, party_uuid: action.uuid }, partySearch: action.label, partyListOpen: false };
    case 'forParty': {
      const typed = invoiceReducer(state, { type: 'setEntityType', entityType: action.entityType, showLines: true });
      return invoiceReducer(typed, { type: 'chooseParty', uuid: action.uuid, label: action.label });
    }
    case 'togglePanel':
      if (action.panel === 'quickItem') return { ...state, quickItemOpen: !state.quickItemOpen };
      if (action.panel === 'quickParty') return { ...state, quickPartyOpen: !state.quickPartyOpen };
      return { ...state, pasteHelpOpen: !state.pasteHelpOpen };
    case 'editQuickItem':
      return { ...state, quickItem: { ...state.quickItem, [action.field]: action.value } };
    case 'editQuickParty':
      return { ...state, quickParty: { ...state.quickParty, [action.field]: action.value } };
    case 'quickPartyCreated':
      return {
        ...state,
        form: { ...state.form, party_uuid: action.uuid },
        partySearch: action.name,
        quickParty: { name: '', mobile: '' },
        quickPartyOpen: false,
      };
    case 'quickItemCreated': {
      const line = { item_uuid: action.uuid, title: action.name, item_lookup: action.name, amount: action.price };
      const blank = state.lines.findIndex((existing) => !isFilled(existing));
      const lines =
        blank >= 0 ? state.lines.map((existing, i) => (i === blank ? { ...existing, ...line } : existing)) : [...state.lines, emptyLine(line)];
      return {
        ...state,
        lines,
        current: blank >= 0 ? blank : lines.length - 1,
        quickItem: { name: '', wholesale: '', retail: '' },
        quickItemOpen: false,
      };
    }
    case 'uuidsFixed':
      return {
        ...state,
        draftUuid: state.form.uuid === '' ? action.draftUuid : state.draftUuid,
        lines: state.lines.map((line) => {
          const uuid = action.lineUuids[line.key];
          return line.uuid === '' && uuid ? { ...line, uuid } : line;
        }),
      };
    case 'load':
      return loadForEditing(action);
    case 'saved': {
      const buy = state.form.entity_type === 'buy';
      const fresh = initialInvoiceState();
      return {
        ...fresh,
        form: {
          ...emptyForm(action.issuedAt),
          entity_type: buy ? 'buy' : 'sell',
          document_type: buy ? 'buy' : 'sale',
          jalali_date: action.jalaliDate,
          number: action.number,
          salesperson: action.salesperson,
        },
      };
    }
    case 'deleted':
    case 'reset':
      return action.type === 'deleted'
        ? { ...initialInvoiceState(), form: { ...emptyForm(), entity_type: state.form.entity_type, document_type: state.form.entity_type === 'buy' ? 'buy' : 'sale' } }
        : initialInvoiceState();
  }
}

/**
 * The uuids a save attempt needs that the state does not hold yet. Made
 * once and kept in the state, so a retried save rewrites the same records.
 */
export function missingUuids(
  state: Pick<InvoiceState, 'form' | 'lines' | 'draftUuid'>,
  make: (prefix: string) => string,
): Extract<InvoiceAction, { type: 'uuidsFixed' }> | null {
  const needDocument = state.form.uuid === '' && state.draftUuid === '';
  const lineType = lineEntityType(state.form.entity_type);
  const lineUuids: Record<string, string> = {};
  for (const line of state.lines) {
    if (line.uuid === '' && isFilled(line)) lineUuids[line.key] = make(lineType);
  }
  if (!needDocument && Object.keys(lineUuids).length === 0) return null;
  return { type: 'uuidsFixed', draftUuid: needDocument ? make(state.form.entity_type) : state.draftUuid, lineUuids };
}

export function documentUuidOf(state: Pick<InvoiceState, 'form' | 'draftUuid'>): string {
  return state.form.uuid || state.draftUuid;
}

/** The shell owns the invoice state, so a half-typed invoice survives a switch of section. */
export const invoiceFeature = defineFeature<InvoiceState, InvoiceAction>({
  name: 'invoice',
  reducer: invoiceReducer,
  initial: initialInvoiceState,
  onNavigate: {
    'sales-sell': { type: 'setEntityType', entityType: 'sell', showLines: true },
    'sales-buy': { type: 'setEntityType', entityType: 'buy', showLines: true },
  },
  onIntent: (intent) =>
    intent.type === 'invoice-for-party'
      ? { type: 'forParty', uuid: intent.partyUuid, label: intent.label, entityType: intent.entityType }
      : undefined,
  onSignOut: { type: 'reset' },
  formEdits: [
    'setKind', 'setHeader', 'editLine', 'chooseItem', 'resolveLine', 'addLine', 'duplicateLine', 'removeLine',
    'applyRate', 'scanned', 'pasted', 'addSide', 'editSide', 'removeSide', 'chooseParty',
  ],
  formSettles: ['load', 'saved', 'deleted', 'reset'],
});

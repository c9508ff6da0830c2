// The invoice screen's operations: save, delete and the quick panels. Each
// goes through the shell's operation runner, which refuses a second run of
// the same scope, shows the busy label and reports failures.
import { invoiceNumber } from '../../lib/codes';
import { normalizeNumberText } from '../../lib/numbers';
import { jalaliDateText, localDateTimeFromStored, localDateTimeText, parseStoredTimestamp } from '../../lib/dates';
import type { Store } from '../../lib/store';
import type { AccountingDashboardSnapshot, AccountingRecentRecord, LocalUserSummary } from '../../lib/types';
import { partyName, type LocalViews } from '../../lib/views';
import type { Shell } from '../../shell/shell';
import { isFilled, lineEntityType } from './model';
import { buildInvoiceBatch, issuedAtForSave, numberText, type BatchRecord } from './records';
import { documentUuidOf, missingUuids, type InvoiceAction, type InvoiceState } from './state';

export const NO_PARTY = 'اول طرف حساب را انتخاب کن تا سند در سینک گیر نکند.';
export const NO_LINES = 'حداقل یک ردیف کالا برای سند وارد کن.';
export const SAVE_LABEL = 'در حال ثبت سند...';
export const SAVE_EDIT_LABEL = 'در حال ذخیره ویرایش سند...';
export const SAVED = 'ثبت شد';
export const SAVED_MS = 6000;
export const DELETE_LABEL = 'در حال حذف رکورد محلی...';
export const QUICK_PARTY_NAME = 'نام مشتری را بنویس.';
export const QUICK_ITEM_NAME = 'نام کالا را بنویس.';
export const QUICK_PARTY_LABEL = 'در حال ثبت طرف حساب...';
export const QUICK_ITEM_LABEL = 'در حال ثبت کالا...';

export function deletedNotice(lineCount: number): string {
  return lineCount > 0
    ? `رکورد محلی همراه ${lineCount} ردیف وابسته حذف شد و در صف sync قرار گرفت.`
    : 'رکورد محلی حذف شد و در صف sync قرار گرفت.';
}

export interface InvoiceDeps {
  shell: Pick<Shell, 'run' | 'setErrorText' | 'bridge' | 'stores'>;
  store: Store<InvoiceState, InvoiceAction>;
  views: () => LocalViews;
  user: () => LocalUserSummary | null;
  now: () => Date;
  makeUuid: (prefix: string) => string;
}

export function createInvoiceActions(deps: InvoiceDeps) {
  const { shell, store } = deps;
  const dispatch = store.dispatch;
  const keepDashboard = (dashboard: AccountingDashboardSnapshot) => shell.stores.data.dispatch({ dashboard });

  async function saveBatch(records: BatchRecord[]) {
    const answer = await shell.bridge.saveBatch(records);
    keepDashboard(answer.data);
    return answer;
  }

  /** Validates, fixes the uuids of this attempt and stores the invoice in one batch. */
  async function save(): Promise<boolean> {
    let state = store.getState();
    const { form } = state;
    if (form.party_uuid === '') {
      shell.setErrorText(NO_PARTY);
      return false;
    }
    const now = deps.now();
    if (form.number.trim() === '') {
      dispatch({ type: 'setHeader', field: 'number', value: invoiceNumber(form.entity_type, now, deps.views().takenCodes) });
    }
    if (!state.lines.some(isFilled)) {
      shell.setErrorText(NO_LINES);
      return false;
    }
    const issued = issuedAtForSave(form, state.dateTyped, now);
    if (!issued.ok) {
      shell.setErrorText(issued.error);
      return false;
    }
    const fix = missingUuids(store.getState(), deps.makeUuid);
    if (fix) dispatch(fix);
    state = store.getState();
    const records = buildInvoiceBatch(state, documentUuidOf(state), issued.value);
    const editing = state.form.uuid !== '';
    const result = await shell.run(
      'manual-form',
      async () => {
        const answer = await saveBatch(records);
        // The form is reset before the busy guard lifts, so a second save
        // pressed meanwhile can never send this invoice again.
        const after = deps.now();
        const user = deps.user();
        dispatch({
          type: 'saved',
          issuedAt: localDateTimeText(after),
          jalaliDate: jalaliDateText(after),
          // The answer's document list may not hold the number just saved (a
          // store lists only some documents), so it is counted as taken here.
          number: invoiceNumber(state.form.entity_type, after, new Set([...deps.views().takenCodes, state.form.number.trim()])),
          salesperson: user?.display_name || user?.username || '',
        });
        return answer;
      },
      { label: editing ? SAVE_EDIT_LABEL : SAVE_LABEL, notice: SAVED, noticeMs: SAVED_MS, catalogSync: true },
    );
    return result.ok;
  }

  /** Deletes a document with its lines of the matching type, as one batch. */
  async function deleteInvoice(document: AccountingRecentRecord): Promise<boolean> {
    const lineType = lineEntityType(document.entity_type === 'buy' ? 'buy' : 'sell');
    const lines = (deps.views().linesByDocument.get(document.uuid) ?? []).filter((line) => line.entity_type === lineType);
    const records: BatchRecord[] = [
      ...lines.map((line) => ({ entity_type: lineType, entity_uuid: line.uuid, operation: 'delete' as const, payload: {}, version: 1 })),
      { entity_type: document.entity_type, entity_uuid: document.uuid, operation: 'delete', payload: {}, version: 1 },
    ];
    const result = await shell.run('delete-record', () => saveBatch(records), {
      label: DELETE_LABEL,
      notice: deletedNotice(lines.length),
    });
    if (result.ok && store.getState().form.uuid === document.uuid) dispatch({ type: 'deleted' });
    return result.ok;
  }

  function loadForEditing(document: AccountingRecentRecord) {
    const views = deps.views();
    const when = parseStoredTimestamp(document.updated_at);
    const pid = document.details?.pid ?? '';
    dispatch({
      type: 'load',
      document,
      lines: [...(views.linesByDocument.get(document.uuid) ?? [])],
      partyLabel: pid === '' ? '' : partyName(views, pid),
      issuedAt: localDateTimeFromStored(document.updated_at, deps.now),
      dateOnly: when ? jalaliDateText(when) : '',
    });
  }

  async function createQuickParty(): Promise<boolean> {
    const { name, mobile } = store.getState().quickParty;
    if (name.trim() === '') {
      shell.setErrorText(QUICK_PARTY_NAME);
      return false;
    }
    const uuid = deps.makeUuid('party');
    const payload = { name: name.trim(), type: 'customer', user_id: 0, is_active: 1, mobile: normalizeNumberText(mobile) };
    const result = await shell.run(
      'quick-party',
      async () => {
        const answer = await shell.bridge.saveOfflineRecord({ entity_type: 'parties', entity_uuid: uuid, version: 1, payload });
        keepDashboard(answer.data);
        dispatch({ type: 'quickPartyCreated', uuid, name: name.trim() });
        return answer;
      },
      { label: QUICK_PARTY_LABEL },
    );
    return result.ok;
  }

  async function createQuickItem(): Promise<boolean> {
    const { name, wholesale, retail } = store.getState().quickItem;
    if (name.trim() === '') {
      shell.setErrorText(QUICK_ITEM_NAME);
      return false;
    }
    const uuid = deps.makeUuid('item');
    const price = numberText(wholesale) || '0';
    const retailText = numberText(retail);
    const payload = { name: name.trim(), price, code: '', description: retailText === '' ? '' : `تک:${retailText}` };
    const result = await shell.run(
      'quick-item',
      async () => {
        const answer = await shell.bridge.saveOfflineRecord({ entity_type: 'items', entity_uuid: uuid, version: 1, payload });
        keepDashboard(answer.data);
        dispatch({ type: 'quickItemCreated', uuid, name: name.trim(), price: numberText(wholesale) });
        return answer;
      },
      { label: QUICK_ITEM_LABEL },
    );
    return result.ok;
  }

  return { save, deleteInvoice, loadForEditing, createQuickParty, createQuickItem };
}

export type InvoiceActions = ReturnType<typeof createInvoiceActions>;

// The money screen's save and load. The save goes through the shell's
// operation runner, whose scope guard refuses a second save while one runs.
import { moneyCode } from '../../lib/codes';
import { jalaliDateText, localDateTimeText } from '../../lib/dates';
import type { Store } from '../../lib/store';
import type { AccountingRecentRecord } from '../../lib/types';
import { partyName, type LocalViews } from '../../lib/views';
import type { Shell } from '../../shell/shell';
import { moneyPayload, needsParty } from './model';
import type { TreasuryAction, TreasuryState } from './state';

export const NO_PARTY = 'طرف حساب سند خزانه را انتخاب کن.';
export const SAVE_LABEL = 'در حال ثبت عملیات خزانه...';
export const SAVE_EDIT_LABEL = 'در حال ذخیره ویرایش خزانه...';
export const SAVED = 'ثبت شد';
export const SAVED_MS = 6000;
export const SAVE_SCOPE = 'treasury-form';

export interface TreasuryDeps {
  shell: Pick<Shell, 'run' | 'setErrorText' | 'bridge' | 'stores'>;
  store: Store<TreasuryState, TreasuryAction>;
  views: () => LocalViews;
  now: () => Date;
  makeUuid: (prefix: string) => string;
}

export function createTreasuryActions(deps: TreasuryDeps) {
  const { shell, store } = deps;
  const dispatch = store.dispatch;

  /** Checks the party, fixes this attempt's uuid and code, and stores the record with its splits as one. */
  async function save(): Promise<boolean> {
    if (shell.stores.status.getState().busyScopes.includes(SAVE_SCOPE)) return false;
    let state = store.getState();
    if (needsParty(state.form) && state.form.party_uuid === '') {
      shell.setErrorText(NO_PARTY);
      return false;
    }
    const editing = state.form.uuid !== '';
    if (!editing && (state.draftUuid === '' || state.form.code.trim() === '')) {
      // Fixed once per new record: a failed attempt retries under the same uuid and code.
      const code = state.form.code.trim() || moneyCode(state.form.type, deps.now(), deps.views().takenCodes);
      dispatch({ type: 'draftFixed', uuid: state.draftUuid || deps.makeUuid('pay'), code });
      state = store.getState();
    }
    const uuid = editing ? state.form.uuid : state.draftUuid;
    const record = { entity_type: 'pay', entity_uuid: uuid, operation: 'upsert' as const, version: 1, payload: moneyPayload(state.form, state.splits) };
    const result = await shell.run(
      SAVE_SCOPE,
      async () => {
        const answer = await shell.bridge.saveBatch([record]);
        shell.stores.data.dispatch({ dashboard: answer.data });
        // Reset before the guard lifts, so a save pressed meanwhile cannot send this record again.
        const after = deps.now();
        dispatch({ type: 'saved', paidAt: localDateTimeText(after), jalaliDate: jalaliDateText(after) });
        return answer;
      },
      { label: editing ? SAVE_EDIT_LABEL : SAVE_LABEL, notice: SAVED, noticeMs: SAVED_MS, catalogSync: true },
    );
    return result.ok;
  }

  function loadForEditing(record: AccountingRecentRecord) {
    const oid = record.details?.oid ?? '';
    dispatch({ type: 'load', record, partyLabel: oid === '' ? '' : partyName(deps.views(), oid), now: deps.now });
  }

  return { save, loadForEditing };
}

export type TreasuryActions = ReturnType<typeof createTreasuryActions>;

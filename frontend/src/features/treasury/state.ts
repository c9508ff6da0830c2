// The receipts and payments screen's state, owned by the shell so that a
// half-typed record, the mode and the list's filter survive a visit to
// another section. Effects (uuids, the clock, saving) stay in actions.ts.
import { defineFeature } from '../../lib/feature';
import type { AccountingRecentRecord } from '../../lib/types';
import { emptyMoneyForm, emptySplit, loadMoneyRecord, type MoneyForm, type MoneyTab, type MoneyTextField, type Split } from './model';

export interface TreasuryState {
  mode: 'list' | 'form';
  form: MoneyForm;
  splits: Split[];
  partySearch: string;
  partyListOpen: boolean;
  tab: MoneyTab;
  search: string;
  /** A new record's uuid, fixed at its first save attempt and kept until one succeeds. */
  draftUuid: string;
}

export function initialTreasuryState(): TreasuryState {
  return {
    mode: 'form',
    form: emptyMoneyForm(),
    splits: [emptySplit()],
    partySearch: '',
    partyListOpen: false,
    tab: 'all',
    search: '',
    draftUuid: '',
  };
}

export type TreasuryAction =
  | { type: 'showList' }
  | { type: 'showForm'; kind: 'receipt' | 'payment'; method?: string }
  | { type: 'presetParty'; kind: 'receipt' | 'payment'; uuid: string; label: string }
  | { type: 'edit'; field: MoneyTextField; value: string }
  | { type: 'setRegisterCheque'; value: boolean }
  | { type: 'setPartySearch'; value: string }
  | { type: 'openPartyList'; open: boolean }
  | { type: 'chooseParty'; uuid: string; label: string }
  | { type: 'addSplit' }
  | { type: 'editSplit'; index: number; field: keyof Split; value: string }
  | { type: 'removeSplit'; index: number }
  | { type: 'setTab'; tab: MoneyTab }
  | { type: 'setSearch'; value: string }
  | { type: 'load'; record: AccountingRecentRecord; partyLabel: string; now: () => Date }
  | { type: 'draftFixed'; uuid: string; code: string }
  | { type: 'saved'; paidAt: string; jalaliDate: string }
  | { type: 'reset' };

/**
 * The form as a new record. A record being edited is never carried into a
 * new one under its own uuid and code: saving would overwrite it.
 */
function asNewRecord(state: TreasuryState): TreasuryState {
  if (state.form.uuid === '') return state;
  return {
    ...state,
    form: emptyMoneyForm(),
    splits: [emptySplit()],
    partySearch: '',
    partyListOpen: false,
    draftUuid: '',
  };
}

export function treasuryReducer(state: TreasuryState, action: TreasuryAction): TreasuryState {
  switch (action.type) {
    case 'showList':
      return state.mode === 'list' ? state : { ...state, mode: 'list', partyListOpen: false };
    case 'showForm': {
      const fresh = asNewRecord(state);
      const form = { ...fresh.form, type: action.kind, method: action.method ?? fresh.form.method };
      return { ...fresh, mode: 'form', form };
    }
    case 'presetParty': {
      const fresh = asNewRecord(state);
      return {
        ...fresh,
        mode: 'form',
        form: { ...fresh.form, type: action.kind, party_uuid: action.uuid },
        partySearch: action.label,
        partyListOpen: false,
      };
    }
    case 'edit':
      return { ...state, form: { ...state.form, [action.field]: action.value } };
    case 'setRegisterCheque':
      return { ...state, form: { ...state.form, register_cheque: action.value } };
    case 'setPartySearch':
      return { ...state, partySearch: action.value, partyListOpen: true };
    case 'openPartyList':
      return state.partyListOpen === action.open ? state : { ...state, partyListOpen: action.open };
    case 'chooseParty':
      return { ...state, form: { ...state.form, party_uuid: action.uuid }, partySearch: action.label, partyListOpen: false };
    case 'addSplit':
      return { ...state, splits: [...state.splits, emptySplit(state.form.method, state.form.account)] };
    case 'editSplit':
      return {
        ...state,
        splits: state.splits.map((split, index) => (index === action.index ? { ...split, [action.field]: action.value } : split)),
      };
    case 'removeSplit': {
      // The form always holds one split; removing the last leaves a fresh one.
      const splits = state.splits.filter((_, index) => index !== action.index);
      return { ...state, splits: splits.length > 0 ? splits : [emptySplit(state.form.method, state.form.account)] };
    }
    case 'setTab':
      return state.tab === action.tab ? state : { ...state, tab: action.tab };
    case 'setSearch':
      return { ...state, search: action.value };
    case 'load': {
      const { form, splits } = loadMoneyRecord(action.record, action.now);
      return { ...state, mode: 'form', form, splits, partySearch: action.partyLabel, partyListOpen: false, draftUuid: '' };
    }
    case 'draftFixed':
      return { ...state, draftUuid: action.uuid, form: { ...state.form, code: action.code } };
    case 'saved':
      return {
        ...state,
        form: { ...emptyMoneyForm(), paid_at: action.paidAt, jalali_date: action.jalaliDate },
        splits: [emptySplit()],
        partySearch: '',
        partyListOpen: false,
        draftUuid: '',
      };
    case 'reset':
      return initialTreasuryState();
  }
}

export const treasuryFeature = defineFeature<TreasuryState, TreasuryAction>({
  name: 'treasury',
  reducer: treasuryReducer,
  initial: initialTreasuryState,
  onNavigate: {
    'treasury-list': { type: 'showList' },
    'treasury-receipt': { type: 'showForm', kind: 'receipt' },
    'treasury-payment': { type: 'showForm', kind: 'payment' },
  },
  onIntent: (intent) =>
    intent.type === 'money-for-party'
      ? { type: 'presetParty', kind: intent.kind, uuid: intent.partyUuid, label: intent.label }
      : undefined,
  onSignOut: { type: 'reset' },
  formEdits: ['edit', 'setRegisterCheque', 'chooseParty', 'addSplit', 'editSplit', 'removeSplit'],
  formSettles: ['load', 'saved', 'reset'],
});

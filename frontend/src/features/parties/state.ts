// The parties screen's state, owned by the shell so that the search, the
// tab and a half-typed party survive a visit to another section.
import { defineFeature } from '../../lib/feature';
import type { AccountingRecentRecord } from '../../lib/types';
import { emptyPartyForm, loadParty, type Audience, type PartyForm } from './model';

export interface PartiesState {
  form: PartyForm;
  open: boolean;
  search: string;
  tab: Audience;
  /** A new party's uuid, fixed at its first save attempt and kept until one succeeds. */
  draftUuid: string;
}

export function initialPartiesState(): PartiesState {
  return { form: emptyPartyForm(), open: false, search: '', tab: 'wholesale', draftUuid: '' };
}

export type PartiesAction =
  | { type: 'newParty' }
  | { type: 'close' }
  | { type: 'load'; party: AccountingRecentRecord }
  | { type: 'edit'; field: 'name' | 'type' | 'user_id'; value: string }
  | { type: 'setActive'; value: boolean }
  | { type: 'setSearch'; value: string }
  | { type: 'setTab'; tab: Audience }
  | { type: 'draftFixed'; uuid: string }
  | { type: 'saved' }
  | { type: 'reset' };

export function partiesReducer(state: PartiesState, action: PartiesAction): PartiesState {
  switch (action.type) {
    case 'newParty':
      return { ...state, form: emptyPartyForm(), open: true, draftUuid: '' };
    case 'close':
      return { ...state, open: false };
    case 'load':
      return { ...state, form: loadParty(action.party), open: true, draftUuid: '' };
    case 'edit':
      return { ...state, form: { ...state.form, [action.field]: action.value } };
    case 'setActive':
      return { ...state, form: { ...state.form, is_active: action.value } };
    case 'setSearch':
      return { ...state, search: action.value };
    case 'setTab':
      return state.tab === action.tab ? state : { ...state, tab: action.tab };
    case 'draftFixed':
      return { ...state, draftUuid: action.uuid };
    case 'saved':
      return { ...state, form: emptyPartyForm(), draftUuid: '' };
    case 'reset':
      return initialPartiesState();
  }
}

export const partiesFeature = defineFeature<PartiesState, PartiesAction>({
  name: 'parties',
  reducer: partiesReducer,
  initial: initialPartiesState,
  onSignOut: { type: 'reset' },
  formEdits: ['edit', 'setActive'],
  formSettles: ['newParty', 'close', 'load', 'saved', 'reset'],
});

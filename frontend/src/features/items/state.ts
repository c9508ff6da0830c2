// The items screen's state, owned by the shell so that the search, the tab
// and a half-typed item survive a visit to another section.
import { defineFeature } from '../../lib/feature';
import type { AccountingRecentRecord } from '../../lib/types';
import { emptyItemForm, loadItem, type Activity, type ItemForm, type ItemTextField } from './model';

export interface ItemsState {
  form: ItemForm;
  open: boolean;
  search: string;
  tab: Activity;
  /** A new item's uuid, fixed at its first save attempt and kept until one succeeds. */
  draftUuid: string;
}

export function initialItemsState(): ItemsState {
  return { form: emptyItemForm(), open: false, search: '', tab: 'all', draftUuid: '' };
}

export type ItemsAction =
  | { type: 'newItem' }
  | { type: 'close' }
  | { type: 'load'; item: AccountingRecentRecord }
  | { type: 'edit'; field: ItemTextField; value: string }
  | { type: 'setFlag'; field: 'retail_purchase_enabled' | 'wholesale_purchase_enabled'; value: boolean }
  | { type: 'setSearch'; value: string }
  | { type: 'setTab'; tab: Activity }
  | { type: 'draftFixed'; uuid: string; code: string }
  | { type: 'saved' }
  | { type: 'reset' };

export function itemsReducer(state: ItemsState, action: ItemsAction): ItemsState {
  switch (action.type) {
    case 'newItem':
      return { ...state, form: emptyItemForm(), open: true, draftUuid: '' };
    case 'close':
      return { ...state, open: false };
    case 'load':
      return { ...state, form: loadItem(action.item), open: true, draftUuid: '' };
    case 'edit':
      return { ...state, form: { ...state.form, [action.field]: action.value } };
    case 'setFlag':
      return { ...state, form: { ...state.form, [action.field]: action.value } };
    case 'setSearch':
      return { ...state, search: action.value };
    case 'setTab':
      return state.tab === action.tab ? state : { ...state, tab: action.tab };
    case 'draftFixed':
      return { ...state, draftUuid: action.uuid, form: { ...state.form, code: action.code } };
    case 'saved':
      return { ...state, form: emptyItemForm(), draftUuid: '' };
    case 'reset':
      return initialItemsState();
  }
}

export const itemsFeature = defineFeature<ItemsState, ItemsAction>({
  name: 'items',
  reducer: itemsReducer,
  initial: initialItemsState,
  onSignOut: { type: 'reset' },
  formEdits: ['edit', 'setFlag'],
  formSettles: ['newItem', 'close', 'load', 'saved', 'reset'],
});

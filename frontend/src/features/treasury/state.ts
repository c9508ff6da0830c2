// The receipts and payments screen's state, owned by the shell. The screen's
// form builds on this; the menu's actions only need the mode and the kind.
import { defineFeature } from '../../lib/feature';

export interface TreasuryState {
  mode: 'list' | 'form';
  kind: 'receipt' | 'payment';
}

export type TreasuryAction = { type: 'showList' } | { type: 'showForm'; kind: 'receipt' | 'payment' };

export function treasuryReducer(state: TreasuryState, action: TreasuryAction): TreasuryState {
  switch (action.type) {
    case 'showList':
      return state.mode === 'list' ? state : { ...state, mode: 'list' };
    case 'showForm':
      return { ...state, mode: 'form', kind: action.kind };
  }
}

export const treasuryFeature = defineFeature<TreasuryState, TreasuryAction>({
  name: 'treasury',
  reducer: treasuryReducer,
  initial: () => ({ mode: 'list', kind: 'receipt' }),
  onNavigate: {
    'treasury-list': { type: 'showList' },
    'treasury-receipt': { type: 'showForm', kind: 'receipt' },
    'treasury-payment': { type: 'showForm', kind: 'payment' },
  },
});

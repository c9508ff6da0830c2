// The invoice screen's state, owned by the shell so that it survives section
// switches. The screen's full form builds on this; the menu's actions only
// need the type and the tab.
import { defineFeature } from '../../lib/feature';

export type InvoiceTab = 'lines' | 'other' | 'memo' | 'list';

export interface InvoiceState {
  entityType: 'sell' | 'buy';
  documentType: 'sale' | 'proforma' | 'buy' | 'prebuy';
  tab: InvoiceTab;
}

export type InvoiceAction = { type: 'setEntityType'; entityType: 'sell' | 'buy'; showLines?: boolean } | { type: 'setTab'; tab: InvoiceTab };

export function invoiceReducer(state: InvoiceState, action: InvoiceAction): InvoiceState {
  switch (action.type) {
    case 'setEntityType': {
      const changed = state.entityType !== action.entityType;
      return {
        ...state,
        entityType: action.entityType,
        documentType: changed ? (action.entityType === 'buy' ? 'buy' : 'sale') : state.documentType,
        tab: action.showLines ? 'lines' : state.tab,
      };
    }
    case 'setTab':
      return { ...state, tab: action.tab };
  }
}

export const invoiceFeature = defineFeature<InvoiceState, InvoiceAction>({
  name: 'invoice',
  reducer: invoiceReducer,
  initial: () => ({ entityType: 'sell', documentType: 'sale', tab: 'lines' }),
  onNavigate: {
    'sales-sell': { type: 'setEntityType', entityType: 'sell', showLines: true },
    'sales-buy': { type: 'setEntityType', entityType: 'buy', showLines: true },
  },
});

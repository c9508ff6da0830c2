// Small snapshot records shared by the invoice tests.
import type { AccountingDocumentLine, AccountingRecentRecord } from '../../lib/types';

export function itemRecord(uuid: string, title: string, details: Record<string, string> = {}, subtitle = ''): AccountingRecentRecord {
  return { entity_type: 'items', uuid, title, subtitle, details, updated_at: '2026-01-01T00:00:00Z' };
}

export function docLine(
  entity_type: 'sell_rel' | 'buy_rel',
  values: Partial<AccountingDocumentLine> = {},
): AccountingDocumentLine {
  return {
    entity_type,
    uuid: `${entity_type}-${Math.random()}`,
    document_uuid: '',
    item_uuid: '',
    title: '',
    quantity: '1',
    unit: 'عدد',
    amount: '0',
    updated_at: '2026-01-01T00:00:00Z',
    ...values,
  };
}

import { describe, expect, it } from 'vitest';
import { demoDashboard, demoRuntimeSnapshot, demoSave, demoStatusPanel } from './demo';
import type { OfflineRecordInput } from './types';

const NOW = new Date('2025-06-01T10:00:00Z');

function save(entity_type: string, payload: Record<string, unknown>, entity_uuid = 'u-1') {
  const input: OfflineRecordInput = { entity_type, entity_uuid, version: 1, payload };
  return demoSave(input, NOW).local_data!;
}

describe('fixed demonstration records', () => {
  it('share one start-up record between runtime snapshot and status panel', () => {
    const startup = demoRuntimeSnapshot().startup!;
    expect(startup).toEqual(demoStatusPanel().startup);
    expect(startup.tenant_code).toBe('demo-tenant');
    expect(new URL(startup.api_base_url!).pathname).toBe('/qov/api/v1');
    expect(['127.0.0.1', 'localhost']).toContain(new URL(startup.api_base_url!).hostname);
  });

  it('give every caller its own copy', () => {
    const mine = demoDashboard();
    mine.local_data!.counts!.items = 999;
    mine.local_data!.recent_parties!.pop();
    expect(demoDashboard().local_data!.counts!.items).toBe(4);
    expect(demoDashboard().local_data!.recent_parties).toHaveLength(1);
  });
});

describe('demoSave', () => {
  const titleCases: Array<[string, Record<string, unknown>, string, string]> = [
    ['number first', { number: 'INV-9', code: 'C', name: 'N', description: 'D', status: 'S', type: 'T' }, 'INV-9', 'D'],
    ['code when no number', { number: '', code: 'PAY-5', name: 'N', status: 'paid', type: 'T' }, 'PAY-5', 'paid'],
    ['name when neither', { name: 'N', type: 'receipt' }, 'N', 'receipt'],
    ['uuid when nothing', {}, 'u-1', ''],
  ];
  it.each(titleCases)('titles a document by %s', (_name, payload, title, subtitle) => {
    const doc = save('pay', payload).recent_documents![0];
    expect(doc).toEqual({ entity_type: 'pay', uuid: 'u-1', title, subtitle, updated_at: NOW.toISOString() });
  });

  it('keeps at most eight recent documents, newest first', () => {
    let data = save('sell', { number: 'S-1' });
    expect(data.recent_documents!.map((d) => d.title)).toEqual(['S-1', 'INV-1001', 'PAY-77']);
    const input: OfflineRecordInput = { entity_type: 'sell', entity_uuid: 'x', version: 1, payload: { number: 'S-2' } };
    data = demoSave(input, NOW).local_data!;
    expect(data.recent_documents).toHaveLength(3); // starts again from the fixed set
  });

  it('raises the count of the saved type only', () => {
    const cases: Array<[string, keyof NonNullable<ReturnType<typeof save>['counts']>]> = [
      ['parties', 'parties'],
      ['sell', 'sell'],
      ['buy', 'buy'],
      ['pay', 'pay'],
    ];
    const fixed = demoDashboard().local_data!.counts!;
    for (const [type, key] of cases) {
      const counts = save(type, {}).counts!;
      expect(counts).toEqual({ ...fixed, [key]: fixed[key] + 1 });
    }
    expect(save('items', { name: 'x' }).counts).toEqual(fixed);
    expect(save('sell_rel', {}).counts).toEqual(fixed);
  });

  it('puts a party first among parties with text details and defaults', () => {
    const data = save('parties', { name: '', user_id: 15, is_active: 0 }, 'party-x');
    expect(data.recent_parties![0]).toEqual({
      entity_type: 'parties',
      uuid: 'party-x',
      title: 'party-x',
      subtitle: 'party',
      details: { user_id: '15', is_active: '0' },
      updated_at: NOW.toISOString(),
    });
    expect(data.recent_documents!.map((d) => d.uuid)).not.toContain('party-x');
    expect(save('parties', { name: 'P' }).recent_parties![0]!.details!.is_active).toBe('1');
  });

  it('puts an item first among items with text details and defaults', () => {
    const data = save('items', { name: 'پیچ', code: 'P-1', price: 1200, cat_id: 3 }, 'item-x');
    expect(data.recent_items![0]).toEqual({
      entity_type: 'items',
      uuid: 'item-x',
      title: 'پیچ',
      subtitle: 'P-1',
      details: {
        price: '1200',
        cat_id: '3',
        description: '',
        company: '',
        retail_purchase_enabled: '1',
        wholesale_purchase_enabled: '1',
      },
      updated_at: NOW.toISOString(),
    });
    expect(save('items', {}).recent_items![0]!.details!.price).toBe('0');
  });
});

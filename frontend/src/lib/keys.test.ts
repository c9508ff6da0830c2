import { describe, expect, it } from 'vitest';
import { convertKeys, convertKeysInPlace, toSnakeKey } from './keys';

describe('toSnakeKey', () => {
  const cases: Array<[string, string]> = [
    ['IDs', 'i_ds'],
    ['APIBaseURL', 'api_base_url'],
    ['LocalAPIBaseURL', 'local_api_base_url'],
    ['DeviceID', 'device_id'],
    ['ReadyForSync', 'ready_for_sync'],
    ['LastResult', 'last_result'],
    ['SQLiteDatabaseAbs', 'sq_lite_database_abs'],
    ['Status', 'status'],
    ['pending_count', 'pending_count'],
    ['sell_rel', 'sell_rel'],
    ['retry2Count', 'retry2_count'],
    ['already_snake_Case', 'already_snake_case'],
    ['', ''],
  ];
  it.each(cases)('%s -> %s', (input, want) => {
    expect(toSnakeKey(input)).toBe(want);
  });
});

describe('convertKeys', () => {
  it('converts keys at every depth, inside lists and free-form mappings', () => {
    const input = {
      Startup: { APIBaseURL: 'http://x', DeviceID: 'd1' },
      Diagnostics: { LastResult: { PendingCount: 2 }, Events: [{ Level: 'info', CreatedAt: 't' }] },
      permissions: { canEditParties: true, sales: false },
      local_data: { recent_items: [{ details: { RetailPrice: '10', cat_id: 'c' } }] },
    };
    expect(convertKeys(input)).toEqual({
      startup: { api_base_url: 'http://x', device_id: 'd1' },
      diagnostics: { last_result: { pending_count: 2 }, events: [{ level: 'info', created_at: 't' }] },
      permissions: { can_edit_parties: true, sales: false },
      local_data: { recent_items: [{ details: { retail_price: '10', cat_id: 'c' } }] },
    });
  });

  it('leaves values other than lists and plain objects unchanged', () => {
    expect(convertKeys('MixedCase')).toBe('MixedCase');
    expect(convertKeys(42)).toBe(42);
    expect(convertKeys(null)).toBeNull();
    expect(convertKeys(false)).toBe(false);
    expect(convertKeys(['KeepMe', { KeyA: 'ValueB' }])).toEqual(['KeepMe', { key_a: 'ValueB' }]);
  });

  it('does not change the values under converted keys', () => {
    expect(convertKeys({ Message: 'APIBaseURL failed' })).toEqual({ message: 'APIBaseURL failed' });
  });
});

describe('convertKeysInPlace', () => {
  it('converts like convertKeys and reuses snake-case objects', () => {
    const fresh = () =>
      JSON.parse('{"local_data":{"recent_items":[{"details":{"cat_id":"1"}}]},"Startup":{"APIBaseURL":"x","IDs":[{"DeviceID":"d"}]}}');
    const input = fresh();
    const inner = input.local_data;
    const out = convertKeysInPlace(input) as Record<string, unknown>;
    expect(out).toEqual(convertKeys(fresh()));
    expect(out.local_data).toBe(inner);
  });
});

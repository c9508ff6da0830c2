import { describe, expect, it } from 'vitest';
import { newRecordUuid } from './uuid';

describe('newRecordUuid', () => {
  it('prefixes a random version-4 uuid', () => {
    expect(newRecordUuid('party')).toMatch(/^party-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newRecordUuid('sell')).not.toBe(newRecordUuid('sell'));
  });

  it('falls back to time and a number below 10000 without the crypto facility', () => {
    expect(newRecordUuid('item', {}, () => 1718000000000, () => 0.99999)).toBe('item-1718000000000-9999');
    expect(newRecordUuid('pay', null, () => 5, () => 0)).toBe('pay-5-0');
  });
});

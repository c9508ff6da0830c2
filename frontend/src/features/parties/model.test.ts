import { describe, expect, it } from 'vitest';
import type { AccountingRecentRecord } from '../../lib/types';
import { emptyPartyForm, filterParties, loadParty, partyPayload, type Audience } from './model';

function party(uuid: string, title: string, details: Record<string, string> = {}, subtitle = 'customer'): AccountingRecentRecord {
  return { entity_type: 'parties', uuid, title, subtitle, details, updated_at: '' };
}

const imported = party('user-7', 'شرکت آلفا', { user_id: '12', is_active: '1', mobile: '09120000007', phone: '021555', company: 'آلفا', national_id: '0012345678', balance: '' });

describe('party form', () => {
  it.each<[string, AccountingRecentRecord, object]>([
    ['an imported party', imported, { uuid: 'user-7', name: 'شرکت آلفا', type: 'customer', user_id: '12', is_active: true }],
    ['an inactive party', party('p', 'x', { is_active: '0' }), { is_active: false }],
    ['the subtitle "party" stays the type', party('p', 'x', {}, 'party'), { type: 'party' }],
    ['no subtitle reads as customer', party('p', 'x', {}, ''), { type: 'customer' }],
  ])('loads %s', (_, record, want) => {
    expect(loadParty(record)).toMatchObject(want);
  });

  it.each<[string, number]>([
    ['1,200', 1200],
    ['۱٬۲۰۰', 1200],
    ['١٢٠٠', 1200],
    ['', 0],
    ['abc', 0],
    [' 42 ', 42],
  ])('user id %j is saved as %d', (typed, want) => {
    expect(partyPayload({ ...emptyPartyForm(), name: 'x', user_id: typed }, undefined).user_id).toBe(want);
  });

  it('sends back the stored details an edit does not show', () => {
    const form = { ...loadParty(imported), name: ' آلفا نو ', is_active: false };
    expect(partyPayload(form, imported)).toEqual({
      user_id: 12,
      is_active: 0,
      mobile: '09120000007',
      phone: '021555',
      company: 'آلفا',
      national_id: '0012345678',
      name: 'آلفا نو',
      type: 'customer',
    });
  });

  it('a new party sends only its own keys', () => {
    expect(partyPayload({ ...emptyPartyForm(), name: 'نو' }, imported)).toEqual({ name: 'نو', type: 'customer', user_id: 0, is_active: 1 });
  });
});

describe('parties list', () => {
  const list = [
    party('party-1', 'علی رضایی', { mobile: '0912111' }),
    party('party-2', 'فروشگاه كوثر', { audience: 'retail' }),
    party('user-3', 'Shop', { audience: 'wholesale' }, 'supplier'),
  ];
  it.each<[string, Audience, string[]]>([
    ['', 'wholesale', ['party-1', 'user-3']],
    ['', 'retail', ['party-2']],
    ['کوثر', 'retail', ['party-2']],
    ['0912', 'wholesale', ['party-1']],
    ['SUPPLIER', 'wholesale', ['user-3']],
    ['user-', 'wholesale', ['user-3']],
    ['علی', 'retail', []],
  ])('search %j on %s', (search, tab, want) => {
    expect(filterParties(list, search, tab).map((p) => p.uuid)).toEqual(want);
  });
});

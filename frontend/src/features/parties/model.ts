// The parties screen's rules: the list filter, loading a party into the
// form and the payload a save sends. Plain functions with tests beside.
import { parseAmount } from '../../lib/numbers';
import { searchRecords, warmSearchIndex } from '../../lib/listSearch';
import type { CsvTable } from '../../lib/csv';
import type { AccountingRecentRecord } from '../../lib/types';

export interface PartyForm {
  uuid: string;
  name: string;
  type: string;
  user_id: string;
  is_active: boolean;
}

export type Audience = 'wholesale' | 'retail';

export function emptyPartyForm(): PartyForm {
  return { uuid: '', name: '', type: 'customer', user_id: '', is_active: true };
}

export function loadParty(party: AccountingRecentRecord): PartyForm {
  const d = party.details ?? {};
  return {
    uuid: party.uuid,
    name: party.title,
    type: party.subtitle || 'customer',
    user_id: d.user_id ?? '',
    is_active: d.is_active !== '0',
  };
}

// Details the snapshot computes or shows and that no party payload holds.
const NOT_PAYLOAD = new Set(['audience']);

/**
 * The payload of a save. An edit sends back every stored detail the form
 * does not show (a shop party's `mobile`, `phone`, `company`,
 * `national_id`, ...), because the store replaces a payload whole.
 */
export function partyPayload(form: PartyForm, stored: AccountingRecentRecord | undefined): Record<string, unknown> {
  const kept: Record<string, unknown> = {};
  if (stored && form.uuid !== '') {
    for (const [key, value] of Object.entries(stored.details ?? {})) {
      if (!NOT_PAYLOAD.has(key) && value !== '') kept[key] = value;
    }
  }
  return {
    ...kept,
    name: form.name.trim(),
    type: form.type,
    // Whole ids only: "1,200" and "۱٬۲۰۰" are 1200, letters are 0.
    user_id: Math.trunc(parseAmount(form.user_id)),
    is_active: form.is_active ? 1 : 0,
  };
}

// uuid, title, subtitle and mobile: the placeholder promises the mobile too.
const partyKeyText = (p: AccountingRecentRecord) => [p.uuid, p.title, p.subtitle, p.details?.mobile ?? ''].join('\n');

/** Builds the search keys in idle moments ahead of the first keystroke; returns the cancel. */
export function warmPartyKeys(parties: readonly AccountingRecentRecord[]): () => void {
  return warmSearchIndex(parties, partyKeyText);
}

/** The listed parties: those matching the search, then those of the audience tab. */
export function filterParties(parties: readonly AccountingRecentRecord[], search: string, tab: Audience): AccountingRecentRecord[] {
  const retail = tab === 'retail';
  return searchRecords(parties, partyKeyText, search).filter((p) => (p.details?.audience === 'retail') === retail);
}

/** The listed parties as the table shows them, for a spreadsheet. */
export function partiesTable(rows: readonly AccountingRecentRecord[], balance: (uuid: string) => number): CsvTable {
  return {
    headers: ['#', 'نوع مخاطب', 'موبایل', 'مانده'],
    rows: rows.map((party, index) => [index + 1, party.title, party.details?.mobile ?? '', balance(party.uuid)]),
  };
}

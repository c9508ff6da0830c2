import { describe, expect, it } from 'vitest';
import { createOperationRunner, INITIAL_OPERATION_STATUS, type OperationStatus } from '../../lib/operation';
import { createStore, createValueStore } from '../../lib/store';
import type { AccountingDashboardSnapshot, AccountingRecentRecord, OfflineBatchRecord } from '../../lib/types';
import { localViews } from '../../lib/views';
import { createTreasuryActions, NO_PARTY } from './actions';
import { emptySplit } from './model';
import { initialTreasuryState, treasuryFeature, treasuryReducer, type TreasuryAction, type TreasuryState } from './state';

const run = (state: TreasuryState, ...actions: TreasuryAction[]) => actions.reduce(treasuryReducer, state);
const NOW = () => new Date(2026, 0, 2, 10, 30);
const edited: AccountingRecentRecord = {
  entity_type: 'pay',
  uuid: 'pay-old',
  title: 'REC-OLD',
  subtitle: '',
  details: { code: 'REC-OLD', oid: 'party-1', price: '900', gateway_ref: '{"type":"receipt","note":"قدیمی"}' },
  updated_at: '2026-01-01T08:00:00Z',
};
const loaded = run(initialTreasuryState(), { type: 'load', record: edited, partyLabel: 'علی', now: NOW });

describe('the money form state', () => {
  it('starts a new record from the menu, the list buttons and the parties screen while one is being edited', () => {
    const actions: TreasuryAction[] = [
      treasuryFeature.onNavigate!['treasury-receipt']!,
      treasuryFeature.onNavigate!['treasury-payment']!,
      { type: 'showForm', kind: 'receipt', method: 'cheque' },
      treasuryFeature.onIntent!({ type: 'money-for-party', partyUuid: 'party-2', label: 'رضا', kind: 'payment' })!,
    ];
    for (const action of actions) {
      const next = treasuryReducer(loaded, action);
      expect(next.form.uuid).toBe('');
      expect(next.form.code).toBe('');
      expect(next.form.gateway_ref).toBe('');
      expect(next.mode).toBe('form');
    }
    expect(treasuryReducer(loaded, actions[3]!)).toMatchObject({ form: { party_uuid: 'party-2', type: 'payment' }, partySearch: 'رضا' });
  });

  it('keeps a new record half typed when switching between receipt and payment', () => {
    const typed = run(initialTreasuryState(), { type: 'edit', field: 'price', value: '500' }, { type: 'chooseParty', uuid: 'party-1', label: 'علی' });
    const switched = run(typed, { type: 'showList' }, { type: 'showForm', kind: 'payment' });
    expect(switched.form).toMatchObject({ type: 'payment', price: '500', party_uuid: 'party-1' });
    expect(switched.partySearch).toBe('علی');
  });

  it('adds splits with the form method and account, and removing the first leaves the second', () => {
    const state = run(
      initialTreasuryState(),
      { type: 'edit', field: 'method', value: 'pos' },
      { type: 'edit', field: 'account', value: 'pos' },
      { type: 'addSplit' },
      { type: 'editSplit', index: 0, field: 'amount', value: '1' },
      { type: 'editSplit', index: 1, field: 'amount', value: '2' },
      { type: 'removeSplit', index: 0 },
    );
    expect(state.splits).toEqual([{ ...emptySplit('pos', 'pos'), amount: '2' }]);
    expect(run(state, { type: 'removeSplit', index: 0 }).splits).toEqual([emptySplit('pos', 'pos')]);
  });

  it('resets to a fresh receipt after a save, keeping the mode and the list filter', () => {
    const state = run(loaded, { type: 'setTab', tab: 'cheque' }, { type: 'setSearch', value: 'ملت' }, { type: 'saved', paidAt: '2026-01-02T10:30', jalaliDate: '۱۴۰۴/۱۰/۱۲' });
    expect(state.form).toMatchObject({ uuid: '', type: 'receipt', method: 'cash', price: '', paid_at: '2026-01-02T10:30', jalali_date: '۱۴۰۴/۱۰/۱۲' });
    expect(state).toMatchObject({ tab: 'cheque', search: 'ملت', mode: 'form', splits: [emptySplit()] });
  });
});

describe('saving', () => {
  function setup(initial: TreasuryState, saveBatch: (records: readonly OfflineBatchRecord[]) => Promise<{ data: AccountingDashboardSnapshot }>) {
    const status = createValueStore<OperationStatus>(INITIAL_OPERATION_STATUS);
    const data = createValueStore({ dashboard: null as AccountingDashboardSnapshot | null });
    const runner = createOperationRunner({ status, notice: { show: () => {}, clear: () => {} }, reload: async () => {}, catalogSync: async () => null });
    const errors: string[] = [];
    const store = createStore(treasuryReducer, initial);
    let n = 0;
    const actions = createTreasuryActions({
      shell: { run: runner.run, setErrorText: (text: string) => errors.push(text), bridge: { saveBatch }, stores: { status, data } } as never,
      store,
      views: () => localViews(data.getState().dashboard?.local_data),
      now: NOW,
      makeUuid: (prefix) => `${prefix}-${++n}`,
    });
    return { actions, store, errors };
  }
  const withParty = run(initialTreasuryState(), { type: 'chooseParty', uuid: 'party-1', label: 'علی' }, { type: 'edit', field: 'price', value: '10' });

  it('needs a party and sends nothing without one', async () => {
    const sent: unknown[] = [];
    const { actions, errors } = setup(initialTreasuryState(), async (records) => (sent.push(records), { data: {} }));
    expect(await actions.save()).toBe(false);
    expect(errors).toEqual([NO_PARTY]);
    expect(sent).toEqual([]);
  });

  it('saves the record with its splits in one batch, retries a failed new save under the same uuid and code, and refuses a second save meanwhile', async () => {
    const sent: OfflineBatchRecord[][] = [];
    let fail = true;
    let release: () => void = () => {};
    const { actions, store } = setup(
      run(withParty, { type: 'addSplit' }, { type: 'editSplit', index: 1, field: 'amount', value: '۵' }),
      async (records) => {
        sent.push([...records]);
        if (fail) throw new Error('disk full');
        await new Promise<void>((resolve) => (release = resolve));
        return { data: {} };
      },
    );
    expect(await actions.save()).toBe(false);
    fail = false;
    const first = actions.save();
    expect(await actions.save()).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toEqual(sent[0]);
    expect(sent[0]).toHaveLength(1);
    const [record] = sent[0]!;
    expect(record).toMatchObject({ entity_type: 'pay', entity_uuid: 'pay-1', operation: 'upsert', version: 1 });
    expect(record!.payload).toMatchObject({ code: 'REC-202601021030', oid: 'party-1', price: '10' });
    expect(JSON.parse(record!.payload!.gateway_ref as string).splits.map((s: { amount: string }) => s.amount)).toEqual(['', '5']);
    expect(store.getState().form.uuid).toBe('');
    expect(store.getState().draftUuid).toBe('');
  });

  it('gives a payment right after a receipt a PAY code, and an edit keeps its uuid and code', async () => {
    const sent: OfflineBatchRecord[] = [];
    const { actions, store } = setup(withParty, async (records) => (sent.push(...records), { data: {} }));
    await actions.save();
    store.dispatch({ type: 'showForm', kind: 'payment' });
    store.dispatch({ type: 'chooseParty', uuid: 'party-1', label: 'علی' });
    await actions.save();
    store.dispatch({ type: 'load', record: edited, partyLabel: 'علی', now: NOW });
    await actions.save();
    expect(sent.map((r) => [r.entity_uuid, r.payload!.code])).toEqual([
      ['pay-1', 'REC-202601021030'],
      ['pay-2', 'PAY-202601021030'],
      ['pay-old', 'REC-OLD'],
    ]);
  });
});

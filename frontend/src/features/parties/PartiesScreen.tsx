// The parties screen: the list with its search and audience tabs, an inline
// form for a new or edited party, and shortcuts that start an invoice, a
// receipt or a payment for a party on their own screens.
import { memo, useEffect, useMemo, type FormEvent, type KeyboardEvent } from 'react';
import { useFeatureStore } from '../../lib/feature';
import { formatAmount } from '../../lib/numbers';
import { useStoreSelect } from '../../lib/store';
import type { AccountingRecentRecord } from '../../lib/types';
import { newRecordUuid } from '../../lib/uuid';
import { localViews, partyBalance, type LocalViews } from '../../lib/views';
import { useBusy, useLocalViews, useShell, useSyncStates } from '../../shell/hooks';
import type { SyncStates } from '../../lib/syncState';
import { syncStateColumn } from '../../ui/SyncBadge';
import type { Shell } from '../../shell/shell';
import { DataTable, type Column } from '../../ui/DataTable';
import { Figure } from '../../ui/Figure';
import { Tabs } from '../../ui/Tabs';
import { ExportButton } from '../../ui/ExportButton';
import { Toolbar } from '../../ui/Toolbar';
import { filterParties, partiesTable, partyPayload, warmPartyKeys } from './model';
import { partiesFeature, type PartiesAction, type PartiesState } from './state';
import '../../styles/records.css';

export const NO_NAME = 'نام طرف حساب را وارد کن.';
export const SAVE_LABEL = 'در حال ثبت طرف حساب...';
export const SAVE_EDIT_LABEL = 'در حال ذخیره ویرایش طرف حساب...';
export const SAVED = 'طرف حساب به نسخه آفلاین اضافه شد و در صف sync قرار گرفت.';
export const SAVED_EDIT = 'طرف حساب محلی ویرایش شد و در صف sync قرار گرفت.';

const TYPES: ReadonlyArray<[string, string]> = [
  ['customer', 'مشتری'],
  ['supplier', 'تامین کننده'],
  ['employee', 'کارمند'],
  ['other', 'سایر'],
];

const selectAll = (state: PartiesState) => state;

type ShellLike = Pick<Shell, 'run' | 'setErrorText' | 'bridge' | 'stores'>;

/** Saves the form as one "parties" record; a new party keeps its uuid across failed attempts. */
export async function saveParty(shell: ShellLike, store: { getState: () => PartiesState; dispatch: (a: PartiesAction) => void }, makeUuid: (prefix: string) => string) {
  let state = store.getState();
  if (state.form.name.trim() === '') {
    shell.setErrorText(NO_NAME);
    return false;
  }
  if (shell.stores.status.getState().busyScopes.includes('party-form')) return false;
  const editing = state.form.uuid !== '';
  if (!editing && state.draftUuid === '') {
    store.dispatch({ type: 'draftFixed', uuid: makeUuid('party') });
    state = store.getState();
  }
  const uuid = editing ? state.form.uuid : state.draftUuid;
  const stored = localViews(shell.stores.data.getState().dashboard?.local_data).partyByUuid.get(uuid);
  const record = { entity_type: 'parties', entity_uuid: uuid, operation: 'upsert' as const, version: 1, payload: partyPayload(state.form, stored) };
  const result = await shell.run(
    'party-form',
    async () => {
      const answer = await shell.bridge.saveBatch([record]);
      shell.stores.data.dispatch({ dashboard: answer.data });
      store.dispatch({ type: 'saved' });
      return answer;
    },
    { label: editing ? SAVE_EDIT_LABEL : SAVE_LABEL, notice: editing ? SAVED_EDIT : SAVED },
  );
  return result.ok;
}

export function PartiesScreen() {
  const shell = useShell();
  const store = useFeatureStore(partiesFeature);
  const state = useStoreSelect(store, selectAll);
  const views = useLocalViews();
  const sync = useSyncStates();
  const busy = useBusy();
  const dispatch = store.dispatch;
  const shown = useMemo(() => filterParties(views.partiesSorted, state.search, state.tab), [views, state.search, state.tab]);
  const { form } = state;
  const editing = form.uuid !== '';
  const sorted = views.partiesSorted;
  useEffect(() => warmPartyKeys(sorted), [sorted]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void saveParty(shell, store, newRecordUuid);
  };
  const actions = useMemo(
    () => ({
      edit: (party: AccountingRecentRecord) => dispatch({ type: 'load', party }),
      invoice: (party: AccountingRecentRecord) => {
        shell.sendIntent({ type: 'invoice-for-party', partyUuid: party.uuid, label: party.title || party.uuid, entityType: 'sell' });
        shell.switchSection('sales');
      },
      money: (party: AccountingRecentRecord, kind: 'receipt' | 'payment') => {
        shell.sendIntent({ type: 'money-for-party', partyUuid: party.uuid, label: party.title || party.uuid, kind });
        shell.switchSection('treasury');
      },
    }),
    [dispatch, shell],
  );

  return (
    <section className="screen-panel parties-screen" aria-label="طرف حسابها" data-screen="parties" data-nav-anchor="parties-list">
      <Toolbar label="ابزار طرف حسابها">
        <h2 className="screen-title">طرف حسابها</h2>
        <div className="figures">
          <Figure label="تعداد" value={shown.length} />
        </div>
        <button type="button" className="primary" onClick={() => dispatch({ type: 'newParty' })}>طرف حساب جدید</button>
        <ExportButton name="parties" table={() => partiesTable(shown, (uuid) => partyBalance(views, uuid))} />
      </Toolbar>
      <div className="list-filters">
        <label className="field">
          <span>جستجو</span>
          <input type="search" placeholder="نام یا موبایل" value={state.search} onChange={(e) => dispatch({ type: 'setSearch', value: e.target.value })} onKeyDown={searchOnly} />
        </label>
      </div>
      {state.open && (
        <form className="form-grid record-panel" aria-label={editing ? 'ویرایش طرف حساب' : 'طرف حساب جدید'} onSubmit={submit}>
          <label className="field">
            <span>نام</span>
            <input value={form.name} onChange={(e) => dispatch({ type: 'edit', field: 'name', value: e.target.value })} />
          </label>
          <label className="field">
            <span>نوع</span>
            <select value={form.type} onChange={(e) => dispatch({ type: 'edit', field: 'type', value: e.target.value })}>
              {!TYPES.some(([value]) => value === form.type) && <option value={form.type}>{form.type}</option>}
              {TYPES.map(([value, label]) => (
                <option key={value} value={value}>{label}</option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>شناسه کاربر</span>
            <input inputMode="numeric" dir="ltr" value={form.user_id} onChange={(e) => dispatch({ type: 'edit', field: 'user_id', value: e.target.value })} />
          </label>
          <label className="field check">
            <input type="checkbox" checked={form.is_active} onChange={(e) => dispatch({ type: 'setActive', value: e.target.checked })} />
            <span>فعال</span>
          </label>
          <button type="submit" className="primary" disabled={busy}>{editing ? 'ذخیره' : 'ثبت'}</button>
          <button type="button" onClick={() => dispatch({ type: 'close' })}>بستن</button>
        </form>
      )}
      <Tabs
        label="مخاطبان"
        tabs={[
          { key: 'wholesale', title: 'عمده' },
          { key: 'retail', title: 'تکفروشی' },
        ]}
        active={state.tab}
        onChange={(tab) => dispatch({ type: 'setTab', tab })}
      />
      <PartiesTable rows={shown} views={views} sync={sync} retail={state.tab === 'retail'} actions={actions} />
    </section>
  );
}

/** Enter in a search box searches (the list follows the typing); it never submits a form. */
function searchOnly(event: KeyboardEvent<HTMLInputElement>) {
  if (event.key === 'Enter') event.preventDefault();
}

interface RowActions {
  edit: (party: AccountingRecentRecord) => void;
  invoice: (party: AccountingRecentRecord) => void;
  money: (party: AccountingRecentRecord, kind: 'receipt' | 'payment') => void;
}

const PartiesTable = memo(function PartiesTable({ rows, views, sync, retail, actions }: { rows: AccountingRecentRecord[]; views: LocalViews; sync: SyncStates; retail: boolean; actions: RowActions }) {
  const columns = useMemo<Column<AccountingRecentRecord>[]>(
    () => [
      { key: 'n', header: '#', cell: (_, index) => index + 1, numeric: true },
      { key: 'title', header: 'نوع مخاطب', cell: (party) => party.title },
      { key: 'mobile', header: 'موبایل', cell: (party) => <span dir="ltr">{party.details?.mobile || '—'}</span> },
      { key: 'balance', header: 'مانده', cell: (party) => formatAmount(partyBalance(views, party.uuid)), numeric: true },
      syncStateColumn<AccountingRecentRecord>((party) => sync.record(party.uuid)),
      {
        key: 'ops',
        header: 'عملیات',
        cell: (party) => (
          <div className="row-actions">
            <button type="button" aria-label={`ویرایش ${party.title}`} onClick={() => actions.edit(party)}>ویرایش</button>
            <button type="button" aria-label={`فاکتور ${party.title}`} onClick={() => actions.invoice(party)}>فاکتور</button>
            <button type="button" aria-label={`دریافت ${party.title}`} onClick={() => actions.money(party, 'receipt')}>دریافت</button>
            <button type="button" aria-label={`پرداخت ${party.title}`} onClick={() => actions.money(party, 'payment')}>پرداخت</button>
          </div>
        ),
      },
    ],
    [views, sync, actions],
  );
  return (
    <DataTable
      label="فهرست طرف حسابها"
      columns={columns}
      rows={rows}
      rowKey={(party) => party.uuid}
      empty={retail ? 'مخاطب تکفروشی نیست.' : 'مخاطب عمده نیست.'}
    />
  );
});

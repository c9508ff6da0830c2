// The items screen: the list with its search and activity tabs and an
// inline form for a new or edited item with its automatic code.
import { memo, useCallback, useEffect, useMemo, type FormEvent, type KeyboardEvent } from 'react';
import { useFeatureStore } from '../../lib/feature';
import { formatAmount, formatCount } from '../../lib/numbers';
import { useStoreSelect } from '../../lib/store';
import type { AccountingRecentRecord } from '../../lib/types';
import { newRecordUuid } from '../../lib/uuid';
import { itemStock, localViews, type LocalViews } from '../../lib/views';
import { useBusy, useLocalViews, useShell, useSyncStates } from '../../shell/hooks';
import type { SyncStates } from '../../lib/syncState';
import { syncStateColumn } from '../../ui/SyncBadge';
import type { Shell } from '../../shell/shell';
import { DataTable, type Column } from '../../ui/DataTable';
import { Figure } from '../../ui/Figure';
import { NumericField } from '../../ui/NumericField';
import { Tabs } from '../../ui/Tabs';
import { ExportButton } from '../../ui/ExportButton';
import { Toolbar } from '../../ui/Toolbar';
import { codeForSave, filterItems, itemsTable, warmItemKeys, itemPayload, type Activity, type ItemTextField } from './model';
import { itemsFeature, type ItemsAction, type ItemsState } from './state';
import '../../styles/records.css';

export const NO_NAME = 'نام کالا را وارد کن.';
export const SAVE_LABEL = 'در حال ثبت کالا...';
export const SAVE_EDIT_LABEL = 'در حال ذخیره ویرایش کالا...';
export const SAVED = 'کالای محلی ثبت شد و در فرمهای فروش/خرید قابل استفاده است.';
export const SAVED_EDIT = 'کالای محلی ویرایش شد.';

type ShellLike = Pick<Shell, 'run' | 'setErrorText' | 'bridge' | 'stores'>;

const selectAll = (state: ItemsState) => state;

/** Saves the form as one "items" record; a new item keeps its uuid and code across failed attempts. */
export async function saveItem(
  shell: ShellLike,
  store: { getState: () => ItemsState; dispatch: (a: ItemsAction) => void },
  makeUuid: (prefix: string) => string,
  now: () => Date,
) {
  let state = store.getState();
  if (state.form.name.trim() === '') {
    shell.setErrorText(NO_NAME);
    return false;
  }
  if (shell.stores.status.getState().busyScopes.includes('item-form')) return false;
  const views = localViews(shell.stores.data.getState().dashboard?.local_data);
  const editing = state.form.uuid !== '';
  if (state.form.code.trim() === '' || (!editing && state.draftUuid === '')) {
    const code = codeForSave(state.form, now(), views.takenCodes);
    store.dispatch({ type: 'draftFixed', uuid: editing ? '' : state.draftUuid || makeUuid('item'), code });
    state = store.getState();
  }
  const uuid = editing ? state.form.uuid : state.draftUuid;
  const record = {
    entity_type: 'items',
    entity_uuid: uuid,
    operation: 'upsert' as const,
    version: 1,
    payload: itemPayload(state.form, views.itemByUuid.get(uuid)),
  };
  const result = await shell.run(
    'item-form',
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

/** Enter in a search box searches (the list follows the typing); it never submits a form. */
function searchOnly(event: KeyboardEvent<HTMLInputElement>) {
  if (event.key === 'Enter') event.preventDefault();
}

const TEXT_FIELDS: ReadonlyArray<[ItemTextField, string]> = [
  ['name', 'نام کالا'],
  ['code', 'کد'],
];
const MORE_FIELDS: ReadonlyArray<[ItemTextField, string]> = [
  ['cat_id', 'دسته'],
  ['company', 'برند'],
  ['description', 'توضیح'],
];

export function ItemsScreen() {
  const shell = useShell();
  const store = useFeatureStore(itemsFeature);
  const state = useStoreSelect(store, selectAll);
  const views = useLocalViews();
  const sync = useSyncStates();
  const busy = useBusy();
  const dispatch = store.dispatch;
  const list = useMemo(
    () => filterItems(views.itemsSorted, state.search, state.tab),
    [views, state.search, state.tab],
  );
  // The search keys are built once per loaded answer; building them when idle spares the first keystroke.
  const sorted = views.itemsSorted;
  useEffect(() => warmItemKeys(sorted), [sorted]);
  const editItem = useCallback((item: AccountingRecentRecord) => dispatch({ type: 'load', item }), [dispatch]);
  const { form } = state;
  const editing = form.uuid !== '';
  const edit = (field: ItemTextField) => (value: string) => dispatch({ type: 'edit', field, value });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void saveItem(shell, store, newRecordUuid, () => new Date());
  };
  const tabs: { key: Activity; title: string }[] = [
    { key: 'all', title: `همه (${formatCount(list.counts.all)})` },
    { key: 'active', title: `فعال (${formatCount(list.counts.active)})` },
    { key: 'inactive', title: `غیرفعال (${formatCount(list.counts.inactive)})` },
  ];
  const textField = ([field, label]: [ItemTextField, string]) => (
    <label className="field" key={field}>
      <span>{label}</span>
      <input value={form[field]} onChange={(e) => edit(field)(e.target.value)} />
    </label>
  );

  return (
    <section className="screen-panel items-screen" aria-label="کالاهای حسابداری" data-screen="products" data-nav-anchor="products-list">
      <Toolbar label="ابزار کالاها">
        <h2 className="screen-title">کالاهای حسابداری</h2>
        <div className="figures">
          <Figure label="تعداد" value={list.shown.length} />
        </div>
        <button type="button" className="primary" onClick={() => dispatch({ type: 'newItem' })}>کالای جدید</button>
        <ExportButton name="items" table={() => itemsTable(list.shown, (item) => itemStock(views, item))} />
      </Toolbar>
      {state.open && (
        <form className="form-grid record-panel" aria-label={editing ? 'ویرایش کالا' : 'کالای جدید'} onSubmit={submit}>
          {TEXT_FIELDS.map(textField)}
          <NumericField label="قیمت تک" value={form.retail_price} onValueChange={edit('retail_price')} />
          <NumericField label="قیمت عمده" value={form.wholesale_price} onValueChange={edit('wholesale_price')} />
          {MORE_FIELDS.map(textField)}
          <label className="field check">
            <input type="checkbox" checked={form.retail_purchase_enabled} onChange={(e) => dispatch({ type: 'setFlag', field: 'retail_purchase_enabled', value: e.target.checked })} />
            <span>خرید تک</span>
          </label>
          <label className="field check">
            <input type="checkbox" checked={form.wholesale_purchase_enabled} onChange={(e) => dispatch({ type: 'setFlag', field: 'wholesale_purchase_enabled', value: e.target.checked })} />
            <span>خرید عمده</span>
          </label>
          <button type="submit" className="primary" disabled={busy}>{editing ? 'ذخیره' : 'ثبت'}</button>
          <button type="button" onClick={() => dispatch({ type: 'close' })}>بستن</button>
        </form>
      )}
      <div className="list-filters">
        <Tabs label="وضعیت کالاها" tabs={tabs} active={state.tab} onChange={(tab) => dispatch({ type: 'setTab', tab })} />
        <label className="field">
          <span className="visually-hidden">جستجو</span>
          <input type="search" aria-label="جستجو" placeholder="جستجوی نام یا کد" value={state.search} onChange={(e) => dispatch({ type: 'setSearch', value: e.target.value })} onKeyDown={searchOnly} />
        </label>
      </div>
      <ItemsTable rows={list.shown} views={views} sync={sync} onEdit={editItem} />
    </section>
  );
}

const ItemsTable = memo(function ItemsTable({ rows, views, sync, onEdit }: { rows: AccountingRecentRecord[]; views: LocalViews; sync: SyncStates; onEdit: (item: AccountingRecentRecord) => void }) {
  const columns = useMemo<Column<AccountingRecentRecord>[]>(
    () => [
      {
        key: 'item',
        header: 'کالا',
        cell: (item) => (
          <div className="item-cell">
            <strong>{item.title}</strong>
            {item.subtitle && <small dir="ltr">{item.subtitle}</small>}
          </div>
        ),
      },
      { key: 'price', header: 'قیمت', cell: (item) => formatAmount(item.details?.price), numeric: true },
      { key: 'stock', header: 'موجودی', cell: (item) => formatAmount(itemStock(views, item)), numeric: true },
      syncStateColumn<AccountingRecentRecord>((item) => sync.record(item.uuid)),
      {
        key: 'ops',
        header: 'عملیات',
        cell: (item) => (
          <button type="button" aria-label={`ویرایش ${item.title}`} onClick={() => onEdit(item)}>ویرایش</button>
        ),
      },
    ],
    [views, sync, onEdit],
  );
  return <DataTable label="فهرست کالاها" columns={columns} rows={rows} rowKey={(item) => item.uuid} empty="کالایی با این جستجو پیدا نشد." />;
});

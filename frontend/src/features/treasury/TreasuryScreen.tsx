// The receipts and payments screen: a form for one record with its cheque
// box and splits, and a list of every local money record. Its state lives
// in the shell (state.ts), so both survive a visit to another section.
import { memo, useEffect, useMemo, type FormEvent, type KeyboardEvent } from 'react';
import { useFeatureStore } from '../../lib/feature';
import { CHEQUE_BANKS, MONEY_ACCOUNTS, PAYMENT_METHODS, type MoneyRow } from '../../lib/money';
import { formatAmount, formatCount } from '../../lib/numbers';
import { useStoreSelect } from '../../lib/store';
import { newRecordUuid } from '../../lib/uuid';
import { localViews, partyBalance, partyTitle, type LocalViews } from '../../lib/views';
import { useBusy, useLocalViews, useShell, useSyncStates } from '../../shell/hooks';
import type { SyncStates } from '../../lib/syncState';
import { syncStateColumn } from '../../ui/SyncBadge';
import { DataTable, type Column } from '../../ui/DataTable';
import { Figure } from '../../ui/Figure';
import { NumericField } from '../../ui/NumericField';
import { Tabs } from '../../ui/Tabs';
import { ExportButton } from '../../ui/ExportButton';
import { Toolbar } from '../../ui/Toolbar';
import { createTreasuryActions, type TreasuryActions } from './actions';
import { filterMoneyRows, moneyFigures, moneyTable, type MoneyTab, type MoneyTextField, type Split } from './model';
import { PartyCombo } from '../../ui/PartyCombo';
import { treasuryFeature, type TreasuryAction, type TreasuryState } from './state';
import '../../styles/records.css';

const METHOD_CHOICES: ReadonlyArray<[string, string]> = [
  ['cash', PAYMENT_METHODS.cash],
  ['pos', PAYMENT_METHODS.pos],
  ['card', PAYMENT_METHODS.card],
  ['transfer', PAYMENT_METHODS.transfer],
  ['cheque', PAYMENT_METHODS.cheque],
  ['other', PAYMENT_METHODS.other],
];

const selectAll = (state: TreasuryState) => state;

/** Alt+S (on any keyboard layout: the physical S key). */
function isSaveKey(event: KeyboardEvent | globalThis.KeyboardEvent): boolean {
  return event.altKey && !event.ctrlKey && !event.metaKey && event.code === 'KeyS';
}

export function TreasuryScreen() {
  const shell = useShell();
  const store = useFeatureStore(treasuryFeature);
  const state = useStoreSelect(store, selectAll);
  const views = useLocalViews();
  const actions = useMemo(
    () =>
      createTreasuryActions({
        shell,
        store,
        views: () => localViews(shell.stores.data.getState().dashboard?.local_data),
        now: () => new Date(),
        makeUuid: newRecordUuid,
      }),
    [shell, store],
  );

  // Alt+S saves in either mode while this section is shown.
  useEffect(
    () =>
      shell.onKeyDown((event) => {
        if (event.defaultPrevented || event.isComposing || !isSaveKey(event)) return;
        event.preventDefault();
        void actions.save();
      }),
    [shell, actions],
  );
  useEffect(
    () =>
      shell.onPointerDown((event) => {
        const target = event.target instanceof Element ? event.target : null;
        if (target?.closest('[data-pick-list], .party-combo')) return;
        store.dispatch({ type: 'openPartyList', open: false });
      }),
    [shell, store],
  );

  return state.mode === 'list' ? (
    <MoneyList state={state} views={views} dispatch={store.dispatch} actions={actions} />
  ) : (
    <MoneyFormView state={state} views={views} dispatch={store.dispatch} actions={actions} />
  );
}

interface ViewProps {
  state: TreasuryState;
  views: LocalViews;
  dispatch: (action: TreasuryAction) => void;
  actions: TreasuryActions;
}

function Choices({ items, empty }: { items: ReadonlyArray<[string, string]>; empty?: string }) {
  return (
    <>
      {empty !== undefined && <option value="">{empty}</option>}
      {items.map(([value, label]) => (
        <option key={value} value={value}>
          {label}
        </option>
      ))}
    </>
  );
}

const ACCOUNT_CHOICES: ReadonlyArray<[string, string]> = MONEY_ACCOUNTS.map((a) => [a.id, a.name]);
const BANK_CHOICES: ReadonlyArray<[string, string]> = CHEQUE_BANKS.map((b) => [b, b]);

function MoneyFormView({ state, views, dispatch, actions }: ViewProps) {
  const busy = useBusy();
  const { form, splits } = state;
  const edit = (field: MoneyTextField) => (value: string) => dispatch({ type: 'edit', field, value });
  const cheque = form.method === 'cheque';
  const title = form.type === 'payment' ? 'پرداخت' : 'دریافت';
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void actions.save();
  };
  return (
    <section className="screen-panel treasury-screen" aria-label={title} data-screen="treasury" data-nav-anchor="treasury-receipt treasury-payment">
      <form onSubmit={submit} aria-label={`فرم ${title}`}>
        <Toolbar label="ابزار خزانه">
          <h2 className="screen-title">{title}</h2>
          <span className="tag">خزانه</span>
          <div className="figures">
            <div className="figure">
              <span className="figure-label">طرف حساب</span>
              <strong className="figure-value">{partyTitle(views, form.party_uuid)}</strong>
            </div>
            <Figure label="مبلغ" value={form.price} />
          </div>
          <button type="button" onClick={() => dispatch({ type: 'showList' })}>فهرست</button>
          <button type="button" onClick={() => void actions.save()} disabled={busy}>ثبت و جدید</button>
          <button type="submit" className="primary">ثبت</button>
        </Toolbar>
        <div className="form-grid treasury-fields">
          {form.type !== 'double' && <PartyCombo text={state.partySearch} open={state.partyListOpen} views={views} dispatch={dispatch} />}
          <label className="field">
            <span>روش</span>
            <select value={form.method} onChange={(e) => edit('method')(e.target.value)}>
              <Choices items={METHOD_CHOICES} />
            </select>
          </label>
          <NumericField label="مبلغ" placeholder="0" value={form.price} onValueChange={edit('price')} />
          <label className="field">
            <span>مانده</span>
            <input readOnly dir="ltr" value={formatAmount(form.party_uuid === '' ? 0 : partyBalance(views, form.party_uuid))} />
          </label>
          <label className="field">
            <span>تاریخ</span>
            <input inputMode="numeric" placeholder="۱۴۰۵/۰۶/۲۴" value={form.jalali_date} onChange={(e) => edit('jalali_date')(e.target.value)} />
          </label>
          <label className="field">
            <span>حساب خزانه</span>
            <select value={form.account} onChange={(e) => edit('account')(e.target.value)}>
              <Choices items={ACCOUNT_CHOICES} empty="انتخاب کنید" />
            </select>
          </label>
          <label className="field wide">
            <span>یادداشت</span>
            <input placeholder="شرح سند" value={form.description} onChange={(e) => edit('description')(e.target.value)} />
          </label>
        </div>
        {cheque && (
          <fieldset className="form-grid cheque-box">
            <legend>چک</legend>
            <label className="field">
              <span>شماره چک</span>
              <input placeholder="شماره چک" value={form.cheque_no} onChange={(e) => edit('cheque_no')(e.target.value)} />
            </label>
            <label className="field">
              <span>بانک</span>
              <select value={form.cheque_bank} onChange={(e) => edit('cheque_bank')(e.target.value)}>
                <Choices items={BANK_CHOICES} empty="انتخاب بانک" />
              </select>
            </label>
            <label className="field">
              <span>صاحب چک</span>
              <input placeholder="صادرکننده" value={form.cheque_owner} onChange={(e) => edit('cheque_owner')(e.target.value)} />
            </label>
            <label className="field">
              <span>سررسید</span>
              <input placeholder="۱۴۰۵/۰۶/۲۴" value={form.cheque_due} onChange={(e) => edit('cheque_due')(e.target.value)} />
            </label>
            <div className="field">
              <span>وضعیت ثبت چک</span>
              <label className="check">
                <input type="checkbox" checked={form.register_cheque} onChange={(e) => dispatch({ type: 'setRegisterCheque', value: e.target.checked })} />
                {' ثبت در گردش چک'}
              </label>
            </div>
          </fieldset>
        )}
        <SplitsGrid splits={splits} cheque={cheque} dispatch={dispatch} />
        <p className="status-line">
          چک را با تیک «ثبت در گردش» نگه دارید. خرج چک بعد از اتصال به دفتر آنلاین انجام میشود. <kbd>Enter</kbd> بعدی · <kbd>Alt+S</kbd> ثبت
        </p>
      </form>
    </section>
  );
}

function SplitsGrid({ splits, cheque, dispatch }: { splits: readonly Split[]; cheque: boolean; dispatch: (action: TreasuryAction) => void }) {
  const edit = (index: number, field: keyof Split) => (value: string) => dispatch({ type: 'editSplit', index, field, value });
  return (
    <div className="splits-panel">
      <div className="splits-head">
        <Tabs label="آیتمهای سند" tabs={[{ key: 'splits', title: 'آیتمهای دریافت / پرداخت' }]} active="splits" onChange={() => {}} />
        <button type="button" onClick={() => dispatch({ type: 'addSplit' })}>افزودن آیتم</button>
      </div>
      <table className="data-table" aria-label="آیتمهای دریافت / پرداخت">
        <thead>
          <tr>
            <th scope="col">#</th>
            <th scope="col">روش</th>
            <th scope="col">مبلغ</th>
            <th scope="col">حساب خزانه</th>
            {cheque && (
              <>
                <th scope="col">شماره چک</th>
                <th scope="col">بانک</th>
                <th scope="col">صاحب چک</th>
                <th scope="col">سررسید</th>
              </>
            )}
            <th scope="col">یادداشت</th>
            <th scope="col">حذف</th>
          </tr>
        </thead>
        <tbody>
          {splits.map((split, index) => {
            const n = index + 1;
            return (
              <tr key={index}>
                <td className="num">{n}</td>
                <td>
                  <select aria-label={`روش آیتم ${n}`} value={split.method} onChange={(e) => edit(index, 'method')(e.target.value)}>
                    <Choices items={METHOD_CHOICES} />
                  </select>
                </td>
                <td>
                  <NumericField label={`مبلغ آیتم ${n}`} hideLabel value={split.amount} onValueChange={edit(index, 'amount')} />
                </td>
                <td>
                  <select aria-label={`حساب آیتم ${n}`} value={split.account} onChange={(e) => edit(index, 'account')(e.target.value)}>
                    <Choices items={ACCOUNT_CHOICES} empty="حساب سند" />
                  </select>
                </td>
                {cheque && (
                  <>
                    <td><input aria-label={`شماره چک آیتم ${n}`} value={split.cheque_no} onChange={(e) => edit(index, 'cheque_no')(e.target.value)} /></td>
                    <td>
                      <select aria-label={`بانک آیتم ${n}`} value={split.cheque_bank} onChange={(e) => edit(index, 'cheque_bank')(e.target.value)}>
                        <Choices items={BANK_CHOICES} empty="انتخاب بانک" />
                      </select>
                    </td>
                    <td><input aria-label={`صاحب چک آیتم ${n}`} value={split.cheque_owner} onChange={(e) => edit(index, 'cheque_owner')(e.target.value)} /></td>
                    <td><input aria-label={`سررسید آیتم ${n}`} placeholder="سررسید" value={split.cheque_due} onChange={(e) => edit(index, 'cheque_due')(e.target.value)} /></td>
                  </>
                )}
                <td><input aria-label={`یادداشت آیتم ${n}`} value={split.note} onChange={(e) => edit(index, 'note')(e.target.value)} /></td>
                <td>
                  <button type="button" aria-label={`حذف آیتم ${n}`} onClick={() => dispatch({ type: 'removeSplit', index })}>حذف</button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function tabTitle(title: string, count: number): string {
  return `${title} (${formatCount(count)})`;
}

function MoneyList({ state, views, dispatch, actions }: ViewProps) {
  const shell = useShell();
  const sync = useSyncStates();
  const rows = views.moneyRows;
  const shown = useMemo(() => filterMoneyRows(rows, state.tab, state.search), [rows, state.tab, state.search]);
  const figures = useMemo(() => moneyFigures(rows, shown), [rows, shown]);
  const tabs: { key: MoneyTab; title: string }[] = [
    { key: 'all', title: tabTitle('همه', figures.tabs.all) },
    { key: 'receipt', title: tabTitle('دریافت', figures.tabs.receipt) },
    { key: 'payment', title: tabTitle('پرداخت', figures.tabs.payment) },
    { key: 'cheque', title: tabTitle('چک', figures.tabs.cheque) },
  ];
  // Enter here only searches (the list filters as it is typed); it never saves the hidden form.
  const searchKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && !isSaveKey(event)) event.preventDefault();
  };
  return (
    <section className="screen-panel treasury-screen" aria-label="دریافت و پرداخت" data-screen="treasury" data-nav-anchor="treasury-list">
      <Toolbar label="ابزار فهرست خزانه">
        <h2 className="screen-title">دریافت و پرداخت</h2>
        <div className="figures">
          <Figure label="اسناد" value={figures.count} />
          <Figure label="جمع" value={figures.total} />
          <Figure label="چک" value={figures.cheques} />
          <Figure label="تب" value={figures.tabCount} />
          <Figure label="جمع تب" value={figures.tabTotal} />
        </div>
        <button type="button" onClick={() => dispatch({ type: 'showForm', kind: 'receipt' })}>دریافت</button>
        <button type="button" onClick={() => dispatch({ type: 'showForm', kind: 'payment' })}>پرداخت</button>
        <button type="button" onClick={() => dispatch({ type: 'showForm', kind: 'receipt', method: 'cheque' })}>دریافت چک</button>
        <button type="button" onClick={() => dispatch({ type: 'showForm', kind: 'payment', method: 'cheque' })}>پرداخت چک</button>
        <button type="button" onClick={() => shell.navigate('انتقال', 'treasury_transfer')}>انتقال</button>
        <button type="button" onClick={() => shell.navigate('سند دوبل', 'treasury_double')}>سند دوبل</button>
        <ExportButton name="treasury" table={() => moneyTable(shown)} />
      </Toolbar>
      <div className="list-filters">
        <Tabs label="نوع اسناد خزانه" tabs={tabs} active={state.tab} onChange={(tab) => dispatch({ type: 'setTab', tab })} />
        <label className="field">
          <span className="visually-hidden">جستجو</span>
          <input
            type="search"
            aria-label="جستجو"
            placeholder="شماره، طرف حساب، بانک یا چک"
            value={state.search}
            onChange={(e) => dispatch({ type: 'setSearch', value: e.target.value })}
            onKeyDown={searchKeys}
          />
        </label>
      </div>
      <MoneyTable rows={shown} sync={sync} onEdit={actions.loadForEditing} />
    </section>
  );
}

const MoneyTable = memo(function MoneyTable({ rows, sync, onEdit }: { rows: readonly MoneyRow[]; sync: SyncStates; onEdit: TreasuryActions['loadForEditing'] }) {
  const columns = useMemo<Column<MoneyRow>[]>(
    () => [
      { key: 'n', header: '#', cell: (_, index) => index + 1, numeric: true },
      { key: 'number', header: 'شماره', cell: (row) => row.number },
      { key: 'date', header: 'تاریخ', cell: (row) => row.date },
      { key: 'party', header: 'طرف حساب', cell: (row) => row.party },
      { key: 'type', header: 'نوع', cell: (row) => row.typeLabel },
      { key: 'method', header: 'روش', cell: (row) => row.methodLabel },
      { key: 'account', header: 'حساب خزانه', cell: (row) => row.account },
      { key: 'bank', header: 'بانک', cell: (row) => row.bank },
      { key: 'cheque', header: 'شماره چک', cell: (row) => row.cheque },
      { key: 'due', header: 'سررسید', cell: (row) => row.due },
      { key: 'amount', header: 'مبلغ', cell: (row) => formatAmount(row.amount), numeric: true },
      { key: 'status', header: 'وضعیت', cell: (row) => row.status },
      { key: 'note', header: 'یادداشت', cell: (row) => row.note },
      syncStateColumn<MoneyRow>((row) => sync.record(row.record.uuid)),
      {
        key: 'edit',
        header: '',
        cell: (row) => (
          <button type="button" aria-label={`ویرایش ${row.number}`} onClick={() => onEdit(row.record)}>
            ویرایش
          </button>
        ),
      },
    ],
    [onEdit, sync],
  );
  return (
    <DataTable
      label="فهرست دریافت و پرداخت"
      columns={columns}
      rows={rows}
      rowKey={(row) => `${row.record.entity_type}:${row.record.uuid}`}
      empty="هنوز دریافت یا پرداختی نیست."
    />
  );
});

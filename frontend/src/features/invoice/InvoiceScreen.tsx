// The sales and purchase invoice screen. Its state lives in the shell (see
// state.ts), so a half-typed invoice survives a switch to another section.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { useFeatureStore } from '../../lib/feature';
import { formatAmount } from '../../lib/numbers';
import { useStoreSelect } from '../../lib/store';
import { newRecordUuid } from '../../lib/uuid';
import { localViews, partyBalance, type LocalViews } from '../../lib/views';
import { useClock, useLocalViews, useShell, useSyncStates } from '../../shell/hooks';
import { Figure } from '../../ui/Figure';
import { Tabs } from '../../ui/Tabs';
import { ExportButton } from '../../ui/ExportButton';
import { Toolbar } from '../../ui/Toolbar';
import { createInvoiceActions } from './actions';
import { computeAmounts } from './amounts';
import { scanItem } from './barcode';
import { buildItemIndex, lineItem, type ItemIndex } from './items';
import { InvoiceList } from './InvoiceList';
import { invoicesTable } from './exportTable';
import { InvoicePrint } from './InvoicePrint';
import { printedInvoice } from './print';
import { ItemCards } from './ItemCards';
import { LinesGrid } from './LinesGrid';
import { shortcutFor } from './movement';
import { PartyCombo } from '../../ui/PartyCombo';
import { BalanceChip } from './BalanceChip';
import { isSpreadsheetText, parsePastedRows } from './paste';
import { invoiceFeature, type InvoiceState } from './state';
import type { Tab } from './model';
import './invoice.css';

const indexCache = new WeakMap<LocalViews['items'], ItemIndex>();
function itemIndexOf(views: LocalViews): ItemIndex {
  let index = indexCache.get(views.items);
  if (!index) {
    index = buildItemIndex(views.items, views.itemsSorted);
    indexCache.set(views.items, index);
  }
  return index;
}

const selectAll = (state: InvoiceState) => state;

export function pasteLeftOutNotice(count: number): string {
  return `فقط ۱۰۰ ردیف اول وارد شد؛ ${count} ردیف دیگر کنار گذاشته شد.`;
}

function titleOf(state: InvoiceState): string {
  const { form } = state;
  const buy = form.entity_type === 'buy';
  if (form.uuid !== '') return buy ? 'ویرایش فاکتور خرید' : 'ویرایش فاکتور فروش';
  if (buy) return form.document_type === 'prebuy' ? 'پیشخرید' : 'فاکتور خرید';
  return form.document_type === 'proforma' ? 'پیشفاکتور' : 'فاکتور فروش';
}

export function InvoiceScreen() {
  const shell = useShell();
  const store = useFeatureStore(invoiceFeature);
  const state = useStoreSelect(store, selectAll);
  const views = useLocalViews();
  const sync = useSyncStates();
  const dispatch = store.dispatch;
  const items = itemIndexOf(views);
  const [confirmDelete, setConfirmDelete] = useState(false);
  // The saved invoice whose print sheet is up; empty when none.
  const [printUuid, setPrintUuid] = useState('');
  const openPrint = useCallback((document: { uuid: string }) => setPrintUuid(document.uuid), []);

  const actions = useMemo(
    () =>
      createInvoiceActions({
        shell,
        store,
        views: () => localViews(shell.stores.data.getState().dashboard?.local_data),
        user: () => shell.stores.session.getState().user,
        now: () => new Date(),
        makeUuid: newRecordUuid,
      }),
    [shell, store],
  );

  const { form, lines, tab } = state;
  const buy = form.entity_type === 'buy';
  const editing = form.uuid !== '';
  const amounts = computeAmounts(form, lines, state.sides);
  const current = Math.min(state.current, lines.length - 1);
  const currentLine = lines[current];
  const currentItem = currentLine ? lineItem(items, currentLine) : null;
  const balance = form.party_uuid === '' ? 0 : partyBalance(views, form.party_uuid);
  const partyLabel = buy ? 'طرف حساب' : 'مشتری';

  // A party chosen from another screen arrives by uuid; its title is known here.
  const partyTitleKnown = views.partyByUuid.get(form.party_uuid)?.title ?? '';
  useLayoutEffect(() => {
    if (form.party_uuid !== '' && state.partySearch === form.party_uuid && partyTitleKnown !== '') {
      dispatch({ type: 'chooseParty', uuid: form.party_uuid, label: partyTitleKnown });
    }
  }, [dispatch, form.party_uuid, state.partySearch, partyTitleKnown]);

  const paste = useCallback(
    (text: string) => {
      if (!isSpreadsheetText(text)) return false;
      const parsed = parsePastedRows(text);
      if (parsed.lines.length > 0) dispatch({ type: 'pasted', lines: parsed.lines });
      if (parsed.leftOut > 0) shell.showNotice(pasteLeftOutNotice(parsed.leftOut));
      return true;
    },
    [dispatch, shell],
  );

  // Shortcuts reach the screen only while the workspace shows this section.
  useEffect(
    () =>
      shell.onKeyDown((event) => {
        if (event.defaultPrevented || event.isComposing) return;
        const shortcut = shortcutFor(event);
        if (shortcut === null) return;
        event.preventDefault();
        const at = Math.min(store.getState().current, store.getState().lines.length - 1);
        if (shortcut === 'save') void actions.save();
        else if (shortcut === 'add-line') dispatch({ type: 'addLine' });
        else if (shortcut === 'duplicate-line') dispatch({ type: 'duplicateLine', index: at });
        else {
          if (store.getState().tab !== 'lines') dispatch({ type: 'setTab', tab: 'lines' });
          dispatch({ type: 'focus', line: at, field: shortcut });
        }
      }),
    [shell, store, dispatch, actions],
  );

  // A press outside the pick lists and their fields closes them.
  useEffect(
    () =>
      shell.onPointerDown((event) => {
        const target = event.target instanceof Element ? event.target : null;
        if (target?.closest('[data-pick-list], .party-combo, .line-search')) return;
        dispatch({ type: 'closeLists' });
      }),
    [shell, dispatch],
  );

  const saveOnEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.ctrlKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    void actions.save();
  };
  const submitOnEnter = (submit: () => void) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.ctrlKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    event.stopPropagation();
    submit();
  };

  const tabs: { key: Tab; title: string }[] = [
    { key: 'lines', title: 'اقلام' },
    { key: 'other', title: buy ? 'هزینه جانبی' : 'درآمد جانبی' },
    { key: 'memo', title: 'یادداشت' },
    { key: 'list', title: 'فهرست فاکتورها' },
  ];
  const editedDocument = editing ? views.documentByUuid.get(form.uuid) : undefined;
  const printDocument = printUuid === '' ? undefined : views.documentByUuid.get(printUuid);

  return (
    <section className="screen-panel invoice-screen" aria-label={titleOf(state)} data-screen="sales">
      <Toolbar label="ابزار فاکتور">
        <h2 className="screen-title">{titleOf(state)}</h2>
        <div className="kind-toggle" role="group" aria-label="نوع سند">
          <button type="button" aria-pressed={form.document_type !== (buy ? 'prebuy' : 'proforma')} onClick={() => dispatch({ type: 'setKind', kind: buy ? 'buy' : 'sale' })}>
            {buy ? 'خرید' : 'فروش'}
          </button>
          <button type="button" aria-pressed={form.document_type === (buy ? 'prebuy' : 'proforma')} onClick={() => dispatch({ type: 'setKind', kind: buy ? 'prebuy' : 'proforma' })}>
            {buy ? 'پیشخرید' : 'پیشفاکتور'}
          </button>
        </div>
        <label className="field">
          <span className="visually-hidden">شماره</span>
          <input aria-label="شماره" placeholder="شماره خودکار" maxLength={50} value={form.number} onChange={(e) => dispatch({ type: 'setHeader', field: 'number', value: e.target.value })} onKeyDown={saveOnEnter} />
        </label>
        <div className="figures">
          <Figure label="ردیف" value={amounts.filledCount} />
          <Figure label="جزء" value={amounts.subtotal} />
          <Figure label="تخفیف" value={amounts.invoiceDiscount} />
          <Figure label={buy ? 'هزینه' : 'جانبی'} value={amounts.sidesTotal} />
          <Figure label="جمع" value={amounts.grandTotal} />
        </div>
        <button type="button" onClick={() => dispatch({ type: 'setTab', tab: 'list' })}>لیست</button>
        <button type="button" aria-expanded={state.quickItemOpen} onClick={() => dispatch({ type: 'togglePanel', panel: 'quickItem' })}>کالای جدید</button>
        <button type="button" onClick={() => void actions.save()}>ذخیره و جدید</button>
        {editing && (
          <button type="button" className="danger" onClick={() => setConfirmDelete(true)}>حذف فاکتور</button>
        )}
        {editedDocument && (
          <button type="button" title="چاپ نسخه ذخیره شده" onClick={() => openPrint(editedDocument)}>چاپ</button>
        )}
        <button type="button" className="primary" onClick={() => void actions.save()}>{editing ? 'ذخیره تغییرات' : 'ثبت نهایی'}</button>
      </Toolbar>

      {confirmDelete && editing && (
        <div className="confirm-bar" role="alertdialog" aria-label="تأیید حذف">
          <span>این فاکتور و ردیفهایش حذف شود؟</span>
          <button
            type="button"
            className="danger"
            onClick={() => {
              setConfirmDelete(false);
              const target = editedDocument ?? { entity_type: form.entity_type, uuid: form.uuid, title: form.number, subtitle: '', updated_at: '' };
              void actions.deleteInvoice(target);
            }}
          >
            بله، حذف شود
          </button>
          <button type="button" onClick={() => setConfirmDelete(false)}>انصراف</button>
        </div>
      )}

      {state.quickItemOpen && (
        <div className="quick-panel" role="group" aria-label="کالای جدید">
          <label className="field"><span>نام کالا</span><input value={state.quickItem.name} onChange={(e) => dispatch({ type: 'editQuickItem', field: 'name', value: e.target.value })} onKeyDown={submitOnEnter(() => void actions.createQuickItem())} /></label>
          <label className="field"><span>قیمت</span><input inputMode="decimal" dir="ltr" value={state.quickItem.wholesale} onChange={(e) => dispatch({ type: 'editQuickItem', field: 'wholesale', value: e.target.value })} onKeyDown={submitOnEnter(() => void actions.createQuickItem())} /></label>
          <label className="field"><span>قیمت تکفروشی</span><input inputMode="decimal" dir="ltr" value={state.quickItem.retail} onChange={(e) => dispatch({ type: 'editQuickItem', field: 'retail', value: e.target.value })} onKeyDown={submitOnEnter(() => void actions.createQuickItem())} /></label>
          <button type="button" onClick={() => void actions.createQuickItem()}>ثبت و انتخاب</button>
        </div>
      )}

      <div className="invoice-header">
        <PartyCombo label={partyLabel} placeholder="نام، موبایل یا کد" keepEnter text={state.partySearch} open={state.partyListOpen} views={views} dispatch={dispatch} />
        <button type="button" aria-expanded={state.quickPartyOpen} onClick={() => dispatch({ type: 'togglePanel', panel: 'quickParty' })}>{`+ ${partyLabel}`}</button>
        <BalanceChip balance={balance} />
        <label className="field"><span>تاریخ</span><input inputMode="numeric" placeholder="۱۴۰۵/۰۶/۲۳" value={form.jalali_date} onChange={(e) => dispatch({ type: 'setHeader', field: 'jalali_date', value: e.target.value })} onKeyDown={saveOnEnter} /></label>
        <InvoiceHour editedAt={editing ? form.issued_at : ''} />
        <label className="field"><span>مانده</span><input readOnly value={formatAmount(balance)} dir="ltr" /></label>
        <label className="field invoice-discount">
          <span>تخفیف</span>
          <span className="field-row">
          <input aria-label="تخفیف فاکتور" inputMode="decimal" dir="ltr" value={form.invoice_discount} onChange={(e) => dispatch({ type: 'setHeader', field: 'invoice_discount', value: e.target.value })} onKeyDown={saveOnEnter} />
          <select aria-label="نوع تخفیف فاکتور" value={form.invoice_discount_type} onChange={(e) => dispatch({ type: 'setHeader', field: 'invoice_discount_type', value: e.target.value })}>
            <option value="amount">تومان</option>
            <option value="percent">%</option>
          </select>
          </span>
        </label>
      </div>

      {state.quickPartyOpen && (
        <div className="quick-panel" role="group" aria-label={`${partyLabel} جدید`}>
          <label className="field"><span>نام</span><input placeholder="نام مشتری" value={state.quickParty.name} onChange={(e) => dispatch({ type: 'editQuickParty', field: 'name', value: e.target.value })} onKeyDown={submitOnEnter(() => void actions.createQuickParty())} /></label>
          <label className="field"><span>موبایل</span><input placeholder="09..." inputMode="tel" dir="ltr" value={state.quickParty.mobile} onChange={(e) => dispatch({ type: 'editQuickParty', field: 'mobile', value: e.target.value })} onKeyDown={submitOnEnter(() => void actions.createQuickParty())} /></label>
          <button type="button" onClick={() => void actions.createQuickParty()}>ثبت و انتخاب</button>
        </div>
      )}

      <div className="invoice-tabs">
        <Tabs label="بخشهای فاکتور" tabs={tabs} active={tab} onChange={(key) => dispatch({ type: 'setTab', tab: key })} />
        <div className="invoice-tools">
          <label className="field">
            <span className="visually-hidden">اسکن بارکد</span>
            <input
              aria-label="اسکن بارکد"
              placeholder="اسکن بارکد"
              value={state.barcode}
              onChange={(e) => dispatch({ type: 'setBarcode', value: e.target.value })}
              onKeyDown={submitOnEnter(() => {
                const scan = scanItem(items, store.getState().barcode);
                if (scan) dispatch({ type: 'scanned', scan });
              })}
            />
          </label>
          <button type="button" onClick={() => { dispatch({ type: 'setTab', tab: 'lines' }); dispatch({ type: 'addLine' }); }}>+ ردیف</button>
          <button type="button" aria-expanded={state.pasteHelpOpen} onClick={() => dispatch({ type: 'togglePanel', panel: 'pasteHelp' })}>چسباندن اکسل</button>
          <button type="button" onClick={() => dispatch({ type: 'addSide' })}>{`+ ${buy ? 'هزینه' : 'درآمد'}`}</button>
        </div>
      </div>
      {state.pasteHelpOpen && <p className="paste-help">از اکسل کپی کنید و روی جدول اقلام Ctrl+V بزنید. ستونها: کالا | تعداد | واحد | نرخ | تخفیف</p>}

      {tab === 'lines' && (
        <>
          <ItemCards item={currentItem} views={views} onApplyRate={(rate) => dispatch({ type: 'applyRate', rate })} />
          <LinesGrid lines={lines} itemListLine={state.itemListLine} entityType={form.entity_type} items={items} focus={state.focus} dispatch={dispatch} onPaste={paste} />
        </>
      )}
      {tab === 'other' && (
        <table className="data-table" aria-label={buy ? 'هزینه جانبی' : 'درآمد جانبی'}>
          <thead><tr><th scope="col">#</th><th scope="col">شرح</th><th scope="col">مبلغ</th><th scope="col">حذف</th></tr></thead>
          <tbody>
            {state.sides.map((side, index) => (
              <tr key={index}>
                <td className="num">{index + 1}</td>
                <td><input aria-label={`شرح ${index + 1}`} placeholder={buy ? 'مثلاً حمل، باربری' : 'شرح درآمد'} value={side.title} onChange={(e) => dispatch({ type: 'editSide', index, field: 'title', value: e.target.value })} /></td>
                <td><input aria-label={`مبلغ ${index + 1}`} inputMode="decimal" dir="ltr" value={side.amount} onChange={(e) => dispatch({ type: 'editSide', index, field: 'amount', value: e.target.value })} /></td>
                <td><button type="button" onClick={() => dispatch({ type: 'removeSide', index })}>حذف</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {tab === 'memo' && (
        <textarea className="invoice-memo" aria-label="یادداشت" placeholder="یادداشت داخلی" value={form.memo} onChange={(e) => dispatch({ type: 'setHeader', field: 'memo', value: e.target.value })} />
      )}
      {tab === 'list' && (
        <>
          <Toolbar label="ابزار فهرست فاکتورها">
            <ExportButton name="invoices" table={() => invoicesTable(views)} />
          </Toolbar>
          <InvoiceList views={views} sync={sync} onEdit={actions.loadForEditing} onPrint={openPrint} />
        </>
      )}
      {printDocument && (
        <InvoicePrint
          invoice={printedInvoice(printDocument, views.linesByDocument.get(printDocument.uuid) ?? [], views)}
          onClose={() => setPrintUuid('')}
        />
      )}

      <p className="status-line">
        Enter بعدی است. برای چسباندن از اکسل، ستونها را با تب جدا کنید. <kbd>Alt+A</kbd> ردیف جدید · <kbd>Alt+S</kbd> ذخیره · <kbd>F2</kbd> فیلد کالا
      </p>
    </section>
  );
}

/**
 * The invoice's hour: an edited invoice keeps its own, a new one takes the
 * time of its save, so it shows the clock. Only this field follows the clock.
 */
function InvoiceHour({ editedAt }: { editedAt: string }) {
  const clock = useClock();
  const value = editedAt.slice(11, 16) || clock;
  return (
    <label className="field">
      <span>ساعت</span>
      <input readOnly title="ساعت سند" value={value} dir="ltr" />
    </label>
  );
}

// The lines grid. Rows are memoised and receive stable callbacks, so typing
// in one line redraws that line only. Movement between fields follows
// movement.ts; focus requests from the state are carried out here.
import { memo, useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { formatAmount } from '../../lib/numbers';
import { PickList } from '../../ui/PickList';
import { lineTotal } from './amounts';
import { resolveItem, searchItems, type ItemEntry, type ItemIndex } from './items';
import type { EntityType, InvoiceLine, LineField } from './model';
import { nextField } from './movement';
import type { FocusRequest, InvoiceAction } from './state';

type Dispatch = (action: InvoiceAction) => void;
type Register = (lineKey: string, field: LineField, element: HTMLInputElement | null) => void;

interface RowProps {
  line: InvoiceLine;
  index: number;
  /** Whether this is the last line; a count would redraw every row when one is added. */
  isLast: boolean;
  listOpen: boolean;
  entityType: EntityType;
  items: ItemIndex;
  dispatch: Dispatch;
  register: Register;
}

const fieldLabels: Record<LineField, string> = {
  search: 'کالا / خدمات',
  note: 'شرح',
  quantity: 'تعداد',
  rate: 'نرخ',
  unit: 'واحد',
};

export function fieldLabel(field: LineField, index: number): string {
  return `${fieldLabels[field]} ردیف ${index + 1}`;
}

function ItemOption({ item }: { item: ItemEntry }) {
  return (
    <div className="item-option">
      <span className="item-option-title">{item.title}</span>
      <span className="item-option-code">{item.subtitle || item.code || '—'}</span>
      <span className="num">{formatAmount(item.price)}</span>
      <span className="num">{formatAmount(item.retail_price)}</span>
    </div>
  );
}

function ItemList({ line, index, items, anchor, dispatch, active }: {
  line: InvoiceLine;
  index: number;
  items: ItemIndex;
  anchor: RefObject<HTMLInputElement | null>;
  dispatch: Dispatch;
  active: number;
}) {
  const options = searchItems(items, line.item_lookup);
  return (
    <PickList
      kind="item"
      label={`کالاهای ردیف ${index + 1}`}
      anchor={anchor}
      options={options}
      optionKey={(item) => item.uuid}
      renderOption={(item) => <ItemOption item={item} />}
      onPick={(item) => dispatch({ type: 'chooseItem', index, item })}
      activeIndex={active}
      empty="کالایی پیدا نشد."
      header={
        <div className="item-option">
          <span>کالا</span>
          <span>کد</span>
          <span>عمده</span>
          <span>تک</span>
        </div>
      }
    />
  );
}

const LineRow = memo(function LineRow({ line, index, isLast, listOpen, entityType, items, dispatch, register }: RowProps) {
  const searchRef = useRef<HTMLInputElement | null>(null);
  const [active, setActive] = useState(-1);

  const onKey = (field: LineField) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || event.nativeEvent.isComposing) return;
    if (field === 'search' && listOpen && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      const count = searchItems(items, line.item_lookup).length;
      setActive((at) => (count === 0 ? -1 : event.key === 'ArrowDown' ? Math.min(count - 1, at + 1) : Math.max(-1, at - 1)));
      return;
    }
    const el = event.currentTarget;
    const caret = { start: el.selectionStart ?? 0, end: el.selectionEnd ?? 0, length: el.value.length };
    const move = nextField(event.key, index, field, caret, isLast ? index + 1 : index + 2);
    if (move.kind === 'none') return;
    event.preventDefault();
    if (field === 'search' && event.key === 'Enter') {
      const chosen = listOpen && active >= 0 ? searchItems(items, line.item_lookup)[active] : undefined;
      if (chosen) dispatch({ type: 'chooseItem', index, item: chosen });
      else dispatch({ type: 'resolveLine', index, item: resolveItem(items, line.item_lookup) });
      setActive(-1);
    }
    if (move.kind === 'focus') dispatch({ type: 'focus', line: move.line, field: move.field });
    else if (move.kind === 'append') dispatch({ type: 'addLine' });
  };
  const bind = (field: LineField) => (element: HTMLInputElement | null) => register(line.key, field, element);
  // A layout effect, so the field is known before the grid carries out a focus request.
  useLayoutEffect(() => {
    register(line.key, 'search', searchRef.current);
    return () => register(line.key, 'search', null);
  }, [line.key, register]);
  const current = () => dispatch({ type: 'setCurrent', index });

  return (
    <tr onFocus={current}>
      <td className="num">{index + 1}</td>
      <td className="line-search">
        <input
          ref={searchRef}
          aria-label={fieldLabel('search', index)}
          placeholder="نام، کد، بارکد یا مدل گوشی..."
          value={line.item_lookup}
          autoComplete="off"
          onFocus={() => dispatch({ type: 'openItemList', index })}
          onChange={(event) => {
            setActive(-1);
            dispatch({ type: 'editLine', index, field: 'search', value: event.target.value });
          }}
          onKeyDown={onKey('search')}
        />
        {listOpen && <ItemList line={line} index={index} items={items} anchor={searchRef} dispatch={dispatch} active={active} />}
      </td>
      <td>
        <input ref={bind('unit')} aria-label={fieldLabel('unit', index)} value={line.unit} onChange={(e) => dispatch({ type: 'editLine', index, field: 'unit', value: e.target.value })} onKeyDown={onKey('unit')} />
      </td>
      <td>
        <input ref={bind('quantity')} aria-label={fieldLabel('quantity', index)} inputMode="decimal" dir="ltr" value={line.quantity} onChange={(e) => dispatch({ type: 'editLine', index, field: 'quantity', value: e.target.value })} onKeyDown={onKey('quantity')} />
      </td>
      <td>
        <input ref={bind('rate')} aria-label={`${entityType === 'buy' ? 'نرخ خرید' : 'نرخ'} ردیف ${index + 1}`} inputMode="decimal" dir="ltr" value={line.amount} onChange={(e) => dispatch({ type: 'editLine', index, field: 'amount', value: e.target.value })} onKeyDown={onKey('rate')} />
      </td>
      <td className="line-discount">
        <input aria-label={`تخفیف ردیف ${index + 1}`} inputMode="decimal" dir="ltr" value={line.discount} onChange={(e) => dispatch({ type: 'editLine', index, field: 'discount', value: e.target.value })} />
        <select aria-label={`نوع تخفیف ردیف ${index + 1}`} value={line.discount_type} onChange={(e) => dispatch({ type: 'editLine', index, field: 'discount_type', value: e.target.value })}>
          <option value="amount">ت</option>
          <option value="percent">٪</option>
        </select>
      </td>
      <td className="num" aria-label={`مبلغ ردیف ${index + 1}`}>
        {formatAmount(lineTotal(line))}
      </td>
      <td>
        <input ref={bind('note')} aria-label={fieldLabel('note', index)} placeholder="شرح ردیف" value={line.note} onChange={(e) => dispatch({ type: 'editLine', index, field: 'note', value: e.target.value })} onKeyDown={onKey('note')} />
      </td>
      <td className="line-buttons">
        <button type="button" title="تکرار ردیف" aria-label={`تکرار ردیف ${index + 1}`} onClick={() => dispatch({ type: 'duplicateLine', index })}>
          ⧉
        </button>
        <button type="button" title="حذف ردیف" aria-label={`حذف ردیف ${index + 1}`} onClick={() => dispatch({ type: 'removeLine', index })}>
          ✕
        </button>
      </td>
    </tr>
  );
});

export interface LinesGridProps {
  lines: readonly InvoiceLine[];
  itemListLine: number;
  entityType: EntityType;
  items: ItemIndex;
  focus: FocusRequest | null;
  dispatch: Dispatch;
  onPaste: (text: string) => boolean;
}

export function LinesGrid({ lines, itemListLine, entityType, items, focus, dispatch, onPaste }: LinesGridProps) {
  const fields = useRef(new Map<string, HTMLInputElement>());
  const register = useCallback<Register>((lineKey, field, element) => {
    const key = `${lineKey}:${field}`;
    if (element) fields.current.set(key, element);
    else fields.current.delete(key);
  }, []);

  // Right after the commit, so the cursor is in place before the next key.
  useLayoutEffect(() => {
    if (!focus) return;
    const line = lines[focus.line];
    const element = line ? fields.current.get(`${line.key}:${focus.field}`) : undefined;
    if (!element) return;
    // Scrolling into view waits for the frame's own layout instead of forcing one now.
    element.focus({ preventScroll: true });
    element.select();
    const frame = requestAnimationFrame(() => element.scrollIntoView?.({ block: 'nearest', inline: 'nearest' }));
    return () => cancelAnimationFrame(frame);
    // Only a new request moves the cursor; editing the lines must not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus]);

  return (
    <div
      className="lines-grid-wrap"
      onPaste={(event) => {
        if (onPaste(event.clipboardData.getData('text/plain'))) event.preventDefault();
      }}
    >
      <table className="data-table lines-grid" aria-label="اقلام فاکتور">
        <thead>
          <tr>
            <th scope="col">#</th>
            <th scope="col">کالا / خدمات</th>
            <th scope="col">واحد</th>
            <th scope="col">تعداد</th>
            <th scope="col">{entityType === 'buy' ? 'نرخ خرید' : 'نرخ'}</th>
            <th scope="col">تخفیف</th>
            <th scope="col">مبلغ</th>
            <th scope="col">شرح</th>
            <th scope="col" aria-label="ابزار ردیف" />
          </tr>
        </thead>
        <tbody>
          {lines.map((line, index) => (
            <LineRow
              key={line.key}
              line={line}
              index={index}
              isLast={index === lines.length - 1}
              listOpen={itemListLine === index}
              entityType={entityType}
              items={items}
              dispatch={dispatch}
              register={register}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
}

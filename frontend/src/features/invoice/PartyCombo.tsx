// The party combo box and its pick list. Enter here picks a party and never
// saves: a scanner's Enter in this field must not store a half-typed invoice.
import { useRef, useState } from 'react';
import { formatAmount } from '../../lib/numbers';
import { searchParties, type LocalViews } from '../../lib/views';
import { PickList } from '../../ui/PickList';
import type { InvoiceAction } from './state';

interface PartyComboProps {
  label: string;
  text: string;
  open: boolean;
  views: LocalViews;
  dispatch: (action: InvoiceAction) => void;
}

export function PartyCombo({ label, text, open, views, dispatch }: PartyComboProps) {
  const anchor = useRef<HTMLInputElement | null>(null);
  const [active, setActive] = useState(0);
  const options = open ? searchParties(views, text) : [];
  const choose = (index: number) => {
    const party = options[index];
    if (party) dispatch({ type: 'chooseParty', uuid: party.uuid, label: party.title || party.uuid });
  };
  return (
    <label className="field party-combo">
      <span>{label}</span>
      <input
        ref={anchor}
        role="combobox"
        aria-expanded={open}
        aria-autocomplete="list"
        placeholder="نام، موبایل یا کد"
        value={text}
        autoComplete="off"
        onFocus={() => dispatch({ type: 'openPartyList', open: true })}
        onChange={(event) => {
          setActive(0);
          dispatch({ type: 'setPartySearch', value: event.target.value });
        }}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
            event.preventDefault();
            if (!open) dispatch({ type: 'openPartyList', open: true });
            setActive((at) => Math.max(0, Math.min(options.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1))));
          } else if (event.key === 'Enter' && !event.ctrlKey) {
            event.preventDefault();
            if (open) choose(active);
          } else if (event.key === 'Escape') {
            dispatch({ type: 'openPartyList', open: false });
          }
        }}
      />
      {open && (
        <PickList
          kind="party"
          label="طرف حسابها"
          anchor={anchor}
          options={options}
          optionKey={(party) => party.uuid}
          activeIndex={active}
          renderOption={(party) => (
            <div className="party-option">
              <span>{party.title}</span>
              <span dir="ltr">{party.details?.mobile || 'بدون موبایل'}</span>
            </div>
          )}
          onPick={(party) => dispatch({ type: 'chooseParty', uuid: party.uuid, label: party.title || party.uuid })}
          empty="طرف حسابی پیدا نشد."
          header={
            <div className="party-option">
              <span>نام</span>
              <span>موبایل</span>
            </div>
          }
        />
      )}
    </label>
  );
}

export function BalanceChip({ balance }: { balance: number }) {
  return (
    <span className={balance > 0 ? 'balance-chip debt' : 'balance-chip'}>
      مانده: <span dir="ltr">{formatAmount(balance)}</span>
    </span>
  );
}

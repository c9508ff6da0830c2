// The party combo box and its pick list, shared by the invoice and the money
// forms. Each form's state keeps the typed text, whether the list is open and
// the chosen party, through the three actions below.
import { useRef, useState } from 'react';
import { searchParties, type LocalViews } from '../lib/views';
import { PickList } from './PickList';

export type PartyComboAction =
  | { type: 'setPartySearch'; value: string }
  | { type: 'openPartyList'; open: boolean }
  | { type: 'chooseParty'; uuid: string; label: string };

interface PartyComboProps {
  label?: string;
  placeholder?: string;
  text: string;
  open: boolean;
  views: LocalViews;
  dispatch: (action: PartyComboAction) => void;
  /**
   * Enter never leaves the field (the invoice: a scanner's Enter here must not
   * store a half-typed invoice); otherwise Enter with the list closed goes on
   * to the form.
   */
  keepEnter?: boolean;
}

export function PartyCombo({
  label = 'طرف حساب',
  placeholder = 'نام یا موبایل را بزنید',
  text,
  open,
  views,
  dispatch,
  keepEnter = false,
}: PartyComboProps) {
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
        placeholder={placeholder}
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
          } else if (event.key === 'Enter' && (open || (keepEnter && !event.ctrlKey))) {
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


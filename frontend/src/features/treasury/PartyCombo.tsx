// The money form's party combo box. Enter picks the highlighted party while
// the list is open, so it never submits a half-chosen form.
import { useRef, useState } from 'react';
import { searchParties, type LocalViews } from '../../lib/views';
import { PickList } from '../../ui/PickList';
import type { TreasuryAction } from './state';

interface PartyComboProps {
  text: string;
  open: boolean;
  views: LocalViews;
  dispatch: (action: TreasuryAction) => void;
}

export function PartyCombo({ text, open, views, dispatch }: PartyComboProps) {
  const anchor = useRef<HTMLInputElement | null>(null);
  const [active, setActive] = useState(0);
  const options = open ? searchParties(views, text) : [];
  const choose = (index: number) => {
    const party = options[index];
    if (party) dispatch({ type: 'chooseParty', uuid: party.uuid, label: party.title || party.uuid });
  };
  return (
    <label className="field party-combo">
      <span>طرف حساب</span>
      <input
        ref={anchor}
        role="combobox"
        aria-expanded={open}
        aria-autocomplete="list"
        placeholder="نام یا موبایل را بزنید"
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
          } else if (event.key === 'Enter' && open) {
            event.preventDefault();
            choose(active);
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

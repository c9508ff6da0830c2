// A list of choices drawn at the page's top level in fixed position beside
// the input that opened it (see placement.ts), so nothing clips it.
import { useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { placePickList, type PickListKind } from './placement';

export interface PickListProps<T> {
  kind: PickListKind;
  label: string;
  anchor: RefObject<HTMLElement | null>;
  options: readonly T[];
  optionKey: (option: T) => string;
  renderOption: (option: T) => ReactNode;
  onPick: (option: T) => void;
  activeIndex?: number;
  empty?: string;
  /** Column titles drawn above the options. */
  header?: ReactNode;
}

export function PickList<T>({ kind, label, anchor, options, optionKey, renderOption, onPick, activeIndex, empty, header }: PickListProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  // Placed before paint from the anchor's rectangle; the DOM is written
  // directly so that placing does not cost a second render.
  useLayoutEffect(() => {
    const element = anchor.current;
    const target = list.current;
    if (!element || !target) return;
    const place = placePickList(kind, element.getBoundingClientRect(), window.innerWidth, window.innerHeight);
    Object.assign(target.style, {
      right: `${place.right}px`,
      top: `${place.top}px`,
      width: `${place.width}px`,
      maxHeight: `${place.maxHeight}px`,
    });
    // Typing changes the options, not the anchor: placing again per key
    // would force a layout of the page on every keystroke.
  }, [anchor, kind]);
  return createPortal(
    <div
      ref={list}
      className="pick-list"
      data-pick-list={kind}
      role="listbox"
      aria-label={label}
      style={{ position: 'fixed', zIndex: 100000 }}
    >
      {header && <div className="pick-header" aria-hidden="true">{header}</div>}
      {options.length === 0 && <div className="pick-empty">{empty ?? 'موردی پیدا نشد.'}</div>}
      {options.map((option, index) => (
        <div
          key={optionKey(option)}
          role="option"
          aria-selected={index === activeIndex}
          className={index === activeIndex ? 'pick-option active' : 'pick-option'}
          onMouseDown={(event) => {
            event.preventDefault();
            onPick(option);
          }}
        >
          {renderOption(option)}
        </div>
      ))}
    </div>,
    document.body,
  );
}

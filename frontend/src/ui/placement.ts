// Where a pick list opens: in fixed position at the page's top level (so
// table cells and scrolling panels cannot clip it), beside the input that
// opened it, downwards unless there is too little room below and more above.

export interface Rect {
  top: number;
  bottom: number;
  right: number;
  width: number;
}

export interface Placement {
  /** Distance of the list's right edge from the window's right edge. */
  right: number;
  top: number;
  width: number;
  height: number;
  maxHeight: number;
}

export type PickListKind = 'item' | 'party';

export function placePickList(kind: PickListKind, input: Rect, windowWidth: number, windowHeight: number): Placement {
  const wanted = kind === 'item' ? 760 : Math.min(460, Math.max(300, input.width));
  const width = Math.min(wanted, windowWidth - 16);
  let right = Math.max(8, windowWidth - input.right);
  if (right + width > windowWidth - 8) right = Math.max(8, windowWidth - width - 8);
  const below = windowHeight - input.bottom - 12;
  const above = input.top - 12;
  const cap = kind === 'item' ? 420 : 280;
  let top = input.bottom + 4;
  let height = Math.min(cap, Math.max(0, below));
  if (height < 220 && above > below) {
    height = Math.min(cap, above);
    top = Math.max(8, input.top - height - 4);
  }
  return { right, top, width, height, maxHeight: Math.max(220, height) };
}

// Keyboard movement between the fields of the lines grid. The layout runs
// right to left, so Left goes forward and Right goes back; an arrow only
// leaves a field once the caret has reached that end of its text, so it
// still moves within the text first.
import type { LineField } from './model';

export const FIELD_ORDER: readonly LineField[] = ['search', 'note', 'quantity', 'rate', 'unit'];

export interface Caret {
  start: number;
  end: number;
  length: number;
}

export type Move =
  | { kind: 'focus'; line: number; field: LineField }
  /** Append an empty line and go to its search field. */
  | { kind: 'append' }
  /** Stay in place but keep the key from doing anything else. */
  | { kind: 'stay' }
  /** Not a movement: the key does what it does in the field. */
  | { kind: 'none' };

function atEnd(caret: Caret, direction: 'forward' | 'back'): boolean {
  const wholeSelected = caret.length > 0 && caret.start === 0 && caret.end === caret.length;
  if (wholeSelected) return true;
  if (caret.start !== caret.end) return false;
  return direction === 'forward' ? caret.end === caret.length : caret.start === 0;
}

export function nextField(key: string, line: number, field: LineField, caret: Caret, lineCount: number): Move {
  let direction: 'forward' | 'back';
  if (key === 'Enter') direction = 'forward';
  else if (key === 'ArrowLeft' || key === 'ArrowRight') {
    direction = key === 'ArrowLeft' ? 'forward' : 'back';
    if (!atEnd(caret, direction)) return { kind: 'none' };
  } else return { kind: 'none' };

  const position = FIELD_ORDER.indexOf(field);
  const next = FIELD_ORDER[position + 1];
  const previous = FIELD_ORDER[position - 1];
  if (direction === 'forward') {
    if (next) return { kind: 'focus', line, field: next };
    if (line < lineCount - 1) return { kind: 'focus', line: line + 1, field: 'search' };
    return { kind: 'append' };
  }
  if (previous) return { kind: 'focus', line, field: previous };
  if (line > 0) return { kind: 'focus', line: line - 1, field: 'unit' };
  return { kind: 'stay' };
}

export type Shortcut = 'add-line' | 'duplicate-line' | 'save' | LineField | null;

interface KeyLike {
  key: string;
  code: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/**
 * The invoice shortcut a key press stands for. Alt shortcuts match the
 * physical key, so they work whatever the keyboard layout.
 */
export function shortcutFor(event: KeyLike): Shortcut {
  if (event.altKey && !event.ctrlKey && !event.metaKey) {
    if (event.code === 'KeyA') return 'add-line';
    if (event.code === 'KeyD') return 'duplicate-line';
    if (event.code === 'KeyS') return 'save';
    return null;
  }
  if (event.ctrlKey && !event.altKey && event.key === 'Enter') return 'save';
  if (event.altKey || event.ctrlKey || event.metaKey) return null;
  switch (event.key) {
    case 'F2':
      return 'search';
    case 'F3':
      return 'quantity';
    case 'F4':
      return 'rate';
    case 'F6':
      return 'unit';
    default:
      return null;
  }
}

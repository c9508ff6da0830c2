import { describe, expect, it } from 'vitest';
import { nextField, shortcutFor, type Caret } from './movement';
import type { LineField } from './model';

const caret = (start: number, end: number, length: number): Caret => ({ start, end, length });
const empty = caret(0, 0, 0);

describe('nextField', () => {
  it.each<[string, number, LineField, Caret, number, ReturnType<typeof nextField>]>([
    ['Enter', 0, 'search', caret(1, 1, 5), 1, { kind: 'focus', line: 0, field: 'note' }],
    ['Enter', 0, 'note', empty, 1, { kind: 'focus', line: 0, field: 'quantity' }],
    ['Enter', 0, 'quantity', empty, 1, { kind: 'focus', line: 0, field: 'rate' }],
    ['Enter', 0, 'rate', empty, 1, { kind: 'focus', line: 0, field: 'unit' }],
    ['Enter', 0, 'unit', empty, 2, { kind: 'focus', line: 1, field: 'search' }],
    ['Enter', 1, 'unit', empty, 2, { kind: 'append' }],
    ['ArrowLeft', 0, 'quantity', caret(3, 3, 3), 1, { kind: 'focus', line: 0, field: 'rate' }],
    ['ArrowLeft', 0, 'quantity', caret(1, 1, 3), 1, { kind: 'none' }],
    ['ArrowLeft', 0, 'quantity', caret(0, 3, 3), 1, { kind: 'focus', line: 0, field: 'rate' }],
    ['ArrowLeft', 0, 'quantity', caret(0, 2, 3), 1, { kind: 'none' }],
    ['ArrowRight', 0, 'quantity', caret(0, 0, 3), 1, { kind: 'focus', line: 0, field: 'note' }],
    ['ArrowRight', 0, 'quantity', caret(3, 3, 3), 1, { kind: 'none' }],
    ['ArrowRight', 1, 'search', empty, 2, { kind: 'focus', line: 0, field: 'unit' }],
    ['ArrowRight', 0, 'search', empty, 1, { kind: 'stay' }],
    ['ArrowLeft', 0, 'unit', empty, 1, { kind: 'append' }],
    ['ArrowUp', 0, 'unit', empty, 1, { kind: 'none' }],
    ['Tab', 0, 'unit', empty, 1, { kind: 'none' }],
  ])('%s on line %i in %s', (key, line, field, at, count, want) => expect(nextField(key, line, field, at, count)).toEqual(want));
});

describe('shortcutFor', () => {
  const press = (key: string, code: string, mods: Partial<Record<'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey', boolean>> = {}) =>
    shortcutFor({ key, code, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });
  it.each([
    [press('a', 'KeyA', { altKey: true }), 'add-line'],
    [press('ش', 'KeyA', { altKey: true }), 'add-line'],
    [press('س', 'KeyS', { altKey: true }), 'save'],
    [press('ی', 'KeyD', { altKey: true }), 'duplicate-line'],
    [press('Enter', 'Enter', { ctrlKey: true }), 'save'],
    [press('Enter', 'NumpadEnter', { ctrlKey: true }), 'save'],
    [press('F2', 'F2'), 'search'],
    [press('F3', 'F3'), 'quantity'],
    [press('F4', 'F4'), 'rate'],
    [press('F6', 'F6'), 'unit'],
    [press('F2', 'F2', { ctrlKey: true }), null],
    [press('s', 'KeyS', { ctrlKey: true }), null],
    [press('a', 'KeyA'), null],
    [press('Enter', 'Enter'), null],
  ])('%#: %s', (got, want) => expect(got).toBe(want));
});

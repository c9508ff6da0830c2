import { describe, expect, it } from 'vitest';
import { placePickList } from './placement';

describe('placePickList', () => {
  it.each([
    {
      name: 'a party list opens below with the input width, kept within 300..460',
      args: ['party', { top: 100, bottom: 130, right: 900, width: 200 }, 1360, 860] as const,
      want: { right: 460, top: 134, width: 300, height: 280, maxHeight: 280 },
    },
    {
      name: 'a party list near the bottom opens upwards',
      args: ['party', { top: 700, bottom: 730, right: 900, width: 520 }, 1360, 860] as const,
      want: { right: 460, top: 416, width: 460, height: 280, maxHeight: 280 },
    },
    {
      name: 'an item list is 760 wide and moves in from the left edge',
      args: ['item', { top: 100, bottom: 130, right: 500, width: 200 }, 1360, 860] as const,
      want: { right: 592, top: 134, width: 760, height: 420, maxHeight: 420 },
    },
    {
      name: 'a narrow window caps the width and keeps an 8 px margin',
      args: ['item', { top: 100, bottom: 130, right: 500, width: 200 }, 600, 860] as const,
      want: { right: 8, top: 134, width: 584, height: 420, maxHeight: 420 },
    },
    {
      name: 'little room either way keeps it below with the 220 minimum applied',
      args: ['party', { top: 150, bottom: 700, right: 900, width: 300 }, 1360, 860] as const,
      want: { right: 460, top: 704, width: 300, height: 148, maxHeight: 220 },
    },
  ])('$name', ({ args, want }) => {
    expect(placePickList(args[0], args[1], args[2], args[3])).toEqual(want);
  });
});

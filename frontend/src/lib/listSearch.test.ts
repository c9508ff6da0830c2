import { describe, expect, it, vi } from 'vitest';
import { searchIndex, searchList, searchRecords } from './listSearch';

const list = [{ name: 'علی رضایی' }, { name: 'علي احمدی' }, { name: 'رضا' }, { name: 'Ali' }];

describe('list search', () => {
  it.each<[string[], string[]]>([
    [['علی'], ['علی رضایی', 'علي احمدی']],
    [['ع', 'عل', 'علی', 'علی ر'], ['علی رضایی']],
    [['علی ر', 'رضا'], ['علی رضایی', 'رضا']],
    [['رض', 'ر'], ['علی رضایی', 'رضا']],
    [['ALI'], ['Ali']],
    [['x', ''], ['علی رضایی', 'علي احمدی', 'رضا', 'Ali']],
  ])('queries %j end with %j', (queries, want) => {
    const index = searchIndex([...list], (r) => r.name);
    let got: readonly { name: string }[] = [];
    for (const q of queries) got = searchList(index, q);
    expect(got.map((r) => r.name)).toEqual(want);
  });

  it('keeps one index per list', () => {
    const same = [...list];
    expect(searchIndex(same, (r) => r.name)).toBe(searchIndex(same, (r) => r.name));
  });

  it('lists everything for a blank query without reading any record', () => {
    const keyText = vi.fn((r: { name: string }) => r.name);
    const fresh = [...list];
    for (const query of ['', '   ', '\u200c']) expect(searchRecords(fresh, keyText, query)).toBe(fresh);
    expect(keyText).not.toHaveBeenCalled();
    expect(searchRecords(fresh, keyText, 'رضا').map((r) => r.name)).toEqual(['علی رضایی', 'رضا']);
    expect(keyText).toHaveBeenCalledTimes(fresh.length);
  });

  it('finds the same records in a reloaded list whose texts partly changed', () => {
    const first = list.map((r) => ({ ...r }));
    searchIndex(first, (r) => r.name);
    const reloaded = list.map((r) => ({ name: r.name === 'رضا' ? 'رضا كريمي' : r.name }));
    const index = searchIndex(reloaded, (r) => r.name);
    expect(index.keys).toEqual(['علی رضایی', 'علی احمدی', 'رضا کریمی', 'ali']);
    expect(searchList(index, 'کریمی').map((r) => r.name)).toEqual(['رضا كريمي']);
    expect(searchList(index, 'ALI').map((r) => r.name)).toEqual(['Ali']);
  });
});

import { describe, expect, it } from 'vitest';
import { searchIndex, searchList } from './listSearch';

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
});

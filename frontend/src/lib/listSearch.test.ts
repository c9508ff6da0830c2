import { describe, expect, it, vi } from 'vitest';
import { searchIndex, searchList, searchRecords, WARM_STEP, warmSearchIndex } from './listSearch';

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

  describe('built ahead in idle steps', () => {
    const long = Array.from({ length: 2 * WARM_STEP + 10 }, (_, i) => ({ name: `طرف ${i} علي` }));
    const idleQueue = () => {
      const tasks: Array<() => void> = [];
      const idle = (task: () => void) => {
        tasks.push(task);
        return () => tasks.splice(tasks.indexOf(task), 1);
      };
      return { tasks, idle, runOne: () => tasks.shift()?.() };
    };

    it('folds at most one step of records per idle moment, then keeps the finished index', () => {
      const list = [...long];
      const keyText = vi.fn((r: { name: string }) => r.name);
      const queue = idleQueue();
      warmSearchIndex(list, keyText, queue.idle);
      const calls: number[] = [];
      while (queue.tasks.length > 0) {
        const before = keyText.mock.calls.length;
        queue.runOne();
        calls.push(keyText.mock.calls.length - before);
      }
      expect(calls).toEqual([WARM_STEP, WARM_STEP, 10]);
      const index = searchIndex(list, keyText);
      expect(keyText).toHaveBeenCalledTimes(list.length);
      expect(index.keys[list.length - 1]).toBe(`طرف ${list.length - 1} علی`);
    });

    it('lets a search that comes first finish the index, and stops when cancelled', () => {
      const list = [...long];
      const keyText = vi.fn((r: { name: string }) => r.name);
      const queue = idleQueue();
      const cancel = warmSearchIndex(list, keyText, queue.idle);
      queue.runOne();
      expect(searchRecords(list, keyText, `طرف ${2 * WARM_STEP + 9}`).map((r) => r.name)).toEqual([`طرف ${2 * WARM_STEP + 9} علي`]);
      expect(keyText).toHaveBeenCalledTimes(list.length);
      queue.runOne();
      expect(keyText).toHaveBeenCalledTimes(list.length);

      const other = [...long];
      const cancelOther = warmSearchIndex(other, keyText, queue.idle);
      cancelOther();
      expect(queue.tasks).toHaveLength(0);
      cancel();
    });
  });
});

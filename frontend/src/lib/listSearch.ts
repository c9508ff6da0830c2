// Search over a long list (tens of thousands of parties or items) fast
// enough for every keystroke: the folded keys are built once per loaded
// list, kept in an array beside it, and a query that extends the previous
// one scans only the previous matches.
import { searchKey } from './search';

export interface SearchIndex<T> {
  readonly list: readonly T[];
  readonly keys: readonly string[];
  /** The last query and the positions it matched. */
  last: { query: string; positions: number[] } | null;
}

const indexes = new WeakMap<readonly object[], SearchIndex<object>>();

/** The index of a list, built on first use and kept with the list. */
export function searchIndex<T extends object>(list: readonly T[], keyText: (record: T) => string): SearchIndex<T> {
  let index = indexes.get(list) as SearchIndex<T> | undefined;
  if (!index) {
    index = { list, keys: list.map((record) => searchKey(keyText(record))), last: null };
    indexes.set(list, index as SearchIndex<object>);
  }
  return index;
}

/** The records whose folded key holds the folded query, in list order; the whole list for an empty query. */
export function searchList<T>(index: SearchIndex<T>, query: string): readonly T[] {
  const q = searchKey(query);
  if (q === '') return index.list;
  const last = index.last;
  const positions: number[] = [];
  if (last && last.query !== '' && q.startsWith(last.query)) {
    for (const at of last.positions) if (index.keys[at]!.includes(q)) positions.push(at);
  } else {
    const keys = index.keys;
    for (let at = 0; at < keys.length; at += 1) if (keys[at]!.includes(q)) positions.push(at);
  }
  index.last = { query: q, positions };
  return positions.map((at) => index.list[at]!);
}

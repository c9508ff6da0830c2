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

// Folded keys of the last two lists indexed, by their text. A reload brings
// fresh records, nearly all with the text they had, so a new index folds
// only the texts that changed; two, because the parties and items
// screens take turns.
let foldedBefore = new Map<string, string>();
let foldedLast = new Map<string, string>();

function foldKeys<T>(list: readonly T[], keyText: (record: T) => string): string[] {
  const folded = new Map<string, string>();
  const keys = list.map((record) => {
    const text = keyText(record);
    let key = folded.get(text) ?? foldedLast.get(text) ?? foldedBefore.get(text);
    if (key === undefined) key = searchKey(text);
    folded.set(text, key);
    return key;
  });
  foldedBefore = foldedLast;
  foldedLast = folded;
  return keys;
}

/** The index of a list, built on first use and kept with the list. */
export function searchIndex<T extends object>(list: readonly T[], keyText: (record: T) => string): SearchIndex<T> {
  let index = indexes.get(list) as SearchIndex<T> | undefined;
  if (!index) {
    index = { list, keys: foldKeys(list, keyText), last: null };
    indexes.set(list, index as SearchIndex<object>);
  }
  return index;
}

/**
 * The records matching the query, in list order. An empty query lists them
 * all without building the index, so a reload's first draw never waits for it.
 */
export function searchRecords<T extends object>(list: readonly T[], keyText: (record: T) => string, query: string): readonly T[] {
  if (searchKey(query) === '') return list;
  return searchList(searchIndex(list, keyText), query);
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

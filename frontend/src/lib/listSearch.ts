// Search over a long list (tens of thousands of parties or items) fast
// enough for every keystroke: the folded keys are built once per loaded
// list, kept in an array beside it, and a query that extends the previous
// one scans only the previous matches.
import { whenIdle } from './idle';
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

/** An index under construction: the keys of the first records so far. */
interface Building {
  keys: string[];
  folded: Map<string, string>;
}

const building = new WeakMap<readonly object[], Building>();

function foldUpTo<T>(list: readonly T[], keyText: (record: T) => string, state: Building, end: number): void {
  for (let at = state.keys.length; at < end; at += 1) {
    const text = keyText(list[at]!);
    let key = state.folded.get(text) ?? foldedLast.get(text) ?? foldedBefore.get(text);
    if (key === undefined) key = searchKey(text);
    state.folded.set(text, key);
    state.keys.push(key);
  }
}

function finish<T extends object>(list: readonly T[], state: Building): SearchIndex<T> {
  const index: SearchIndex<T> = { list, keys: state.keys, last: null };
  indexes.set(list, index as SearchIndex<object>);
  building.delete(list);
  foldedBefore = foldedLast;
  foldedLast = state.folded;
  return index;
}

function buildingOf(list: readonly object[]): Building {
  let state = building.get(list);
  if (!state) {
    state = { keys: [], folded: new Map() };
    building.set(list, state);
  }
  return state;
}

/** The index of a list, built on first use (or finished, when idle steps began it) and kept with the list. */
export function searchIndex<T extends object>(list: readonly T[], keyText: (record: T) => string): SearchIndex<T> {
  const index = indexes.get(list) as SearchIndex<T> | undefined;
  if (index) return index;
  const state = buildingOf(list);
  foldUpTo(list, keyText, state, list.length);
  return finish(list, state);
}

/** Records folded per idle step: a few milliseconds of work. */
export const WARM_STEP = 2000;

/**
 * Builds the index of a list ahead of the first keystroke, a step at a time
 * in idle moments, so folding 50 000 keys never holds the main thread at
 * once. A search that comes first finishes the index itself. Returns the cancel.
 */
export function warmSearchIndex<T extends object>(
  list: readonly T[],
  keyText: (record: T) => string,
  idle: (task: () => void) => () => void = whenIdle,
): () => void {
  let cancel = () => {};
  const step = () => {
    if (indexes.has(list)) return;
    const state = buildingOf(list);
    foldUpTo(list, keyText, state, Math.min(list.length, state.keys.length + WARM_STEP));
    if (state.keys.length === list.length) finish(list, state);
    else cancel = idle(step);
  };
  cancel = idle(step);
  return () => cancel();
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

// A parsed answer crosses from the parsing worker to the page in pieces: the
// long lists go ahead in slices, each its own message, and the rest of the
// tree follows last. The page decodes every message in its own task, so
// taking in 100 000 records never holds the main thread for long at a time.

/** Where a long list sits in the answer: object keys from the root. */
export type ListPath = readonly string[];

export interface ListSlice {
  path: ListPath;
  items: unknown[];
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

/**
 * Takes every list longer than `sliceSize` out of the objects of `value`
 * (lists inside lists stay where they are) and hands it on in slices, in
 * order. What remains, with an empty list in each place, is returned. The
 * value is changed in place; it must be a fresh parse nobody else holds.
 */
export function takeLongLists(value: unknown, sliceSize: number, emit: (slice: ListSlice) => void): unknown {
  const walk = (node: Record<string, unknown>, path: string[]) => {
    for (const key of Object.keys(node)) {
      const inner = node[key];
      if (Array.isArray(inner) && inner.length > sliceSize) {
        const at = [...path, key];
        for (let start = 0; start < inner.length; start += sliceSize) {
          emit({ path: at, items: inner.slice(start, start + sliceSize) });
        }
        node[key] = [];
      } else if (isPlainObject(inner)) {
        walk(inner, [...path, key]);
      }
    }
  };
  if (isPlainObject(value)) walk(value, []);
  return value;
}

/** Collects slices as they arrive and puts the lists back into the rest of the answer. */
export class ListCollector {
  private readonly lists = new Map<string, { path: ListPath; items: unknown[] }>();

  add(slice: ListSlice): void {
    const key = JSON.stringify(slice.path);
    const list = this.lists.get(key);
    if (!list) {
      this.lists.set(key, { path: slice.path, items: slice.items });
      return;
    }
    for (const item of slice.items) list.items.push(item);
  }

  /** The answer with every collected list in its place; a list whose place is gone is an error. */
  restore(rest: unknown): unknown {
    for (const { path, items } of this.lists.values()) {
      let node: unknown = rest;
      for (const key of path.slice(0, -1)) node = isPlainObject(node) ? node[key] : undefined;
      const last = path[path.length - 1];
      if (!isPlainObject(node) || last === undefined || !Array.isArray(node[last])) {
        throw new Error(`answer list ${path.join('.')} has no place in the answer`);
      }
      node[last] = items;
    }
    this.lists.clear();
    return rest;
  }
}

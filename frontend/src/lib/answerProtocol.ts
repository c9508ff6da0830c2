// What the page and its parsing worker say to each other, and the worker's
// half of it: the body of a local API answer goes in as bytes, and comes out
// parsed and key-converted, its long lists in slices (see answerChunks.ts).
import { takeLongLists, type ListPath } from './answerChunks';
import { convertKeysInPlace } from './keys';
import { rememberingItemOrder, rememberingPartyOrder } from './listOrder';

export interface ParseRequest {
  id: number;
  body: ArrayBuffer;
}

/** The sorted order of one list of the answer, as positions in it. */
export interface ListOrder {
  path: ListPath;
  order: Uint32Array;
}

export type ParseReply =
  | { kind: 'ready' }
  | { kind: 'slice'; id: number; path: ListPath; items: unknown[] }
  | { kind: 'done'; id: number; value: unknown; orders: ListOrder[] }
  | { kind: 'failed'; id: number; name: string; message: string };

/**
 * Records per slice: about 150 bytes of JSON each, so a slice costs the page
 * a few milliseconds to take in.
 */
export const SLICE_RECORDS = 1000;

const decoder = new TextDecoder();

/** A body as the bridge reads it: empty gives {}, else JSON with its keys converted. */
export function parseAnswerBody(body: ArrayBuffer): unknown {
  const text = decoder.decode(body);
  return text === '' ? {} : convertKeysInPlace(JSON.parse(text));
}

// The lists the views show sorted, and their orders. Each remembers the list
// it sorted last, so the next answer's order costs little when few records changed.
const sortedLists: ReadonlyArray<[ListPath, (list: never[]) => Uint32Array]> = [
  [['local_data', 'recent_parties'], rememberingPartyOrder()],
  [['local_data', 'recent_items'], rememberingItemOrder()],
];

/** The list at `path`, when there is one. */
export function listAt(value: unknown, path: ListPath): unknown[] | null {
  let node: unknown = value;
  for (const key of path) {
    if (node === null || typeof node !== 'object' || Array.isArray(node)) return null;
    node = (node as Record<string, unknown>)[key];
  }
  return Array.isArray(node) ? node : null;
}

export type Reply = (message: ParseReply, transfer?: Transferable[]) => void;

/**
 * The worker's answer to one request: slices first, then the rest with the
 * sorted orders, or the parse error. The lists are sorted after their slices
 * are sent, while the page takes them in.
 */
export function answerParseRequest(request: ParseRequest, reply: Reply): void {
  let value: unknown;
  try {
    value = parseAnswerBody(request.body);
  } catch (error) {
    const e = error instanceof Error ? error : new Error(String(error));
    reply({ kind: 'failed', id: request.id, name: e.name, message: e.message });
    return;
  }
  const toSort = sortedLists.flatMap(([path, sort]) => {
    const list = listAt(value, path);
    return list ? [{ path, list, sort }] : [];
  });
  const rest = takeLongLists(value, SLICE_RECORDS, (slice) => reply({ kind: 'slice', id: request.id, ...slice }));
  const orders = toSort.map(({ path, list, sort }) => ({ path, order: sort(list as never[]) }));
  reply({ kind: 'done', id: request.id, value: rest, orders }, orders.map((o) => o.order.buffer));
}

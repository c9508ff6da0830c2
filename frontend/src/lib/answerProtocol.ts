// What the page and its parsing worker say to each other, and the worker's
// half of it: the body of a local API answer goes in as bytes, and comes out
// parsed and key-converted, its long lists in slices (see answerChunks.ts).
import { takeLongLists, type ListPath } from './answerChunks';
import { convertKeysInPlace } from './keys';

export interface ParseRequest {
  id: number;
  body: ArrayBuffer;
}

export type ParseReply =
  | { kind: 'ready' }
  | { kind: 'slice'; id: number; path: ListPath; items: unknown[] }
  | { kind: 'done'; id: number; value: unknown }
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

/** The worker's answer to one request: slices first, then the rest, or the parse error. */
export function answerParseRequest(request: ParseRequest, reply: (message: ParseReply) => void): void {
  let value: unknown;
  try {
    value = parseAnswerBody(request.body);
  } catch (error) {
    const e = error instanceof Error ? error : new Error(String(error));
    reply({ kind: 'failed', id: request.id, name: e.name, message: e.message });
    return;
  }
  const rest = takeLongLists(value, SLICE_RECORDS, (slice) => reply({ kind: 'slice', id: request.id, ...slice }));
  reply({ kind: 'done', id: request.id, value: rest });
}

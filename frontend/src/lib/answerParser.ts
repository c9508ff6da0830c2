// Parses local API answers for the bridge. Big bodies go to a worker so the
// page's main thread only takes in the finished records, slice by slice;
// small ones are parsed here, where a round trip would cost more than the
// parse. When the worker cannot start (a web view that refuses it, a script
// that fails to load) or stops answering, every body is parsed here, as
// before, and nothing is lost: the page keeps a copy of each body until its
// answer is in.
import { ListCollector } from './answerChunks';
import { listAt, parseAnswerBody, type ParseReply, type ParseRequest } from './answerProtocol';
import { keepOrder } from './listOrder';

/** The part of a Worker the parser uses; tests pass their own. */
export interface WorkerLike {
  postMessage(message: ParseRequest, transfer: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: { data: ParseReply }) => void): void;
  addEventListener(type: 'error' | 'messageerror', listener: (event: unknown) => void): void;
  terminate(): void;
}

export interface AnswerParserOptions {
  /** Starts the worker; may throw where workers are not available. */
  createWorker: () => WorkerLike;
  /** Bodies smaller than this are parsed on the main thread. */
  minWorkerBytes?: number;
  /** How long a new worker may take to say it is ready. */
  readyTimeoutMs?: number;
}

export const MIN_WORKER_BYTES = 256 * 1024;
export const READY_TIMEOUT_MS = 3_000;

export type AnswerParser = (body: ArrayBuffer) => Promise<unknown>;

interface Pending {
  /** When the body went to the worker, and when its first reply came (performance.now). */
  sent: number;
  firstReply: number;
  body: ArrayBuffer;
  lists: ListCollector;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** Rebuilds the worker's error with its own kind, so a SyntaxError stays one. */
function workerError(name: string, message: string): Error {
  const make = name === 'SyntaxError' ? SyntaxError : name === 'TypeError' ? TypeError : name === 'RangeError' ? RangeError : Error;
  return new make(message);
}

const now = () => (typeof performance === 'object' ? performance.now() : Date.now());

/**
 * Performance measures of a worker parse, for the benchmarks: the worker's
 * own parse up to its first reply, then the page taking the records in.
 */
function recordTimes(request: Pending): void {
  if (typeof performance !== 'object' || typeof performance.measure !== 'function') return;
  const end = now();
  performance.measure('qov-answer-worker-parse', { start: request.sent, end: request.firstReply });
  performance.measure('qov-answer-intake', { start: request.firstReply, end });
}

function parseHere(body: ArrayBuffer): Promise<unknown> {
  try {
    return Promise.resolve(parseAnswerBody(body));
  } catch (error) {
    return Promise.reject(error);
  }
}

export function createAnswerParser(options: AnswerParserOptions): AnswerParser {
  const minBytes = options.minWorkerBytes ?? MIN_WORKER_BYTES;
  const readyTimeoutMs = options.readyTimeoutMs ?? READY_TIMEOUT_MS;
  let worker: WorkerLike | null = null;
  let ready: Promise<boolean> | null = null;
  let broken = false;
  let nextId = 0;
  const pending = new Map<number, Pending>();

  // From here on every body is parsed on the main thread, the waiting ones too.
  const giveUp = () => {
    broken = true;
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const request of waiting) parseHere(request.body).then(request.resolve, request.reject);
  };

  const onReply = (message: ParseReply) => {
    if (message.kind === 'ready') return;
    const request = pending.get(message.id);
    if (!request) return;
    if (request.firstReply === 0) request.firstReply = now();
    if (message.kind === 'slice') {
      request.lists.add(message);
      return;
    }
    pending.delete(message.id);
    if (message.kind === 'failed') {
      request.reject(workerError(message.name, message.message));
      return;
    }
    try {
      const value = request.lists.restore(message.value);
      for (const { path, order } of message.orders) {
        const list = listAt(value, path);
        if (list) keepOrder(list, order);
      }
      recordTimes(request);
      request.resolve(value);
    } catch (error) {
      request.reject(error);
    }
  };

  const start = (): Promise<boolean> => {
    let created: WorkerLike;
    try {
      created = options.createWorker();
    } catch {
      broken = true;
      return Promise.resolve(false);
    }
    worker = created;
    return new Promise<boolean>((resolve) => {
      const timer = setTimeout(() => {
        giveUp();
        resolve(false);
      }, readyTimeoutMs);
      created.addEventListener('message', (event) => {
        if (event.data.kind === 'ready') {
          clearTimeout(timer);
          resolve(true);
        }
        onReply(event.data);
      });
      const fail = () => {
        clearTimeout(timer);
        giveUp();
        resolve(false);
      };
      created.addEventListener('error', fail);
      created.addEventListener('messageerror', fail);
    });
  };

  return async (body) => {
    if (body.byteLength < minBytes || broken) return parseHere(body);
    ready ??= start();
    if (!(await ready) || broken || !worker) return parseHere(body);
    const id = ++nextId;
    const target = worker;
    return new Promise<unknown>((resolve, reject) => {
      // The body itself moves to the worker (cloning it through postMessage
      // holds the main thread for tens of milliseconds at 20 MB); a plain
      // copy stays here, so if the worker dies the body is parsed here.
      pending.set(id, { sent: now(), firstReply: 0, body: body.slice(0), lists: new ListCollector(), resolve, reject });
      target.postMessage({ id, body }, [body]);
    });
  };
}

import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAnswerParser, type WorkerLike } from './answerParser';
import { answerParseRequest, parseAnswerBody, SLICE_RECORDS, type ParseReply, type ParseRequest } from './answerProtocol';
import { inOrder } from './listOrder';
import { localViews } from './views';
import type { AccountingSnapshot } from './types';

const bytes = (text: string) => new TextEncoder().encode(text).buffer as ArrayBuffer;

type Listener = (event: { data: ParseReply }) => void;

/**
 * A worker that runs the real worker code a task later, with the messages
 * cloned both ways and the body transferred, as between threads.
 */
class FakeWorker implements WorkerLike {
  readonly requests: ParseRequest[] = [];
  readonly replies: ParseReply[] = [];
  private readonly listeners = new Map<string, Array<(event: unknown) => void>>();
  terminated = false;

  constructor(private readonly behaviour: { ready?: boolean; dieOnRequest?: boolean } = {}) {
    if (behaviour.ready !== false) setTimeout(() => this.emit({ kind: 'ready' }), 0);
  }

  addEventListener(type: string, listener: (event: never) => void): void {
    const list = this.listeners.get(type) ?? [];
    list.push(listener as (event: unknown) => void);
    this.listeners.set(type, list);
  }

  postMessage(message: ParseRequest, transfer: Transferable[]): void {
    const moved = structuredClone(message, { transfer: transfer as Transferable[] as never });
    this.requests.push(moved);
    setTimeout(() => {
      if (this.behaviour.dieOnRequest) this.fail();
      else answerParseRequest(moved, (reply, moving) => this.emit(reply, moving));
    }, 0);
  }

  terminate(): void {
    this.terminated = true;
  }

  fail(): void {
    for (const listener of this.listeners.get('error') ?? []) listener(new Event('error'));
  }

  private emit(reply: ParseReply, transfer: Transferable[] = []): void {
    if (this.terminated) return;
    const data = structuredClone(reply, { transfer: transfer as never });
    this.replies.push(data);
    for (const listener of this.listeners.get('message') ?? []) (listener as Listener)({ data });
  }
}

const bigAnswer = {
  HealthScore: 86,
  local_data: {
    recent_parties: Array.from({ length: 2 * SLICE_RECORDS + 5 }, (_, i) => ({ uuid: `p-${i}`, Title: `طرف ${i}`, details: { UserID: String(i) } })),
    recent_items: [{ uuid: 'i-1', title: 'کالا' }],
  },
};
const bigText = JSON.stringify(bigAnswer);
const converted = {
  health_score: 86,
  local_data: {
    recent_parties: bigAnswer.local_data.recent_parties.map((p) => ({ uuid: p.uuid, title: p.Title, details: { user_id: p.details.UserID } })),
    recent_items: [{ uuid: 'i-1', title: 'کالا' }],
  },
};

afterEach(() => {
  vi.useRealTimers();
});

describe('parsing answers off the main thread', () => {
  it('parses a big body in the worker, its long lists arriving in slices', async () => {
    const workers: FakeWorker[] = [];
    const parse = createAnswerParser({ createWorker: () => workers[workers.push(new FakeWorker()) - 1]!, minWorkerBytes: 1000 });
    const body = bytes(bigText);
    await expect(parse(body)).resolves.toEqual(converted);
    expect(workers).toHaveLength(1);
    expect(workers[0]!.requests).toHaveLength(1);
    // The body moved to the worker rather than being cloned.
    expect(body.byteLength).toBe(0);
    expect(workers[0]!.replies.filter((r) => r.kind === 'slice')).toHaveLength(3);
  });

  it('parses small bodies here without starting a worker', async () => {
    const createWorker = vi.fn(() => new FakeWorker());
    const parse = createAnswerParser({ createWorker, minWorkerBytes: 1000 });
    await expect(parse(bytes('{"PendingCount":2}'))).resolves.toEqual({ pending_count: 2 });
    await expect(parse(bytes(''))).resolves.toEqual({});
    expect(createWorker).not.toHaveBeenCalled();
  });

  it('keeps each answer with its own request when several are under way', async () => {
    const parse = createAnswerParser({ createWorker: () => new FakeWorker(), minWorkerBytes: 0 });
    const answers = await Promise.all([parse(bytes(bigText)), parse(bytes('{"A":1}')), parse(bytes('[1,2]'))]);
    expect(answers).toEqual([converted, { a: 1 }, [1, 2]]);
  });

  it('rejects a body that is not JSON with a SyntaxError, as the main thread would', async () => {
    const parse = createAnswerParser({ createWorker: () => new FakeWorker(), minWorkerBytes: 0 });
    const failure = await parse(bytes('<html>bad gateway</html>')).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyntaxError);
    // The parser goes on working after a failed parse.
    await expect(parse(bytes('{"Ok":true}'))).resolves.toEqual({ ok: true });
  });

  it.each([
    ['the web view refuses workers', () => {
      throw new Error('workers are not available');
    }],
    ['the worker script fails to load', () => {
      const worker = new FakeWorker({ ready: false });
      setTimeout(() => worker.fail(), 0);
      return worker;
    }],
  ])('parses here when %s, and tries no second worker', async (_name, make) => {
    const createWorker = vi.fn(make);
    const parse = createAnswerParser({ createWorker, minWorkerBytes: 0 });
    await expect(parse(bytes(bigText))).resolves.toEqual(converted);
    await expect(parse(bytes('{"B":2}'))).resolves.toEqual({ b: 2 });
    expect(createWorker).toHaveBeenCalledTimes(1);
  });

  it('parses here when the worker never says it is ready', async () => {
    vi.useFakeTimers();
    const worker = new FakeWorker({ ready: false });
    const parse = createAnswerParser({ createWorker: () => worker, minWorkerBytes: 0, readyTimeoutMs: 500 });
    const parsed = parse(bytes(bigText));
    await vi.advanceTimersByTimeAsync(499);
    expect(worker.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(parsed).resolves.toEqual(converted);
    expect(worker.terminated).toBe(true);
    expect(worker.requests).toHaveLength(0);
  });

  it('parses the kept copy here when the worker dies with a body in hand', async () => {
    const worker = new FakeWorker({ dieOnRequest: true });
    const parse = createAnswerParser({ createWorker: () => worker, minWorkerBytes: 0 });
    const body = bytes(bigText);
    await expect(parse(body)).resolves.toEqual(converted);
    expect(body.byteLength).toBe(0);
    expect(worker.terminated).toBe(true);
    await expect(parse(bytes('{"C":3}'))).resolves.toEqual({ c: 3 });
    expect(worker.requests).toHaveLength(1);
  });

  it('hands over the sorted orders of parties and items, the same the views would compute', async () => {
    const n = SLICE_RECORDS + 40;
    const answer = {
      local_data: {
        recent_parties: Array.from({ length: n }, (_, i) => ({
          uuid: `p-${(i * 37) % n}`,
          title: `طرف ${i}`,
          updated_at: i % 5 === 0 ? '' : `2025-0${1 + (i % 9)}-1${i % 10}T0${i % 10}:00:00+03:30`,
        })),
        recent_items: Array.from({ length: n }, (_, i) => ({ uuid: `i-${i}`, title: ['كالا', 'آب', 'بادام', 'Item'][i % 4]! + ` ${(i * 7) % 50}` })),
      },
    };
    const text = JSON.stringify(answer);
    const parse = createAnswerParser({ createWorker: () => new FakeWorker(), minWorkerBytes: 0 });
    const viaWorker = (await parse(bytes(text))) as { local_data: AccountingSnapshot };
    const here = parseAnswerBody(bytes(text)) as { local_data: AccountingSnapshot };
    const sortedAgain = () => {
      throw new Error('sorted on the main thread');
    };
    // The orders came with the answer: nothing is sorted again here.
    expect(inOrder(viaWorker.local_data.recent_parties!, sortedAgain)).toHaveLength(n);
    expect(inOrder(viaWorker.local_data.recent_items!, sortedAgain)).toHaveLength(n);
    const uuids = (list: readonly { uuid: string }[]) => list.map((r) => r.uuid);
    const worker = localViews(viaWorker.local_data);
    const main = localViews(here.local_data);
    expect(uuids(worker.partiesSorted)).toEqual(uuids(main.partiesSorted));
    expect(uuids(worker.itemsSorted)).toEqual(uuids(main.itemsSorted));
  });
});

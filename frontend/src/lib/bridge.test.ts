import { describe, expect, it, vi } from 'vitest';
import { createBridge, LOGIN_UNAVAILABLE, type BridgeEnv } from './bridge';
import type { BoundObject } from './host';

const BASE = 'http://127.0.0.1:17891/api';
const NOW = new Date('2025-06-01T10:00:00Z');

interface Sent {
  url: string;
  method: string;
  contentType: string;
  body: string | undefined;
}

/** A local API that answers every request with one fixed response. */
function answering(status: number, body: string) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    sent.push({
      url,
      method: init.method ?? '',
      contentType: (init.headers as Record<string, string>)['Content-Type'] ?? '',
      body: init.body as string | undefined,
    });
    return new Response(body, { status });
  });
  return { fetch, sent };
}

/** A local API that cannot be reached, failing with the web view's text. */
function unreachable(message = 'Failed to fetch') {
  return vi.fn(async () => {
    throw new TypeError(message);
  });
}

function env(fetch: BridgeEnv['fetch'], bound: BoundObject | null = null): BridgeEnv {
  return { fetch, apiBase: () => BASE, boundObject: () => bound, now: () => NOW };
}

describe('local HTTP API route', () => {
  it('sends the host-announced token with every request, and no header without one', async () => {
    const seen: Array<Record<string, string>> = [];
    const fetch = vi.fn(async (_url: string, init: RequestInit) => {
      seen.push(init.headers as Record<string, string>);
      return new Response('{}', { status: 200 });
    });
    await createBridge({ ...env(fetch), token: () => 'tok-1' }).statusPanel();
    await createBridge({ ...env(fetch), token: () => 'tok-1' }).syncTick();
    await createBridge(env(fetch)).statusPanel();
    expect(seen.map((h) => h['X-Qov-Token'])).toEqual(['tok-1', 'tok-1', undefined]);
  });

  it('sends the request to base + path and converts the answer keys', async () => {
    const api = answering(200, '{"Startup":{"APIBaseURL":"http://srv","DeviceID":"d7"}}');
    const result = await createBridge(env(api.fetch)).runtimeSnapshot();
    expect(result).toEqual({ source: 'local-api', data: { startup: { api_base_url: 'http://srv', device_id: 'd7' } } });
    expect(api.sent).toEqual([
      { url: `${BASE}/runtime/snapshot`, method: 'GET', contentType: 'application/json', body: undefined },
    ]);
  });

  it('posts the snake-case record as JSON text', async () => {
    const api = answering(200, '{"health_score":90}');
    await createBridge(env(api.fetch)).saveOfflineRecord({
      entity_type: 'parties',
      entity_uuid: 'party-1',
      version: 1,
      payload: { name: 'علی' },
    });
    expect(api.sent[0]!.url).toBe(`${BASE}/offline/save`);
    expect(api.sent[0]!.method).toBe('POST');
    expect(JSON.parse(api.sent[0]!.body!)).toEqual({
      entity_type: 'parties',
      entity_uuid: 'party-1',
      version: 1,
      payload: { name: 'علی' },
    });
  });

  it('posts a batch with its records in order, deletes without a payload, and falls back to the bound method', async () => {
    const records = [
      { entity_type: 'sell', entity_uuid: 'sell-1', operation: 'upsert' as const, version: 1, payload: { total: '10' } },
      { entity_type: 'sell_rel', entity_uuid: 'sell_rel-1', operation: 'delete' as const, version: 1, payload: {} },
    ];
    const wanted = {
      records: [
        { entity_type: 'sell', entity_uuid: 'sell-1', operation: 'upsert', version: 1, payload: { total: '10' } },
        { entity_type: 'sell_rel', entity_uuid: 'sell_rel-1', operation: 'delete', version: 1 },
      ],
    };
    const api = answering(200, '{"health_score":90}');
    await createBridge(env(api.fetch)).saveBatch(records);
    expect(api.sent[0]!.url).toBe(`${BASE}/offline/save-batch`);
    expect(api.sent[0]!.method).toBe('POST');
    expect(JSON.parse(api.sent[0]!.body!)).toEqual(wanted);

    const bound = { SaveOfflineBatch: vi.fn(async (_arg: string) => '{"HealthScore":77}') };
    const result = await createBridge(env(unreachable(), bound)).saveBatch(records);
    expect(result).toEqual({ source: 'bound', data: { health_score: 77 } });
    expect(JSON.parse(bound.SaveOfflineBatch.mock.calls[0]![0])).toEqual(wanted);
  });

  it('routes every operation to its path and method', async () => {
    const api = answering(200, '{}');
    const bridge = createBridge(env(api.fetch));
    await bridge.statusPanel();
    await bridge.dashboard();
    await bridge.deleteOfflineRecord({ entity_type: 'sell', entity_uuid: 's1', version: 1 });
    await bridge.syncTick();
    await bridge.connectivityRestored();
    await bridge.catalogRefresh();
    await bridge.catalogSync();
    await bridge.login({ username: 'admin', password: 'pw' });
    expect(api.sent.map((s) => [s.method, s.url.slice(BASE.length), s.body])).toEqual([
      ['GET', '/status/panel', undefined],
      ['GET', '/accounting/dashboard', undefined],
      ['POST', '/offline/delete', '{"entity_type":"sell","entity_uuid":"s1","version":1}'],
      ['POST', '/sync/tick', '{}'],
      ['POST', '/sync/connectivity-restored', '{}'],
      ['POST', '/catalog/refresh', '{}'],
      ['POST', '/catalog/sync', '{}'],
      ['POST', '/local-auth/login', '{"username":"admin","password":"pw"}'],
    ]);
  });

  it('reads an empty success body as an empty record', async () => {
    const result = await createBridge(env(answering(200, '').fetch)).statusPanel();
    expect(result).toEqual({ source: 'local-api', data: {} });
  });

  it('fails with the server error text on an error status and does not try the bound method', async () => {
    const bound = { StatusPanel: vi.fn(async () => '{}') };
    const bridge = createBridge(env(answering(500, '{"error":"payload must be valid JSON"}').fetch, bound));
    await expect(bridge.statusPanel()).rejects.toThrow('payload must be valid JSON');
    expect(bound.StatusPanel).not.toHaveBeenCalled();
  });

  it('names the status when an error answer carries no error text', async () => {
    const bridge = createBridge(env(answering(403, '{}').fetch));
    await expect(bridge.dashboard()).rejects.toThrow('local api request failed: 403');
  });

  it('lets the parse error of a non-JSON body reach the caller', async () => {
    const bridge = createBridge(env(answering(200, 'not json').fetch));
    await expect(bridge.dashboard()).rejects.toThrow(SyntaxError);
  });
});

describe('fallback when the local API cannot be reached', () => {
  it.each(['Failed to fetch', 'NetworkError when attempting to fetch resource.', 'Load failed'])(
    'uses the bound method after "%s", with JSON text both ways',
    async (message) => {
      const bound = { SaveOfflineRecord: vi.fn(async (_arg: string) => '{"HealthScore":77,"LocalData":{"Counts":{"Items":1}}}') };
      const input = { entity_type: 'items', entity_uuid: 'item-1', version: 1, payload: { name: 'پیچ' } };
      const result = await createBridge(env(unreachable(message), bound)).saveOfflineRecord(input);
      expect(result).toEqual({ source: 'bound', data: { health_score: 77, local_data: { counts: { items: 1 } } } });
      expect(bound.SaveOfflineRecord).toHaveBeenCalledTimes(1);
      expect(JSON.parse(bound.SaveOfflineRecord.mock.calls[0]![0])).toEqual(input);
    },
  );

  it('calls argument-less bound methods without an argument', async () => {
    const bound = { RunSyncTick: vi.fn(async (..._args: unknown[]) => '{"status":"ok","message":"m"}') };
    const result = await createBridge(env(unreachable(), bound)).syncTick();
    expect(result).toEqual({ source: 'bound', data: { status: 'ok', message: 'm' } });
    expect(bound.RunSyncTick.mock.calls[0]).toEqual([]);
  });

  it('answers from demonstration data when there is no bound object', async () => {
    const result = await createBridge(env(unreachable())).syncTick();
    expect(result.source).toBe('demo');
    expect(result.data.message).toBe('sync tick is not available in browser fallback mode');
  });

  it('answers from demonstration data when the bound object lacks the method', async () => {
    const result = await createBridge(env(unreachable(), { StatusPanel: 'not a function' })).statusPanel();
    expect(result.source).toBe('demo');
    expect(result.data.queue?.health?.state).toBe('clear');
  });

  it('passes a failure of the bound method on', async () => {
    const bound = { AccountingDashboardSnapshot: vi.fn(async () => Promise.reject(new Error('app bindings are not initialized'))) };
    await expect(createBridge(env(unreachable(), bound)).dashboard()).rejects.toThrow('app bindings are not initialized');
  });

  it('does not fall back on other failures of the request', async () => {
    const bound = { StatusPanel: vi.fn(async () => '{}') };
    const fetch = vi.fn(async () => {
      throw new Error('The operation was aborted');
    });
    await expect(createBridge(env(fetch, bound)).statusPanel()).rejects.toThrow('The operation was aborted');
    expect(bound.StatusPanel).not.toHaveBeenCalled();
  });

  it('goes straight to demonstration data for connectivity restored', async () => {
    const bound = { NotifyConnectivityRestored: vi.fn(async () => '{}') };
    const result = await createBridge(env(unreachable(), bound)).connectivityRestored();
    expect(result).toEqual({
      source: 'demo',
      data: { status: 'idle', message: 'mock connectivity restored', pending_count: 0, remote_ready: false },
    });
    expect(bound.NotifyConnectivityRestored).not.toHaveBeenCalled();
  });

  it('lets the catalog operations fail with the network error', async () => {
    const bridge = createBridge(env(unreachable()));
    await expect(bridge.catalogRefresh()).rejects.toThrow('Failed to fetch');
    await expect(bridge.catalogSync()).rejects.toThrow('Failed to fetch');
  });

  it('logs in through the bound method, and refuses when there is none', async () => {
    const bound = { LoginLocalUser: vi.fn(async () => '{"id":1,"username":"admin","permissions":{"Sales":true}}') };
    const viaBound = await createBridge(env(unreachable(), bound)).login({ username: 'admin', password: 'pw' });
    expect(viaBound.data).toEqual({ id: 1, username: 'admin', permissions: { sales: true } });
    await expect(createBridge(env(unreachable())).login({ username: 'a', password: 'b' })).rejects.toThrow(LOGIN_UNAVAILABLE);
  });
});

describe('demonstration save through the bridge', () => {
  it('adds the saved party to the fixed data without accumulating', async () => {
    const bridge = createBridge(env(unreachable()));
    const first = await bridge.saveOfflineRecord({
      entity_type: 'parties',
      entity_uuid: 'party-new',
      version: 1,
      payload: { name: 'بازرگانی بتا', type: 'supplier', user_id: 0 },
    });
    const parties = first.data.local_data?.recent_parties ?? [];
    expect(first.source).toBe('demo');
    expect(parties.map((p) => p.title)).toEqual(['بازرگانی بتا', 'شرکت آلفا']);
    expect(parties[0]!.details).toEqual({ user_id: '0', is_active: '1' });
    expect(first.data.local_data?.counts?.parties).toBe(4);

    const second = await bridge.saveOfflineRecord({ entity_type: 'parties', entity_uuid: 'party-other', version: 1, payload: {} });
    expect(second.data.local_data?.recent_parties?.map((p) => p.uuid)).toEqual(['party-other', 'party-demo-alpha']);
    expect(second.data.local_data?.counts?.parties).toBe(4);
  });
});

describe('request limits and conditional reloads', () => {
  it('names the status of an error page whose body is not JSON', async () => {
    const { fetch } = answering(502, '<html>Bad Gateway</html>');
    await expect(createBridge(env(fetch)).dashboard()).rejects.toThrow('local api request failed: 502');
  });

  it('fails a request that never answers with a timeout the error mapping knows', async () => {
    vi.useFakeTimers();
    try {
      const fetch = vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise<Response>((_resolve, reject) => {
            init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          }),
      );
      const done = createBridge(env(fetch)).statusPanel();
      const check = expect(done).rejects.toThrow('local api request timeout');
      await vi.advanceTimersByTimeAsync(30_000);
      await check;
    } finally {
      vi.useRealTimers();
    }
  });

  it('sends the last tag and reuses the converted answer on 304', async () => {
    const seen: Array<string | undefined> = [];
    let round = 0;
    const fetch = vi.fn(async (_url: string, init: RequestInit) => {
      seen.push((init.headers as Record<string, string>)['If-None-Match']);
      round += 1;
      if (round === 2) return new Response(null, { status: 304 });
      return new Response(JSON.stringify({ HealthScore: round }), { status: 200, headers: { ETag: `"v${round}"` } });
    });
    const bridge = createBridge(env(fetch));
    const first = await bridge.dashboard();
    const second = await bridge.dashboard();
    const third = await bridge.dashboard();
    expect(seen).toEqual([undefined, '"v1"', '"v1"']);
    expect(second.data).toBe(first.data);
    expect(third.data).toEqual({ health_score: 3 });
  });

  it('sends the token beside the tag of a conditional reload', async () => {
    const seen: Array<Record<string, string>> = [];
    const fetch = vi.fn(async (_url: string, init: RequestInit) => {
      seen.push(init.headers as Record<string, string>);
      return new Response('{}', { status: 200, headers: { ETag: '"t1"' } });
    });
    const bridge = createBridge({ ...env(fetch), token: () => 'secret' });
    await bridge.dashboard();
    await bridge.dashboard();
    expect(seen[1]).toEqual({ 'Content-Type': 'application/json', 'X-Qov-Token': 'secret', 'If-None-Match': '"t1"' });
  });

  it.each([
    ['save', (b: ReturnType<typeof createBridge>) => b.saveOfflineRecord({ entity_type: 'parties', entity_uuid: 'p-1', version: 1 })],
    ['batch', (b: ReturnType<typeof createBridge>) => b.saveBatch([{ entity_type: 'items', entity_uuid: 'i-1', operation: 'upsert', version: 1 }])],
    ['delete', (b: ReturnType<typeof createBridge>) => b.deleteOfflineRecord({ entity_type: 'parties', entity_uuid: 'p-1', version: 1 })],
  ])('keeps the dashboard a %s answers with, so the reload after it gets a 304', async (_name, change) => {
    const seen: Array<string | undefined> = [];
    const fetch = vi.fn(async (url: string, init: RequestInit) => {
      if (url.endsWith('/accounting/dashboard')) {
        const tag = (init.headers as Record<string, string>)['If-None-Match'];
        seen.push(tag);
        if (tag === '"after-change"') return new Response(null, { status: 304 });
        return new Response('{"HealthScore":1}', { status: 200, headers: { ETag: '"before"' } });
      }
      return new Response('{"HealthScore":2}', { status: 200, headers: { ETag: '"after-change"' } });
    });
    const bridge = createBridge(env(fetch));
    await bridge.dashboard();
    const changed = await change(bridge);
    const reloaded = await bridge.dashboard();
    expect(seen).toEqual([undefined, '"after-change"']);
    expect(reloaded.data).toBe(changed.data);
    expect(reloaded.data).toEqual({ health_score: 2 });
  });

  it('keeps no dashboard from answers of other kinds or without a tag', async () => {
    const seen: Array<string | undefined> = [];
    const fetch = vi.fn(async (url: string, init: RequestInit) => {
      if (url.endsWith('/accounting/dashboard')) seen.push((init.headers as Record<string, string>)['If-None-Match']);
      const tagged = url.endsWith('/sync/tick');
      return new Response('{}', { status: 200, headers: tagged ? { ETag: '"tick"' } : {} });
    });
    const bridge = createBridge(env(fetch));
    await bridge.syncTick();
    await bridge.saveOfflineRecord({ entity_type: 'parties', entity_uuid: 'p-1', version: 1 });
    await bridge.dashboard();
    expect(seen).toEqual([undefined]);
  });
});

describe('a page parser for answer bodies', () => {
  const withParser = (fetch: BridgeEnv['fetch']) => {
    const parseBody = vi.fn(async (body: ArrayBuffer) => ({ parsed: new TextDecoder().decode(body) }));
    return { parseBody, bridge: createBridge({ ...env(fetch), parseBody }) };
  };

  it('hands success bodies to it as bytes and keeps its result for a 304', async () => {
    let round = 0;
    const fetch = vi.fn(async () => {
      round += 1;
      return round === 1
        ? new Response('{"HealthScore":7}', { status: 200, headers: { ETag: '"v1"' } })
        : new Response(null, { status: 304 });
    });
    const { parseBody, bridge } = withParser(fetch);
    const first = await bridge.dashboard();
    const second = await bridge.dashboard();
    expect(first.data).toEqual({ parsed: '{"HealthScore":7}' });
    expect(second.data).toBe(first.data);
    expect(parseBody).toHaveBeenCalledTimes(1);
  });

  it('reads error answers itself: the status and error text decide, the parser is not asked', async () => {
    const { parseBody, bridge } = withParser(answering(500, '{"error":"payload must be valid JSON"}').fetch);
    await expect(bridge.dashboard()).rejects.toThrow('payload must be valid JSON');
    const other = withParser(answering(502, '<html>Bad Gateway</html>').fetch);
    await expect(other.bridge.dashboard()).rejects.toThrow('local api request failed: 502');
    expect(parseBody).not.toHaveBeenCalled();
    expect(other.parseBody).not.toHaveBeenCalled();
  });

  it('passes its parse failure on, and still times out a request that never answers', async () => {
    const failing = createBridge({
      ...env(answering(200, 'not json').fetch),
      parseBody: async () => {
        throw new SyntaxError('Unexpected token');
      },
    });
    await expect(failing.dashboard()).rejects.toThrow(SyntaxError);
    vi.useFakeTimers();
    try {
      const hung = vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise<Response>((_resolve, reject) => {
            init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          }),
      );
      const done = withParser(hung).bridge.dashboard();
      const check = expect(done).rejects.toThrow('local api request timeout');
      await vi.advanceTimersByTimeAsync(30_000);
      await check;
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('saving an exported file', () => {
  it('uses the window save dialog when the host offers it, and never the local API', async () => {
    const api = answering(200, '{}');
    const dialog = vi.fn(async (arg: string) => {
      expect(JSON.parse(arg)).toEqual({ file_name: 'items.csv', text: '\uFEFFکالا\r\n' });
      return '{"path":"/home/a/items.csv","status":"saved"}';
    });
    const download = vi.fn();
    const bridge = createBridge({ ...env(api.fetch, { SaveExportFile: dialog }), download });
    await expect(bridge.saveExportFile('items.csv', '\uFEFFکالا\r\n')).resolves.toEqual({ status: 'saved', path: '/home/a/items.csv' });
    expect(api.fetch).not.toHaveBeenCalled();
    expect(download).not.toHaveBeenCalled();
  });

  it('reads a cancelled dialog', async () => {
    const bridge = createBridge(env(answering(200, '{}').fetch, { SaveExportFile: async () => '{"status":"cancelled"}' }));
    await expect(bridge.saveExportFile('a.csv', 'x')).resolves.toEqual({ status: 'cancelled', path: '' });
  });

  it('refuses an answer without a known status and passes the host error on', async () => {
    const odd = createBridge(env(answering(200, '{}').fetch, { SaveExportFile: async () => '{"status":"done"}' }));
    await expect(odd.saveExportFile('a.csv', 'x')).rejects.toThrow('export file answer is malformed');
    const failing = createBridge(env(answering(200, '{}').fetch, { SaveExportFile: async () => Promise.reject(new Error('write /x: no space left on device')) }));
    await expect(failing.saveExportFile('a.csv', 'x')).rejects.toThrow('write /x: no space left on device');
  });

  it('downloads in a browser page without the window', async () => {
    const download = vi.fn();
    const bridge = createBridge({ ...env(answering(200, '{}').fetch), download });
    await expect(bridge.saveExportFile('parties.csv', 'text')).resolves.toEqual({ status: 'downloaded', path: '' });
    expect(download).toHaveBeenCalledWith('parties.csv', 'text');
  });
});

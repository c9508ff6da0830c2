// A bridge over a fake local API for screen tests: each route answers by
// path, and every call is kept in order for the test to read back.
import { vi } from 'vitest';
import { createBridge } from '../lib/bridge';

export interface FakeAnswer {
  status: number;
  body: unknown;
}

export type FakeRoute = (body: unknown) => FakeAnswer | Promise<FakeAnswer>;

export function fakeLocalApi(routes: Record<string, FakeRoute>, now: () => Date = () => new Date()) {
  const calls: Array<{ path: string; body: unknown }> = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const path = url.replace('http://api.test/api', '');
    const body = init.body ? JSON.parse(init.body as string) : undefined;
    calls.push({ path, body });
    const route = routes[path];
    if (!route) return new Response('{"error":"no route in test"}', { status: 404 });
    const answer = await route(body);
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  });
  const bridge = createBridge({ fetch, apiBase: () => 'http://api.test/api', boundObject: () => null, now });
  return { bridge, calls, fetch, count: (path: string) => calls.filter((c) => c.path === path).length };
}

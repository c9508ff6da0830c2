// The one module that talks to the runtime. Every operation tries the local
// HTTP API first; only when the request cannot reach any server does it turn
// to the host's bound method, and when there is none either, to the built-in
// demonstration data. An HTTP error status is an answer, not an unreachable
// server, so it never falls back.
import { convertKeys } from './keys';
import {
  demoConnectivityRestored,
  demoDashboard,
  demoRuntimeSnapshot,
  demoSave,
  demoStatusPanel,
  demoSyncTick,
} from './demo';
import { findBoundObject, localApiBase, pageGlobals, type BoundObject } from './host';
import { localApiHeaders, localApiToken, type TokenGlobals } from './token';
import type {
  AccountingDashboardSnapshot,
  CountMapping,
  LocalAuthLoginInput,
  LocalUserSummary,
  OfflineRecordInput,
  RuntimeSnapshot,
  StatusPanel,
  WorkerResult,
} from './types';

export type BridgeSource = 'local-api' | 'bound' | 'demo';

export interface BridgeResult<T> {
  source: BridgeSource;
  data: T;
}

/** What the bridge needs from the page; tests pass their own. */
export interface BridgeEnv {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  apiBase: () => string;
  boundObject: () => BoundObject | null;
  now: () => Date;
  /** The local API token to send; none when absent or empty. */
  token?: () => string;
}

/** What an operation does when the local API cannot be reached. */
type Fallback<T> =
  | { kind: 'bound'; method: string; passBody: boolean; demo: () => T }
  | { kind: 'demo'; demo: () => T }
  | { kind: 'none' };

// Texts the web views give a request that never reached a server: Chromium
// ("Failed to fetch"), Firefox ("NetworkError when attempting to fetch
// resource.") and WebKit, the engine of the Linux window host ("Load failed").
const unreachableTexts = ['Failed to fetch', 'NetworkError', 'Load failed'];

export function isUnreachable(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error ?? '');
  return unreachableTexts.some((text) => message.includes(text));
}

function parseJsonText(text: string): unknown {
  return text === '' ? {} : convertKeys(JSON.parse(text));
}

/** The HTTP half of an operation; throws on a transport failure or error status. */
async function callLocalApi(env: BridgeEnv, method: 'GET' | 'POST', path: string, body?: unknown): Promise<unknown> {
  const init: RequestInit = { method, headers: localApiHeaders(env.token?.() ?? '') };
  if (body !== undefined) init.body = JSON.stringify(body);
  const response = await env.fetch(env.apiBase() + path, init);
  const data = parseJsonText(await response.text());
  if (!response.ok) {
    const error = (data as { error?: unknown } | null)?.error;
    throw new Error(typeof error === 'string' && error !== '' ? error : `local api request failed: ${response.status}`);
  }
  return data;
}

/** Calls a bound method with JSON text and reads its JSON text answer. */
async function callBound(fn: (...args: unknown[]) => unknown, arg: unknown): Promise<unknown> {
  const result = await (arg === undefined ? fn() : fn(JSON.stringify(arg)));
  if (typeof result === 'string') return parseJsonText(result);
  return convertKeys(result ?? {});
}

async function runOperation<T>(
  env: BridgeEnv,
  method: 'GET' | 'POST',
  path: string,
  body: unknown,
  fallback: Fallback<T>,
): Promise<BridgeResult<T>> {
  try {
    return { source: 'local-api', data: (await callLocalApi(env, method, path, body)) as T };
  } catch (error) {
    if (fallback.kind === 'none' || !isUnreachable(error)) throw error;
    if (fallback.kind === 'bound') {
      const fn = env.boundObject()?.[fallback.method];
      if (typeof fn === 'function') {
        const arg = fallback.passBody ? body : undefined;
        const data = await callBound(fn as (...args: unknown[]) => unknown, arg);
        return { source: 'bound', data: data as T };
      }
    }
    return { source: 'demo', data: fallback.demo() };
  }
}

/** Rejected login when only demonstration data exists: there is no demo user. */
export const LOGIN_UNAVAILABLE = 'local login is not available in browser fallback mode';

export function createBridge(env: BridgeEnv) {
  return {
    runtimeSnapshot: () =>
      runOperation<RuntimeSnapshot>(env, 'GET', '/runtime/snapshot', undefined, {
        kind: 'bound',
        method: 'RuntimeSnapshot',
        passBody: false,
        demo: demoRuntimeSnapshot,
      }),
    statusPanel: () =>
      runOperation<StatusPanel>(env, 'GET', '/status/panel', undefined, {
        kind: 'bound',
        method: 'StatusPanel',
        passBody: false,
        demo: demoStatusPanel,
      }),
    dashboard: () =>
      runOperation<AccountingDashboardSnapshot>(env, 'GET', '/accounting/dashboard', undefined, {
        kind: 'bound',
        method: 'AccountingDashboardSnapshot',
        passBody: false,
        demo: demoDashboard,
      }),
    saveOfflineRecord: (input: OfflineRecordInput) => {
      const body = {
        entity_type: input.entity_type,
        entity_uuid: input.entity_uuid,
        version: input.version,
        payload: input.payload ?? {},
      };
      return runOperation<AccountingDashboardSnapshot>(env, 'POST', '/offline/save', body, {
        kind: 'bound',
        method: 'SaveOfflineRecord',
        passBody: true,
        demo: () => demoSave(body, env.now()),
      });
    },
    deleteOfflineRecord: (input: OfflineRecordInput) => {
      const body = { entity_type: input.entity_type, entity_uuid: input.entity_uuid, version: input.version };
      return runOperation<AccountingDashboardSnapshot>(env, 'POST', '/offline/delete', body, {
        kind: 'bound',
        method: 'DeleteOfflineRecord',
        passBody: true,
        demo: demoDashboard,
      });
    },
    syncTick: () =>
      runOperation<WorkerResult>(env, 'POST', '/sync/tick', {}, {
        kind: 'bound',
        method: 'RunSyncTick',
        passBody: false,
        demo: demoSyncTick,
      }),
    connectivityRestored: () =>
      runOperation<WorkerResult>(env, 'POST', '/sync/connectivity-restored', {}, {
        kind: 'demo',
        demo: demoConnectivityRestored,
      }),
    catalogRefresh: () => runOperation<CountMapping>(env, 'POST', '/catalog/refresh', {}, { kind: 'none' }),
    catalogSync: () => runOperation<CountMapping>(env, 'POST', '/catalog/sync', {}, { kind: 'none' }),
    login: (input: LocalAuthLoginInput) =>
      runOperation<LocalUserSummary>(
        env,
        'POST',
        '/local-auth/login',
        { username: input.username, password: input.password },
        {
          kind: 'bound',
          method: 'LoginLocalUser',
        passBody: true,
          demo: () => {
            throw new Error(LOGIN_UNAVAILABLE);
          },
        },
      ),
  };
}

export type Bridge = ReturnType<typeof createBridge>;

/** The page's bridge. The globals are read at each call, not at load. */
export function pageBridge(): Bridge {
  return createBridge({
    fetch: (url, init) => fetch(url, init),
    apiBase: () => localApiBase(pageGlobals(), import.meta.env.DEV),
    boundObject: () => findBoundObject(pageGlobals()),
    now: () => new Date(),
    token: () => localApiToken(pageGlobals() as unknown as TokenGlobals),
  });
}

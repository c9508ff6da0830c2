// The one module that talks to the runtime. Every operation tries the local
// HTTP API first; only when the request cannot reach any server does it turn
// to the host's bound method, and when there is none either, to the built-in
// demonstration data. An HTTP error status is an answer, not an unreachable
// server, so it never falls back.
import { pageAnswerParser } from './answerWorker';
import { convertKeys, convertKeysInPlace } from './keys';
import {
  demoConnectivityRestored,
  demoDashboard,
  demoRuntimeSnapshot,
  demoSave,
  demoStatusPanel,
  demoSyncTick,
} from './demo';
import { downloadText } from './download';
import { findBoundObject, localApiBase, pageGlobals, type BoundObject } from './host';
import { localApiHeaders, localApiToken, type TokenGlobals } from './token';
import type {
  AccountingDashboardSnapshot,
  BackupCreated,
  BackupList,
  BackupRestored,
  CountMapping,
  LocalAuthLoginInput,
  LocalUserSummary,
  OfflineBatchRecord,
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
  /** Hands a file to the browser as a download (the headless page's way of saving). */
  download?: (fileName: string, text: string) => void;
  /**
   * Parses a success answer's body; without one the body is read as text and
   * parsed on the spot. The page passes one that parses big bodies off its
   * main thread.
   */
  parseBody?: (body: ArrayBuffer) => Promise<unknown>;
}

/** How saving an exported file ended; a failure is thrown with the host's message. */
export interface ExportFileAnswer {
  /** "saved" by the window's dialog, "cancelled" there, or "downloaded" by the browser. */
  status: 'saved' | 'cancelled' | 'downloaded';
  /** Where the window wrote the file; empty otherwise. */
  path: string;
}

/** The window's save dialog answers a status and, when saved, the path. */
function readExportAnswer(data: unknown): ExportFileAnswer {
  const answer = (data ?? {}) as { status?: unknown; path?: unknown };
  const status = answer.status === 'saved' || answer.status === 'cancelled' ? answer.status : null;
  if (!status) throw new Error('export file answer is malformed');
  return { status, path: typeof answer.path === 'string' ? answer.path : '' };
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
  return text === '' ? {} : convertKeysInPlace(JSON.parse(text));
}

/**
 * Time limits: a hung local API must not leave the page busy for ever. The
 * runtime's own limits sit below these (20 s per sync request with retries,
 * 45 s for the shop catalog, 60 s for the shop books), so a limit here only
 * fires when the runtime itself stopped answering.
 */
export const READ_TIMEOUT_MS = 30_000;
export const LONG_TIMEOUT_MS = 150_000;

/** The message a timed-out request fails with; the error mapping knows "timeout". */
export const TIMEOUT_MESSAGE = 'local api request timeout';

/** The last answer of each GET path with its tag, so a 304 reuses the converted data. */
interface CachedAnswer {
  etag: string;
  data: unknown;
}

const DASHBOARD_PATH = '/accounting/dashboard';

/**
 * The changes answer with the dashboard as it stands after them, under the
 * tag a GET of the dashboard gives until the next change: kept as the
 * dashboard's answer, it lets the reload that follows get a 304 instead of
 * the same records a second time.
 */
const answersWithDashboard = new Set(['/offline/save', '/offline/delete', '/offline/save-batch']);

function cachePathOf(method: 'GET' | 'POST', path: string): string | null {
  if (method === 'GET') return path;
  return answersWithDashboard.has(path) ? DASHBOARD_PATH : null;
}

/** The HTTP half of an operation; throws on a transport failure or error status. */
async function callLocalApi(
  env: BridgeEnv,
  cache: Map<string, CachedAnswer>,
  method: 'GET' | 'POST',
  path: string,
  body: unknown,
  timeoutMs: number,
): Promise<unknown> {
  const headers = localApiHeaders(env.token?.() ?? '');
  const cached = method === 'GET' ? cache.get(path) : undefined;
  if (cached) headers['If-None-Match'] = cached.etag;
  const init: RequestInit = { method, headers };
  if (body !== undefined) init.body = JSON.stringify(body);
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  if (controller) init.signal = controller.signal;
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller?.abort();
  }, timeoutMs);
  const { parseBody } = env;
  let parse: () => unknown;
  let etag: string | null | undefined;
  try {
    const response = await env.fetch(env.apiBase() + path, init);
    if (response.status === 304 && cached) return cached.data;
    // The status decides first: an error page's body is often not JSON.
    if (!response.ok) {
      const text = await response.text();
      throw new Error(errorText(text) ?? `local api request failed: ${response.status}`);
    }
    if (parseBody) {
      const bytes = await response.arrayBuffer();
      parse = () => parseBody(bytes);
    } else {
      const text = await response.text();
      parse = () => parseJsonText(text);
    }
    etag = response.headers?.get?.('ETag');
  } catch (error) {
    if (timedOut) throw new Error(TIMEOUT_MESSAGE);
    throw error;
  } finally {
    clearTimeout(timer);
  }
  // The time limit is for the local API; the body is all here by now.
  const data = await parse();
  const cachePath = cachePathOf(method, path);
  if (cachePath && etag) cache.set(cachePath, { etag, data });
  return data;
}

/** The `error` text of an error answer, when its body is JSON carrying one. */
function errorText(text: string): string | null {
  try {
    const error = (JSON.parse(text) as { error?: unknown } | null)?.error;
    return typeof error === 'string' && error !== '' ? error : null;
  } catch {
    return null;
  }
}

/** Calls a bound method with JSON text and reads its JSON text answer. */
async function callBound(fn: (...args: unknown[]) => unknown, arg: unknown): Promise<unknown> {
  const result = await (arg === undefined ? fn() : fn(JSON.stringify(arg)));
  if (typeof result === 'string') return parseJsonText(result);
  return convertKeys(result ?? {});
}

async function runOperation<T>(
  env: BridgeEnv,
  cache: Map<string, CachedAnswer>,
  method: 'GET' | 'POST',
  path: string,
  body: unknown,
  fallback: Fallback<T>,
  timeoutMs = READ_TIMEOUT_MS,
): Promise<BridgeResult<T>> {
  try {
    return { source: 'local-api', data: (await callLocalApi(env, cache, method, path, body, timeoutMs)) as T };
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

/** Backups need the runtime's files; the demonstration data has none. */
export const BACKUP_UNAVAILABLE = 'backups are not available in browser fallback mode';

/** Rejected login when only demonstration data exists: there is no demo user. */
export const LOGIN_UNAVAILABLE = 'local login is not available in browser fallback mode';

export function createBridge(env: BridgeEnv) {
  const cache = new Map<string, CachedAnswer>();
  return {
    runtimeSnapshot: () =>
      runOperation<RuntimeSnapshot>(env, cache, 'GET', '/runtime/snapshot', undefined, {
        kind: 'bound',
        method: 'RuntimeSnapshot',
        passBody: false,
        demo: demoRuntimeSnapshot,
      }),
    statusPanel: () =>
      runOperation<StatusPanel>(env, cache, 'GET', '/status/panel', undefined, {
        kind: 'bound',
        method: 'StatusPanel',
        passBody: false,
        demo: demoStatusPanel,
      }),
    dashboard: () =>
      runOperation<AccountingDashboardSnapshot>(env, cache, 'GET', '/accounting/dashboard', undefined, {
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
      return runOperation<AccountingDashboardSnapshot>(env, cache, 'POST', '/offline/save', body, {
        kind: 'bound',
        method: 'SaveOfflineRecord',
        passBody: true,
        demo: () => demoSave(body, env.now()),
      });
    },
    /** Stores every record or none; deletes carry no payload. */
    saveBatch: (records: readonly OfflineBatchRecord[]) => {
      const body = {
        records: records.map((record) => ({
          entity_type: record.entity_type,
          entity_uuid: record.entity_uuid,
          operation: record.operation,
          version: record.version,
          ...(record.operation === 'delete' ? {} : { payload: record.payload ?? {} }),
        })),
      };
      const firstSaved = body.records.find((record) => record.operation !== 'delete');
      return runOperation<AccountingDashboardSnapshot>(env, cache, 'POST', '/offline/save-batch', body, {
        kind: 'bound',
        method: 'SaveOfflineBatch',
        passBody: true,
        demo: () => (firstSaved ? demoSave(firstSaved, env.now()) : demoDashboard()),
      });
    },
    deleteOfflineRecord: (input: OfflineRecordInput) => {
      const body = { entity_type: input.entity_type, entity_uuid: input.entity_uuid, version: input.version };
      return runOperation<AccountingDashboardSnapshot>(env, cache, 'POST', '/offline/delete', body, {
        kind: 'bound',
        method: 'DeleteOfflineRecord',
        passBody: true,
        demo: demoDashboard,
      });
    },
    syncTick: () =>
      runOperation<WorkerResult>(env, cache, 'POST', '/sync/tick', {}, {
        kind: 'bound',
        method: 'RunSyncTick',
        passBody: false,
        demo: demoSyncTick,
      }, LONG_TIMEOUT_MS),
    connectivityRestored: () =>
      runOperation<WorkerResult>(env, cache, 'POST', '/sync/connectivity-restored', {}, {
        kind: 'demo',
        demo: demoConnectivityRestored,
      }, LONG_TIMEOUT_MS),
    catalogRefresh: () => runOperation<CountMapping>(env, cache, 'POST', '/catalog/refresh', {}, { kind: 'none' }, LONG_TIMEOUT_MS),
    catalogSync: () => runOperation<CountMapping>(env, cache, 'POST', '/catalog/sync', {}, { kind: 'none' }, LONG_TIMEOUT_MS),
    /**
     * Saves an exported file: through the window's save dialog when the host
     * offers one, else as a browser download. Not a runtime operation, so the
     * local API plays no part.
     */
    saveExportFile: async (fileName: string, text: string): Promise<ExportFileAnswer> => {
      const fn = env.boundObject()?.[SAVE_EXPORT_METHOD];
      if (typeof fn === 'function') {
        const data = await callBound(fn as (...args: unknown[]) => unknown, { file_name: fileName, text });
        return readExportAnswer(data);
      }
      if (!env.download) throw new Error('saving files is not available here');
      env.download(fileName, text);
      return { status: 'downloaded', path: '' };
    },
    listBackups: () =>
      runOperation<BackupList>(env, cache, 'GET', '/backup/list', undefined, {
        kind: 'bound',
        method: 'ListBackups',
        passBody: false,
        demo: () => ({ backups: [] }),
      }),
    createBackup: () =>
      runOperation<BackupCreated>(env, cache, 'POST', '/backup/create', {}, {
        kind: 'bound',
        method: 'CreateBackup',
        passBody: false,
        demo: () => {
          throw new Error(BACKUP_UNAVAILABLE);
        },
      }, LONG_TIMEOUT_MS),
    restoreBackup: (name: string) =>
      runOperation<BackupRestored>(env, cache, 'POST', '/backup/restore', { name }, {
        kind: 'bound',
        method: 'RestoreBackup',
        passBody: true,
        demo: () => {
          throw new Error(BACKUP_UNAVAILABLE);
        },
      }, LONG_TIMEOUT_MS),
    login: (input: LocalAuthLoginInput) =>
      runOperation<LocalUserSummary>(
        env,
        cache,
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

/** The window asks where to save with its own dialog; a browser downloads. */
export const SAVE_EXPORT_METHOD = 'SaveExportFile';

/** The page's bridge. The globals are read at each call, not at load. */
export function pageBridge(): Bridge {
  return createBridge({
    fetch: (url, init) => fetch(url, init),
    apiBase: () => localApiBase(pageGlobals(), import.meta.env.DEV),
    boundObject: () => findBoundObject(pageGlobals()),
    now: () => new Date(),
    token: () => localApiToken(pageGlobals() as unknown as TokenGlobals),
    download: (fileName, text) => downloadText(document, fileName, text),
    parseBody: pageAnswerParser(),
  });
}

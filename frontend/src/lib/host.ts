// What the desktop window host puts into the page before the script runs:
//   window.qov                 binding namespace; its entry `app` carries the
//                              bound runtime methods, each returning a Promise
//                              of JSON text and taking JSON text
//   __QOV_LOCAL_API_BASE__     the local API base, only when it was moved
//   __QOV_ONLINE_SITE_URL__    the online accounting site address

export const DEFAULT_LOCAL_API_BASE = 'http://127.0.0.1:17891/api';

/** A bound method: JSON text in (when there is an argument), JSON text out. */
export type BoundMethod = (...args: unknown[]) => unknown;
export type BoundObject = Record<string, unknown>;

declare global {
  interface Window {
    qov?: Record<string, unknown>;
    __QOV_LOCAL_API_BASE__?: string;
    __QOV_ONLINE_SITE_URL__?: string;
  }
}

/** The page-global part of the environment, so tests can supply their own. */
export interface PageGlobals {
  qov?: Record<string, unknown>;
  __QOV_LOCAL_API_BASE__?: unknown;
  __QOV_ONLINE_SITE_URL__?: unknown;
  location?: { protocol: string; origin: string };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object';
}

function trimSlash(text: string): string {
  return text.replace(/\/+$/, '');
}

/**
 * The local API base. A moved API is announced by the host. When the page
 * itself was loaded over http(s) it was served by the local API (headless
 * mode, where a browser on another machine or port opens the interface), so
 * the API lives at the page's own origin. The Vite development server is the
 * exception: it has no API behind it, and the default address lets a running
 * program answer or the demonstration data take over.
 */
export function localApiBase(globals: PageGlobals, devServer: boolean): string {
  const announced = globals.__QOV_LOCAL_API_BASE__;
  if (typeof announced === 'string' && announced.trim() !== '') {
    return trimSlash(announced.trim());
  }
  const loc = globals.location;
  if (!devServer && loc && (loc.protocol === 'http:' || loc.protocol === 'https:')) {
    return `${trimSlash(loc.origin)}/api`;
  }
  return DEFAULT_LOCAL_API_BASE;
}

/**
 * The bound object: the `Bindings` object inside the first of the namespace
 * entries `main`, `app` and `bindings` that holds one. This program's host
 * installs the methods straight on the entry `app`, so that entry itself
 * serves when no entry holds a `Bindings` object.
 */
export function findBoundObject(globals: PageGlobals): BoundObject | null {
  const ns = globals.qov;
  if (!isObject(ns)) return null;
  for (const entry of ['main', 'app', 'bindings']) {
    const holder = ns[entry];
    if (isObject(holder) && isObject(holder.Bindings)) return holder.Bindings;
  }
  return isObject(ns.app) ? ns.app : null;
}

/** The configured online accounting site address, empty when none was given. */
export function onlineSiteUrl(globals: PageGlobals): string {
  const url = globals.__QOV_ONLINE_SITE_URL__;
  return typeof url === 'string' ? url.trim() : '';
}

/** The real page globals; only meaningful in the browser. */
export function pageGlobals(): PageGlobals {
  return typeof window === 'undefined' ? {} : (window as unknown as PageGlobals);
}

/**
 * The desktop window's own controls (window.qov.window): SetUnsavedForm tells
 * the window that a form holds unsaved edits, so that closing it asks first.
 * Null outside the desktop window (the headless page uses beforeunload).
 */
export function unsavedFormReporter(globals: PageGlobals): ((unsaved: boolean) => void) | null {
  const controls = isObject(globals.qov) ? globals.qov.window : undefined;
  if (!isObject(controls) || typeof controls.SetUnsavedForm !== 'function') return null;
  const setUnsaved = controls.SetUnsavedForm as (unsaved: boolean) => unknown;
  return (unsaved) => {
    // A lost report only means the window asks less; it never blocks the page.
    Promise.resolve()
      .then(() => setUnsaved(unsaved))
      .catch(() => undefined);
  };
}

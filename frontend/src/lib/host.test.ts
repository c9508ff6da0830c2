import { describe, expect, it } from 'vitest';
import { DEFAULT_LOCAL_API_BASE, findBoundObject, localApiBase, onlineSiteUrl, unsavedFormReporter, type PageGlobals } from './host';

describe('localApiBase', () => {
  const desktopPage = { protocol: 'qov:', origin: 'null' };
  const servedPage = { protocol: 'http:', origin: 'http://127.0.0.1:18000' };
  const cases: Array<[string, PageGlobals, boolean, string]> = [
    ['default inside the window', { location: desktopPage }, false, DEFAULT_LOCAL_API_BASE],
    ['announced base wins', { __QOV_LOCAL_API_BASE__: 'http://127.0.0.1:18080/api/', location: servedPage }, false, 'http://127.0.0.1:18080/api'],
    ['blank announcement ignored', { __QOV_LOCAL_API_BASE__: '  ', location: desktopPage }, false, DEFAULT_LOCAL_API_BASE],
    ['non-text announcement ignored', { __QOV_LOCAL_API_BASE__: 5, location: desktopPage }, false, DEFAULT_LOCAL_API_BASE],
    ['page served by the local API', { location: servedPage }, false, 'http://127.0.0.1:18000/api'],
    ['development server', { location: { protocol: 'http:', origin: 'http://localhost:5173' } }, true, DEFAULT_LOCAL_API_BASE],
    ['file opened from disk', { location: { protocol: 'file:', origin: 'null' } }, false, DEFAULT_LOCAL_API_BASE],
  ];
  it.each(cases)('%s', (_name, globals, dev, want) => {
    expect(localApiBase(globals, dev)).toBe(want);
  });
});

describe('findBoundObject', () => {
  const direct = { StatusPanel: () => '{}' };
  const inMain = { StatusPanel: () => 'main' };
  const inApp = { StatusPanel: () => 'app' };
  const cases: Array<[string, PageGlobals, unknown]> = [
    ['no namespace', {}, null],
    ['Bindings under main before app', { qov: { main: { Bindings: inMain }, app: { Bindings: inApp } } }, inMain],
    ['Bindings under app', { qov: { main: {}, app: { Bindings: inApp } } }, inApp],
    ['Bindings under bindings', { qov: { bindings: { Bindings: inApp } } }, inApp],
    ['methods straight on app', { qov: { app: direct } }, direct],
    ['namespace without entries', { qov: {} }, null],
  ];
  it.each(cases)('%s', (_name, globals, want) => {
    expect(findBoundObject(globals)).toBe(want);
  });
});

describe('onlineSiteUrl', () => {
  it('reads the configured address and treats anything else as unset', () => {
    expect(onlineSiteUrl({ __QOV_ONLINE_SITE_URL__: ' https://books.example ' })).toBe('https://books.example');
    expect(onlineSiteUrl({})).toBe('');
    expect(onlineSiteUrl({ __QOV_ONLINE_SITE_URL__: 1 })).toBe('');
  });
});

describe('unsaved form reporter', () => {
  it('tells the desktop window through window.qov.window, and is absent elsewhere', async () => {
    const seen: unknown[] = [];
    const report = unsavedFormReporter({ qov: { app: {}, window: { SetUnsavedForm: (flag: unknown) => seen.push(flag) } } });
    expect(report).not.toBeNull();
    report?.(true);
    report?.(false);
    await Promise.resolve();
    await Promise.resolve();
    expect(seen).toEqual([true, false]);
    expect(unsavedFormReporter({ qov: { app: {} } })).toBeNull();
    expect(unsavedFormReporter({})).toBeNull();
  });

  it('swallows a failing window call', async () => {
    const report = unsavedFormReporter({ qov: { window: { SetUnsavedForm: () => Promise.reject(new Error('gone')) } } });
    expect(() => report?.(true)).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});

import { describe, expect, it, vi } from 'vitest';
import { createBridge } from '../lib/bridge';
import { FEATURES } from '../app/features';
import { defineFeature, type FeatureDef } from '../lib/feature';
import { invoiceFeature } from '../features/invoice/state';
import { treasuryFeature } from '../features/treasury/state';
import { catalogNotice, CONNECTIVITY_NOTICE, createShell } from './shell';

type Answer = { status: number; body: unknown } | Promise<{ status: number; body: unknown }>;

/** A feature of the test's own, so these tests do not lean on a screen's state shape. */
const noteFeature = defineFeature<{ text: string; opened: number; party: string }, { type: 'type'; text: string } | { type: 'open' } | { type: 'party'; uuid: string }>({
  name: 'note',
  reducer: (state, action) => {
    if (action.type === 'type') return { ...state, text: action.text };
    if (action.type === 'party') return { ...state, party: action.uuid };
    return { ...state, opened: state.opened + 1 };
  },
  initial: () => ({ text: '', opened: 0, party: '' }),
  onNavigate: { 'products-list': { type: 'open' } },
  onIntent: (intent) => (intent.type === 'invoice-for-party' ? { type: 'party', uuid: intent.partyUuid } : undefined),
});

function fakeShell(routes: Record<string, () => Answer>, { online = true } = {}) {
  const calls: string[] = [];
  const fetch = vi.fn(async (url: string) => {
    const path = url.replace('http://api.test/api', '');
    calls.push(path);
    const route = routes[path];
    const answer = await (route ? route() : { status: 404, body: { error: `no route ${path}` } });
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  });
  const bridge = createBridge({ fetch, apiBase: () => 'http://api.test/api', boundObject: () => null, now: () => new Date() });
  const intervals: Array<() => void> = [];
  const shell = createShell({
    bridge,
    storage: null,
    root: null,
    now: () => new Date(2025, 0, 1, 9, 5),
    timers: {
      setTimeout: () => 0,
      clearTimeout: () => {},
      setInterval: (fn) => intervals.push(fn),
      clearInterval: () => {},
    },
    events: null,
    isOnline: () => online,
    features: [...FEATURES, noteFeature as unknown as FeatureDef<unknown, unknown>],
    initialTheme: 'dark',
  });
  return { shell, calls };
}

const ok = (body: unknown) => () => ({ status: 200, body });
const statusRoutes = (pending: number) => ({
  '/runtime/snapshot': ok({}),
  '/status/panel': ok({ queue: { pending_count: pending } }),
  '/accounting/dashboard': ok({ local_data: {} }),
});

describe('sign-in and navigation', () => {
  it.each([
    [{ is_admin: true }, 'sales'],
    [{ permissions: { parties: true } }, 'management'],
  ])('lands %j on %s', async (user, section) => {
    const { shell } = fakeShell({ '/local-auth/login': ok({ username: 'u', ...user }) });
    expect(await shell.login('u', 'p')).toBe(true);
    expect(shell.stores.nav.getState().section).toBe(section);
    expect(shell.stores.session.getState().view).toBe('workspace');
  });

  it('ignores a second sign-in while the first is under way', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { shell, calls } = fakeShell({ '/local-auth/login': () => gate.then(() => ({ status: 200, body: { is_admin: true } })) });
    const first = shell.login('u', 'p');
    expect(await shell.login('u', 'p')).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(calls.filter((c) => c === '/local-auth/login')).toHaveLength(1);
  });

  it('denies a section with the denial text and changes nothing', async () => {
    const { shell } = fakeShell({ '/local-auth/login': ok({ permissions: { parties: true } }) });
    await shell.login('u', 'p');
    shell.navigate('طرف حسابها', 'parties', 'parties-list');
    shell.navigate('ثبت فروش دستی', 'sales', 'sales-sell');
    expect(shell.stores.nav.getState()).toMatchObject({ section: 'parties', label: 'طرف حسابها' });
    expect(shell.stores.status.getState().errorText).toBe('دسترسی ثبت فروش دستی برای این کاربر آفلاین فعال نشده است.');
    expect(shell.switchSection('treasury')).toBe(false);
  });

  it('runs the feature side of menu actions and asks for a scroll', async () => {
    const { shell } = fakeShell({ '/local-auth/login': ok({ is_admin: true }) });
    await shell.login('u', 'p');
    shell.navigate('ثبت خرید دستی', 'sales', 'sales-buy');
    expect(shell.features.get(invoiceFeature).getState()).toMatchObject({ form: { entity_type: 'buy', document_type: 'buy' }, tab: 'lines' });
    shell.navigate('پرداخت', 'treasury', 'treasury-payment');
    expect(shell.features.get(treasuryFeature).getState()).toMatchObject({ mode: 'form', form: { type: 'payment' } });
    expect(shell.stores.nav.getState().scroll).toMatchObject({ seq: 2, section: 'treasury', action: 'treasury-payment' });
  });
});

describe('screen state', () => {
  it('survives a switch to another section and back, and takes menu actions and intents', async () => {
    const { shell } = fakeShell({ '/local-auth/login': ok({ is_admin: true }) });
    await shell.login('u', 'p');
    const note = shell.features.get(noteFeature);
    shell.navigate('کالاهای حسابداری', 'products', 'products-list');
    note.dispatch({ type: 'type', text: 'نیمه کاره' });
    shell.navigate('داشبورد', 'dashboard', 'dashboard-home');
    expect(shell.switchSection('products')).toBe(true);
    shell.sendIntent({ type: 'invoice-for-party', partyUuid: 'party-1', label: 'یک', entityType: 'sell' });
    shell.sendIntent({ type: 'money-for-party', partyUuid: 'party-2', label: 'دو', kind: 'receipt' });
    expect(note.getState()).toEqual({ text: 'نیمه کاره', opened: 1, party: 'party-1' });
  });
});

describe('automatic sync', () => {
  it.each([
    { name: 'runs with pending changes, online and switched on', pending: 3, online: true, autoSync: true, want: 1 },
    { name: 'skips an empty queue', pending: 0, online: true, autoSync: true, want: 0 },
    { name: 'skips while offline', pending: 3, online: false, autoSync: true, want: 0 },
    { name: 'skips when switched off', pending: 3, online: true, autoSync: false, want: 0 },
  ])('$name', async ({ pending, online, autoSync, want }) => {
    const { shell, calls } = fakeShell({ ...statusRoutes(pending), '/sync/tick': ok({ message: 'done' }) }, { online });
    await shell.reload();
    if (!autoSync) shell.toggleAutoSync();
    await shell.autoSyncStep();
    expect(calls.filter((c) => c === '/sync/tick')).toHaveLength(want);
  });

  it('starts one sync for two overlapping ticks', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { shell, calls } = fakeShell({
      ...statusRoutes(3),
      '/sync/tick': () => gate.then(() => ({ status: 200, body: { message: 'پایان' } })),
    });
    await shell.reload();
    const first = shell.autoSyncStep();
    const second = shell.autoSyncStep();
    release();
    await Promise.all([first, second]);
    expect(calls.filter((c) => c === '/sync/tick')).toHaveLength(1);
    expect(shell.stores.status.getState().noticeText).toBe('پایان');
    expect(shell.stores.data.getState().lastSync).toEqual({ message: 'پایان' });
  });

  it('skips the silent catalog sync offline and while an operation runs', async () => {
    const { shell, calls } = fakeShell({ '/catalog/sync': ok({}) }, { online: false });
    expect(await shell.catalogSync({ silent: true })).toBeNull();
    shell.stores.prefs.dispatch({ online: true });
    let release!: () => void;
    const running = shell.run('save', () => new Promise<void>((resolve) => (release = resolve)), { label: 'x', reload: false });
    expect(await shell.catalogSync({ silent: true })).toBeNull();
    release();
    await running;
    expect(await shell.catalogSync({ silent: true })).toEqual({});
    expect(calls.filter((c) => c === '/catalog/sync')).toHaveLength(1);
  });
});

describe('connectivity restored', () => {
  it('tells the runtime, shows the notice, reloads and syncs the pending changes', async () => {
    const { shell, calls } = fakeShell({ ...statusRoutes(2), '/sync/connectivity-restored': ok({}), '/sync/tick': ok({}) }, { online: false });
    await shell.goOnline();
    expect(shell.stores.prefs.getState().online).toBe(true);
    expect(calls).toContain('/sync/connectivity-restored');
    expect(calls.filter((c) => c === '/sync/tick')).toHaveLength(1);
    expect(shell.stores.status.getState().noticeText).toBe('همگام سازی انجام شد.');
    expect(CONNECTIVITY_NOTICE).toContain('اتصال برگشت');
  });
});

describe('catalogNotice', () => {
  it.each([
    [{ parties: 2, items: 0, pushed: 1 }, '2 مشتری و 1 سند به حسابداری آنلاین منتقل شد.'],
    [{ parties: 0, items: 5 }, '5 کالا به حسابداری آنلاین منتقل شد.'],
    [{ parties: 0, items: 0, pushed: 0 }, ''],
    [null, ''],
  ])('%j', (counts, want) => {
    expect(catalogNotice(counts)).toBe(want);
  });
});

import { describe, expect, it } from 'vitest';
import {
  canOpen,
  denialMessage,
  entryItems,
  FULL_MENU,
  landingSection,
  mainAreaSection,
  modeBadge,
  onlineViewAddress,
  SECTION_LIST,
  siteOrigin,
  visibleMenu,
} from './access';
import type { LocalUserSummary } from './types';

const admin: LocalUserSummary = { username: 'admin', is_admin: true, permissions: {} };
const partiesOnly: LocalUserSummary = { username: 'p', is_admin: false, permissions: { parties: true, sales: false } };
const nobody: LocalUserSummary = { username: 'n', is_admin: false, permissions: {} };

describe('menu tree', () => {
  it('has 69 items and lists each section once, in menu order', () => {
    const items = FULL_MENU.flatMap((group) => group.entries.flatMap(entryItems));
    expect(items).toHaveLength(69);
    const keys = SECTION_LIST.map((info) => info.key);
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys.slice(0, 4)).toEqual(['dashboard', 'management', 'assistant', 'journal_entry']);
    expect(SECTION_LIST.find((info) => info.key === 'sales')?.title).toBe('ثبت فروش دستی');
    expect(SECTION_LIST.find((info) => info.key === 'treasury')?.title).toBe('فهرست دریافت و پرداخت');
  });

  it.each<[string, string]>([
    ['manual', ''],
    ['warehouse', 'آنلاین'],
    ['dashboard', 'آفلاین'],
    ['treasury', ''],
    ['bank', 'آنلاین'],
  ])('entry %s carries the badge %j', (id, badge) => {
    const entry = FULL_MENU.flatMap((group) => group.entries).find((e) => e.id === id);
    expect(entry && modeBadge(entryItems(entry))).toBe(badge);
  });
});

describe('access rule', () => {
  it.each<[LocalUserSummary | null, string, boolean]>([
    [null, 'management', false],
    [nobody, 'management', true],
    [nobody, 'parties', false],
    [partiesOnly, 'parties', true],
    [partiesOnly, 'sales', false],
    [admin, 'sales', true],
    [nobody, 'no_such_section', false],
    [{ permissions: { no_such_section: true } }, 'no_such_section', true],
  ])('%j may open %s: %s', (user, section, want) => {
    expect(canOpen(user, section)).toBe(want);
  });

  it.each<[LocalUserSummary | null, string, string]>([
    [null, 'sales', 'ابتدا با نام کاربری و رمز حسابدار وارد شو.'],
    [nobody, 'sales', 'دسترسی ثبت فروش دستی برای این کاربر آفلاین فعال نشده است.'],
    [nobody, 'nothing', 'دسترسی این بخش برای این کاربر آفلاین فعال نشده است.'],
  ])('denial for %j at %s', (user, section, want) => {
    expect(denialMessage(user, section)).toBe(want);
  });

  it.each<[LocalUserSummary, string]>([
    [admin, 'sales'],
    [partiesOnly, 'management'],
    [{ permissions: { treasury: true } }, 'management'],
  ])('lands %j on %s', (user, want) => {
    expect(landingSection(user, 'sales')).toBe(want);
  });

  it('stands the dashboard in for an unknown key', () => {
    expect(mainAreaSection('nope').key).toBe('dashboard');
  });
});

describe('visible menu', () => {
  it('shows a parties-only user every online item and only the parties screen among local ones', () => {
    const menu = visibleMenu(partiesOnly);
    const items = menu.flatMap((group) => group.entries.flatMap(entryItems));
    const local = items.filter((item) => item.availability === 'offline').map((item) => item.title);
    expect(local).toEqual(['طرف حسابها']);
    expect(items.filter((item) => item.availability === 'online')).toHaveLength(60);
    const main = menu.find((group) => group.title === 'اصلی');
    expect(main?.entries.map((entry) => entry.title)).toEqual(['مدیریت', 'دستیار حسابداری']);
  });

  it('shows nothing to nobody signed in', () => {
    expect(visibleMenu(null)).toEqual([]);
  });
});

describe('online view address', () => {
  const startup = { api_base_url: 'https://books.example.com:8443/qov/api/v1', tenant_code: 't 1', device_id: 'd1', device_token: 'tok' };

  it.each<[string | undefined, string]>([
    ['https://books.example.com:8443/qov/api/v1', 'https://books.example.com:8443'],
    ['http://127.0.0.1:9/qov/api/v1', 'https://site.example'],
    ['http://localhost/x', 'https://site.example'],
    ['http://box.local/x', 'https://site.example'],
    ['not a url', 'https://site.example'],
    [undefined, 'https://site.example'],
  ])('origin of %s is %s', (base, want) => {
    expect(siteOrigin(base, 'https://site.example/')).toBe(want);
  });

  it('continues a route query with an ampersand and adds the identity in order', () => {
    expect(onlineViewAddress(nobody, 'cheque_flow', startup, '')).toBe(
      'https://books.example.com:8443/admin/accounting/manual/treasury?tab=cheque&tenant_code=t+1&device_id=d1&device_token=tok&desktop_embed=1',
    );
  });

  it('leaves out the token and the embed flag without a token', () => {
    expect(onlineViewAddress(nobody, 'management', { ...startup, device_token: '' }, '')).toBe(
      'https://books.example.com:8443/modir?tenant_code=t+1&device_id=d1',
    );
  });

  it.each<[LocalUserSummary | null, string]>([
    [null, 'management'],
    [admin, 'sales'],
  ])('is empty for %j at %s', (user, section) => {
    expect(onlineViewAddress(user, section, startup, 'https://site.example')).toBe('');
  });
});

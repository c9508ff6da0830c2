// Who may open what, the visible menu per user, and the online view address.
// All pure: the shell feeds them the user and the start-up record.
import { MENU_TREE, type ActionKey, type SectionKey } from './menuTree';
import type { LocalUserSummary, StartupStatus } from './types';

export type Availability = 'offline' | 'online';

export interface SectionInfo {
  key: SectionKey;
  title: string;
  availability: Availability;
  route: string;
}

export interface MenuItem {
  title: string;
  section: SectionKey;
  availability: Availability;
  route?: string;
  action?: ActionKey;
}

export interface MenuEntry {
  id: string;
  title: string;
  icon: string;
  /** Present for an entry that opens a group; absent for a childless entry. */
  children?: MenuItem[];
  /** The entry as its own item when it has no children. */
  item?: MenuItem;
}

export interface MenuGroup {
  title: string;
  entries: MenuEntry[];
}

function toItem(raw: { title: string; section: string; availability: string; route?: string; action?: string }): MenuItem {
  return {
    title: raw.title,
    section: raw.section as SectionKey,
    availability: raw.availability === 'offline' ? 'offline' : 'online',
    ...(raw.route !== undefined ? { route: raw.route } : {}),
    ...(raw.action !== undefined ? { action: raw.action as ActionKey } : {}),
  };
}

/** The menu tree in its working shape. */
export const FULL_MENU: readonly MenuGroup[] = MENU_TREE.map((group) => ({
  title: group.title,
  entries: group.entries.map((entry): MenuEntry => {
    if ('children' in entry) return { id: entry.id, title: entry.title, icon: entry.icon, children: entry.children.map(toItem) };
    return { id: entry.id, title: entry.title, icon: entry.icon, item: toItem(entry) };
  }),
}));

/** Items of an entry: its children, or itself. */
export function entryItems(entry: MenuEntry): MenuItem[] {
  return entry.children ?? (entry.item ? [entry.item] : []);
}

/** Each section at its first appearance in menu order. */
export const SECTION_LIST: readonly SectionInfo[] = (() => {
  const seen = new Map<SectionKey, SectionInfo>();
  for (const group of FULL_MENU) {
    for (const entry of group.entries) {
      for (const item of entryItems(entry)) {
        if (!seen.has(item.section)) {
          seen.set(item.section, { key: item.section, title: item.title, availability: item.availability, route: item.route ?? '' });
        }
      }
    }
  }
  return [...seen.values()];
})();

const SECTION_INDEX = new Map<string, SectionInfo>(SECTION_LIST.map((info) => [info.key, info]));

export function sectionInfo(key: string): SectionInfo | undefined {
  return SECTION_INDEX.get(key);
}

export function isSectionKey(key: string): key is SectionKey {
  return SECTION_INDEX.has(key);
}

/** Local sections no permission opens: restoring a backup replaces everyone's data and accounts. */
const ADMIN_ONLY_SECTIONS: ReadonlySet<string> = new Set<SectionKey>(['backup']);

/** A signed-in user may open online sections, and local ones as admin or by permission. */
export function canOpen(user: LocalUserSummary | null | undefined, section: string): boolean {
  if (!user) return false;
  if (sectionInfo(section)?.availability === 'online') return true;
  if (user.is_admin === true) return true;
  if (ADMIN_ONLY_SECTIONS.has(section)) return false;
  return user.permissions?.[section] === true;
}

export const SIGN_IN_FIRST = 'ابتدا با نام کاربری و رمز حسابدار وارد شو.';

export function denialMessage(user: LocalUserSummary | null | undefined, section: string): string {
  if (!user) return SIGN_IN_FIRST;
  return `دسترسی ${sectionInfo(section)?.title ?? 'این بخش'} برای این کاربر آفلاین فعال نشده است.`;
}

/** The menu a user sees: items that pass the rule, entries and groups that keep any. */
export function visibleMenu(user: LocalUserSummary | null | undefined): MenuGroup[] {
  const groups: MenuGroup[] = [];
  for (const group of FULL_MENU) {
    const entries: MenuEntry[] = [];
    for (const entry of group.entries) {
      if (entry.children) {
        const children = entry.children.filter((item) => canOpen(user, item.section));
        if (children.length > 0) entries.push({ ...entry, children });
      } else if (entry.item && canOpen(user, entry.item.section)) {
        entries.push(entry);
      }
    }
    if (entries.length > 0) groups.push({ title: group.title, entries });
  }
  return groups;
}

/** "آفلاین" when every item is offline, "آنلاین" when every one is online, else none. */
export function modeBadge(items: readonly MenuItem[]): string {
  if (items.length > 0 && items.every((item) => item.availability === 'offline')) return 'آفلاین';
  if (items.length > 0 && items.every((item) => item.availability === 'online')) return 'آنلاین';
  return '';
}

/** The section to show after sign-in: the wanted one when open, else the first open, else the dashboard. */
export function landingSection(user: LocalUserSummary | null | undefined, wanted: SectionKey): SectionKey {
  if (canOpen(user, wanted)) return wanted;
  return SECTION_LIST.find((info) => canOpen(user, info.key))?.key ?? 'dashboard';
}

/** The first listed section stands in for a key the list does not have. */
export function mainAreaSection(key: string): SectionInfo {
  return sectionInfo(key) ?? (SECTION_LIST[0] as SectionInfo);
}

function isLocalHost(host: string): boolean {
  return host === '' || host === 'localhost' || host === '127.0.0.1' || host.endsWith('.local');
}

/** The online site's origin: the sync base's own, unless that is local or unreadable. */
export function siteOrigin(apiBaseUrl: string | undefined, configuredSite: string): string {
  try {
    const url = new URL(apiBaseUrl ?? '');
    if (!isLocalHost(url.hostname)) return url.origin;
  } catch {
    // not a URL: the configured site serves
  }
  return configuredSite.replace(/\/+$/, '');
}

/** The frame's address for an online section, or empty when none is to be shown. */
export function onlineViewAddress(
  user: LocalUserSummary | null | undefined,
  section: string,
  startup: StartupStatus | undefined,
  configuredSite: string,
): string {
  const info = sectionInfo(section);
  if (!info || info.availability !== 'online' || !canOpen(user, section)) return '';
  const origin = siteOrigin(startup?.api_base_url, configuredSite);
  if (origin === '') return '';
  const query = new URLSearchParams();
  const tenant = startup?.tenant_code ?? '';
  const device = startup?.device_id ?? '';
  const token = startup?.device_token ?? '';
  if (tenant !== '') query.append('tenant_code', tenant);
  if (device !== '') query.append('device_id', device);
  if (token !== '') query.append('device_token', token);
  if (tenant !== '' && device !== '' && token !== '') query.append('desktop_embed', '1');
  const text = query.toString();
  if (text === '') return origin + info.route;
  return `${origin}${info.route}${info.route.includes('?') ? '&' : '?'}${text}`;
}

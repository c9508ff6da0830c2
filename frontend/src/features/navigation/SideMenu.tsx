import { useMemo } from 'react';
import { entryItems, modeBadge, visibleMenu, type MenuEntry, type MenuItem } from '../../lib/access';
import { iconGlyph } from '../../lib/menuTree';
import { useClock, useNav, usePrefs, useShell, useUser } from '../../shell/hooks';
import type { NavState, PrefsState } from '../../shell/state';

const selectSection = (s: NavState) => s.section;
const selectLabel = (s: NavState) => s.label;
const selectOpen = (s: NavState) => s.openGroups;
const selectTheme = (s: PrefsState) => s.theme;
const selectCollapsed = (s: PrefsState) => s.collapsed;

function Badge({ text }: { text: string }) {
  return text === '' ? null : <span className={text === 'آفلاین' ? 'mode-badge offline' : 'mode-badge online'}>{text}</span>;
}

function ChildItem({ item }: { item: MenuItem }) {
  const shell = useShell();
  const section = useNav(selectSection);
  const label = useNav(selectLabel);
  const active = item.section === section && item.title === label;
  return (
    <button
      type="button"
      className={active ? 'side-child active' : 'side-child'}
      aria-current={active ? 'page' : undefined}
      onClick={() => shell.navigate(item.title, item.section, item.action)}
    >
      <span className="side-child-title">{item.title}</span>
      <Badge text={item.availability === 'offline' ? 'آفلاین' : 'آنلاین'} />
    </button>
  );
}

function Entry({ entry }: { entry: MenuEntry }) {
  const shell = useShell();
  const section = useNav(selectSection);
  const openGroups = useNav(selectOpen);
  const items = entryItems(entry);
  const active = items.some((item) => item.section === section);
  const open = openGroups.includes(entry.id);
  const glyph = (
    <span className="side-glyph" aria-hidden="true">
      {iconGlyph(entry.icon)}
    </span>
  );
  if (!entry.children) {
    const item = entry.item as MenuItem;
    return (
      <button
        type="button"
        className={active ? 'side-entry active' : 'side-entry'}
        aria-current={active ? 'page' : undefined}
        onClick={() => shell.navigate(item.title, item.section, item.action)}
      >
        {glyph}
        <span className="side-entry-title">{entry.title}</span>
        <Badge text={modeBadge(items)} />
      </button>
    );
  }
  return (
    <div className="side-group-entry">
      <button
        type="button"
        className={active ? 'side-entry active' : 'side-entry'}
        aria-expanded={open}
        onClick={() => shell.toggleGroup(entry.id)}
      >
        {glyph}
        <span className="side-entry-title">{entry.title}</span>
        <Badge text={modeBadge(items)} />
        <span className="side-arrow" aria-hidden="true">
          {open ? '‹' : '›'}
        </span>
      </button>
      {open && (
        <div className="side-children">
          {entry.children.map((item) => (
            <ChildItem key={`${item.section}:${item.title}`} item={item} />
          ))}
        </div>
      )}
    </div>
  );
}

function Clock() {
  return <span className="side-clock">{useClock()}</span>;
}

export function SideMenu() {
  const shell = useShell();
  const user = useUser();
  const theme = usePrefs(selectTheme);
  const collapsed = usePrefs(selectCollapsed);
  const menu = useMemo(() => visibleMenu(user), [user]);
  return (
    <>
      <aside className="side-menu" aria-label="فهرست" aria-hidden={collapsed || undefined} inert={collapsed || undefined}>
        <div className="side-brand">
          <div className="brand-mark" aria-hidden="true">
            ن
          </div>
          <div className="side-brand-text">
            <strong>حسابداری</strong>
            <Clock />
          </div>
          <button type="button" className="dock-button" title="جمع کردن فهرست" aria-label="جمع کردن فهرست" onClick={shell.toggleCollapsed}>
            »
          </button>
        </div>
        <nav className="side-groups" aria-label="بخشها">
          {menu.map((group) => (
            <section key={group.title} className="side-group" aria-label={group.title}>
              <h2 className="side-group-title">{group.title}</h2>
              {group.entries.map((entry) => (
                <Entry key={entry.id} entry={entry} />
              ))}
            </section>
          ))}
        </nav>
        <button type="button" className="theme-toggle" onClick={shell.toggleTheme}>
          {theme === 'dark' ? 'حالت روشن' : 'حالت شب'}
        </button>
      </aside>
      {collapsed && (
        <button type="button" className="menu-rail" title="باز کردن فهرست" onClick={shell.toggleCollapsed}>
          فهرست
        </button>
      )}
    </>
  );
}

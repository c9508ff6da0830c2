import { useEffect, useLayoutEffect, useRef } from 'react';
import { mainAreaSection } from '../lib/access';
import type { LocalSectionKey } from '../lib/menuTree';
import { BackupScreen } from '../features/backup/BackupScreen';
import { DashboardScreen } from '../features/dashboard/DashboardScreen';
import { InvoiceScreen } from '../features/invoice/InvoiceScreen';
import { ItemsScreen } from '../features/items/ItemsScreen';
import { OnlineView } from '../features/navigation/OnlineView';
import { PartiesScreen } from '../features/parties/PartiesScreen';
import { SideMenu } from '../features/navigation/SideMenu';
import { TopBar } from '../features/navigation/TopBar';
import { LeaveQuestion } from './LeaveQuestion';
import { TreasuryScreen } from '../features/treasury/TreasuryScreen';
import { useNav, usePrefs } from '../shell/hooks';
import type { NavState, PrefsState } from '../shell/state';
import { MessageBanners } from './MessageBanners';

const SCREENS: Record<LocalSectionKey, () => React.JSX.Element> = {
  dashboard: DashboardScreen,
  sales: InvoiceScreen,
  treasury: TreasuryScreen,
  parties: PartiesScreen,
  products: ItemsScreen,
  backup: BackupScreen,
};

const selectSection = (s: NavState) => s.section;
const selectScroll = (s: NavState) => s.scroll;
const selectCollapsed = (s: PrefsState) => s.collapsed;

/** Marks when a section's screen is drawn, for the section-switch figure. */
function useSectionDrawnMark(section: string) {
  useLayoutEffect(() => {
    performance.mark('qov-section-drawn', { detail: section });
    if (performance.getEntriesByName('qov-navigate', 'mark').length === 0) return;
    performance.measure('qov-section-switch', 'qov-navigate', 'qov-section-drawn');
    // The next frame's callback runs just before that frame is painted.
    const frame = requestAnimationFrame(() => performance.measure('qov-section-frame', 'qov-navigate'));
    return () => cancelAnimationFrame(frame);
  }, [section]);
}

function MainArea() {
  const section = useNav(selectSection);
  useSectionDrawnMark(section);
  const info = mainAreaSection(section);
  if (info.availability === 'online') return <OnlineView />;
  const Screen = SCREENS[info.key as LocalSectionKey] ?? DashboardScreen;
  return <Screen />;
}

/** Brings a navigation's target into view once its screen is drawn. */
function useNavigationScroll(main: React.RefObject<HTMLElement | null>) {
  const scroll = useNav(selectScroll);
  useEffect(() => {
    if (!scroll || !main.current) return;
    const frame = requestAnimationFrame(() => {
      const root = main.current;
      if (!root) return;
      const target =
        root.querySelector<HTMLElement>(`[data-nav-anchor~="${scroll.action}"]`) ??
        root.querySelector<HTMLElement>(`[data-screen="${scroll.section}"]`);
      if (scroll.action === 'dashboard-home') root.scrollTo?.({ top: 0, behavior: 'smooth' });
      else target?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
    });
    return () => cancelAnimationFrame(frame);
  }, [scroll, main]);
}

/** Side menu column, top bar and main area. */
export function WorkspaceView() {
  const collapsed = usePrefs(selectCollapsed);
  const main = useRef<HTMLElement>(null);
  useNavigationScroll(main);
  return (
    <div className={collapsed ? 'workspace menu-collapsed' : 'workspace'}>
      <SideMenu />
      <div className="workspace-main">
        <TopBar />
        <main className="main-area" ref={main}>
          <MessageBanners />
          <MainArea />
        </main>
      </div>
      <LeaveQuestion />
    </div>
  );
}

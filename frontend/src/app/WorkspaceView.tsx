import type { ReactNode } from 'react';
import { useWorkspace } from '../lib/workspace';
import { DashboardScreen } from '../features/dashboard/DashboardScreen';
import { InvoiceScreen } from '../features/invoice/InvoiceScreen';
import { ItemsScreen } from '../features/items/ItemsScreen';
import { PartiesScreen } from '../features/parties/PartiesScreen';
import { TreasuryScreen } from '../features/treasury/TreasuryScreen';
import { SideMenu } from '../features/navigation/SideMenu';
import { TopBar } from '../features/navigation/TopBar';
import { sectionTitle } from '../features/navigation/localSections';
import { MessageBanners } from './MessageBanners';

function screenFor(section: string): ReactNode {
  switch (section) {
    case 'sales':
      return <InvoiceScreen />;
    case 'treasury':
      return <TreasuryScreen />;
    case 'parties':
      return <PartiesScreen />;
    case 'products':
      return <ItemsScreen />;
    default:
      return <DashboardScreen />;
  }
}

/** Side menu column, top bar and main area. */
export function WorkspaceView() {
  const { section, errorText, noticeText, busyLabel } = useWorkspace();
  return (
    <div className="workspace">
      <SideMenu />
      <div className="workspace-main">
        <TopBar title={sectionTitle(section)} />
        <main className="main-area">
          <MessageBanners errorText={errorText} noticeText={noticeText} busyLabel={busyLabel} />
          {screenFor(section)}
        </main>
      </div>
    </div>
  );
}

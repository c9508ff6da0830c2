// The shell's state, split so that each part re-renders only what shows it:
// loaded records, the signed-in session, preferences, navigation, the clock,
// and the operation status (busy, banners) of lib/operation.ts.
import type { ActionKey, SectionKey } from '../lib/menuTree';
import type { Theme } from '../lib/theme';
import type {
  AccountingDashboardSnapshot,
  LocalUserSummary,
  RuntimeSnapshot,
  StatusPanel,
  WorkerResult,
} from '../lib/types';

export interface DataState {
  runtime: RuntimeSnapshot | null;
  panel: StatusPanel | null;
  dashboard: AccountingDashboardSnapshot | null;
  lastSync: WorkerResult | null;
  /** True while the newest reload runs. */
  loading: boolean;
}

export type View = 'login' | 'workspace';

export interface SessionState {
  user: LocalUserSummary | null;
  view: View;
  /** True while a sign-in request is under way (a second Enter is ignored). */
  signingIn: boolean;
  /** The login form's user name; it stays for the next sign-in. */
  username: string;
  /** The question asked before signing out with changes left behind, or empty. */
  leaveQuestion?: string;
}

export interface PrefsState {
  theme: Theme;
  autoSync: boolean;
  online: boolean;
  collapsed: boolean;
}

/** A request to scroll the target of a navigation into view once drawn. */
export interface ScrollRequest {
  seq: number;
  section: SectionKey;
  action: ActionKey;
}

export interface NavState {
  section: SectionKey;
  label: string;
  openGroups: readonly string[];
  scroll: ScrollRequest | null;
}

export const INITIAL_DATA: DataState = { runtime: null, panel: null, dashboard: null, lastSync: null, loading: false };

export const INITIAL_NAV: NavState = { section: 'sales', label: '', openGroups: ['manual', 'treasury'], scroll: null };

// The interface state that `SharedDesktopApp` holds, as the screens see it.
// Screens read and change it only through this context; they never call the
// runtime except through `bridge`.
import { createContext, useContext } from 'react';
import type { Bridge } from './bridge';
import type { BusyLabel } from './busy';
import type { ErrorScope } from './errors';
import type { Theme } from './theme';
import type {
  AccountingDashboardSnapshot,
  LocalUserSummary,
  RuntimeSnapshot,
  StatusPanel,
  WorkerResult,
} from './types';

export type KeyHandler = (event: KeyboardEvent) => void;
export type PointerHandler = (event: MouseEvent) => void;

export interface Workspace {
  bridge: Bridge;
  runtime: RuntimeSnapshot | null;
  panel: StatusPanel | null;
  dashboard: AccountingDashboardSnapshot | null;
  /** Save and delete answer with a fresh dashboard; it replaces the held one. */
  setDashboard: (dashboard: AccountingDashboardSnapshot) => void;
  lastSync: WorkerResult | null;
  setLastSync: (result: WorkerResult) => void;
  user: LocalUserSummary | null;
  loading: boolean;
  busy: boolean;
  busyLabel: BusyLabel;
  errorText: string;
  noticeText: string;
  autoSync: boolean;
  setAutoSync: (on: boolean) => void;
  online: boolean;
  theme: Theme;
  applyTheme: (theme: unknown) => void;
  clockText: string;
  section: string;
  setSection: (key: string) => void;

  /** Runs the three status reads together; every data change ends with one. */
  reload: () => Promise<void>;
  clearMessages: () => void;
  showNotice: (text: string, ms?: number) => void;
  /** A validation failure: sets the error text and starts nothing. */
  setErrorText: (text: string) => void;
  reportError: (error: unknown, scope: ErrorScope) => void;
  /** Sets the busy flag, clears the messages and shows the operation's label. */
  startOperation: (scope: string, label: string) => void;
  /** Clears the busy flag and the label, unless a newer operation owns it. */
  finishOperation: (scope: string) => void;
  logout: () => void;
  /** Key presses reach these only while the workspace is shown. */
  onKeyDown: (handler: KeyHandler) => () => void;
  onPointerDown: (handler: PointerHandler) => () => void;
}

export const WorkspaceContext = createContext<Workspace | null>(null);

export function useWorkspace(): Workspace {
  const workspace = useContext(WorkspaceContext);
  if (!workspace) throw new Error('useWorkspace needs the SharedDesktopApp provider');
  return workspace;
}

// Holds every piece of interface state and every screen. The screens reach
// the state through WorkspaceContext.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { pageBridge, type Bridge } from '../lib/bridge';
import { endBusy, IDLE_BUSY, startBusy, type BusyLabel } from '../lib/busy';
import { friendlyError, type ErrorScope } from '../lib/errors';
import { clockText as formatClock } from '../lib/format';
import { createNoticeController } from '../lib/notice';
import { applyThemeToDocument, storedTheme, type Theme } from '../lib/theme';
import type {
  AccountingDashboardSnapshot,
  LocalUserSummary,
  RuntimeSnapshot,
  StatusPanel,
  WorkerResult,
} from '../lib/types';
import { WorkspaceContext, type KeyHandler, type PointerHandler, type Workspace } from '../lib/workspace';
import { LoginView } from '../features/auth/LoginView';
import { WorkspaceView } from './WorkspaceView';

const CLOCK_REFRESH_MS = 30_000;

type View = 'login' | 'workspace';

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface SharedDesktopAppProps {
  /** Tests hand in a bridge over a fake runtime. */
  bridge?: Bridge;
}

export function SharedDesktopApp({ bridge: givenBridge }: SharedDesktopAppProps) {
  const bridge = useMemo(() => givenBridge ?? pageBridge(), [givenBridge]);

  const [runtime, setRuntime] = useState<RuntimeSnapshot | null>(null);
  const [panel, setPanel] = useState<StatusPanel | null>(null);
  const [dashboard, setDashboard] = useState<AccountingDashboardSnapshot | null>(null);
  const [lastSync, setLastSync] = useState<WorkerResult | null>(null);
  const [user, setUser] = useState<LocalUserSummary | null>(null);
  const [loginForm, setLoginForm] = useState({ username: '', password: '' });
  const [view, setView] = useState<View>('login');
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [busyLabel, setBusyLabel] = useState<BusyLabel>(IDLE_BUSY);
  const [errorText, setErrorText] = useState('');
  const [noticeText, setNoticeText] = useState('');
  const [autoSync, setAutoSync] = useState(true);
  const [online, setOnline] = useState(() => (typeof navigator.onLine === 'boolean' ? navigator.onLine : true));
  const [theme, setTheme] = useState<Theme>('light');
  const [clockText, setClockText] = useState('');
  const [section, setSection] = useState('dashboard');

  const notice = useMemo(() => createNoticeController(setNoticeText), []);
  const keyHandlers = useRef(new Set<KeyHandler>());
  const pointerHandlers = useRef(new Set<PointerHandler>());
  const viewRef = useRef<View>(view);
  useEffect(() => {
    viewRef.current = view;
  }, [view]);

  const clearMessages = useCallback(() => {
    setErrorText('');
    notice.clear();
  }, [notice]);

  const reportError = useCallback((error: unknown, scope: ErrorScope) => {
    setErrorText(friendlyError(error, scope));
  }, []);

  const reload = useCallback(async () => {
    setLoading(true);
    setErrorText('');
    try {
      const [runtimeResult, panelResult, dashboardResult] = await Promise.all([
        bridge.runtimeSnapshot(),
        bridge.statusPanel(),
        bridge.dashboard(),
      ]);
      setRuntime(runtimeResult.data);
      setPanel(panelResult.data);
      setDashboard(dashboardResult.data);
    } catch (error) {
      // The last good records stay, so the screens keep showing them.
      reportError(error, 'dashboard');
    } finally {
      setLoading(false);
    }
  }, [bridge, reportError]);

  const applyTheme = useCallback((value: unknown) => {
    setTheme(applyThemeToDocument(value, document.documentElement, safeStorage()));
  }, []);

  const startOperation = useCallback(
    (scope: string, label: string) => {
      setBusy(true);
      clearMessages();
      setBusyLabel(startBusy(scope, label));
    },
    [clearMessages],
  );

  const finishOperation = useCallback((scope: string) => {
    setBusy(false);
    setBusyLabel((current) => endBusy(current, scope));
  }, []);

  const login = useCallback(async () => {
    clearMessages();
    try {
      const result = await bridge.login({ username: loginForm.username, password: loginForm.password });
      setUser(result.data);
      setLoginForm((form) => ({ ...form, password: '' }));
      setView('workspace');
      setSection('sales');
    } catch (error) {
      reportError(error, 'dashboard');
    }
  }, [bridge, clearMessages, loginForm, reportError]);

  const logout = useCallback(() => {
    setUser(null);
    setLoginForm((form) => ({ ...form, password: '' }));
    setView('login');
  }, []);

  // Start-up: clock, theme, first reload, listeners; all undone on unmount.
  useEffect(() => {
    const tickClock = () => setClockText(formatClock(new Date()));
    tickClock();
    const clockTimer = window.setInterval(tickClock, CLOCK_REFRESH_MS);
    // Start-up applies the stored theme once, as the page mounts.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    applyTheme(storedTheme(safeStorage()));
    void reload();
    setSection('sales');

    const goOnline = () => setOnline(true);
    const goOffline = () => setOnline(false);
    const keyDown = (event: KeyboardEvent) => {
      if (viewRef.current !== 'workspace') return;
      for (const handler of keyHandlers.current) handler(event);
    };
    const pointerDown = (event: MouseEvent) => {
      for (const handler of pointerHandlers.current) handler(event);
    };
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    window.addEventListener('keydown', keyDown);
    window.addEventListener('mousedown', pointerDown);
    return () => {
      window.clearInterval(clockTimer);
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
      window.removeEventListener('keydown', keyDown);
      window.removeEventListener('mousedown', pointerDown);
      notice.clear();
    };
    // Start-up runs once per mount; its callbacks are stable for the bridge.
  }, [applyTheme, reload, notice]);

  const workspace: Workspace = {
    bridge,
    runtime,
    panel,
    dashboard,
    setDashboard,
    lastSync,
    setLastSync,
    user,
    loading,
    busy,
    busyLabel,
    errorText,
    noticeText,
    autoSync,
    setAutoSync,
    online,
    theme,
    applyTheme,
    clockText,
    section,
    setSection,
    reload,
    clearMessages,
    showNotice: notice.show,
    setErrorText,
    reportError,
    startOperation,
    finishOperation,
    logout,
    onKeyDown: (handler) => {
      keyHandlers.current.add(handler);
      return () => keyHandlers.current.delete(handler);
    },
    onPointerDown: (handler) => {
      pointerHandlers.current.add(handler);
      return () => pointerHandlers.current.delete(handler);
    },
  };

  return (
    <WorkspaceContext.Provider value={workspace}>
      {view === 'login' ? (
        <LoginView
          username={loginForm.username}
          password={loginForm.password}
          errorText={errorText}
          onChange={(field, value) => setLoginForm((form) => ({ ...form, [field]: value }))}
          onSubmit={() => void login()}
        />
      ) : (
        <WorkspaceView />
      )}
    </WorkspaceContext.Provider>
  );
}

// The shell: owns every piece of shared interface state and every action
// that changes it, outside React so that actions keep their identity and
// can be tested without a page. Screens reach it through hooks.ts.
import { canOpen, denialMessage, landingSection, sectionInfo } from '../lib/access';
import type { Bridge } from '../lib/bridge';
import { clockText } from '../lib/dates';
import { DEMO_MODE_TEXT, friendlyError, type ErrorScope } from '../lib/errors';
import { FeatureStores, type FeatureDef } from '../lib/feature';
import type { AppIntent } from '../lib/intents';
import type { ActionKey, SectionKey } from '../lib/menuTree';
import { createNoticeController, type Timers } from '../lib/notice';
import {
  createOperationRunner,
  INITIAL_OPERATION_STATUS,
  selectBusy,
  type OperationRunner,
  type OperationStatus,
} from '../lib/operation';
import { createReloader } from '../lib/reload';
import { leaveQuestion, unsyncedChangeCount } from '../lib/syncState';
import { createValueStore } from '../lib/store';
import { applyThemeToDocument, type Theme } from '../lib/theme';
import type { AccountingDashboardSnapshot, CountMapping, RuntimeSnapshot, StatusPanel, WorkerResult } from '../lib/types';
import { INITIAL_DATA, INITIAL_NAV, type DataState, type NavState, type PrefsState, type SessionState } from './state';

export const CLOCK_REFRESH_MS = 30_000;
export const AUTO_SYNC_MS = 60_000;
export const MENU_COLLAPSED_KEY = 'nilva-menu-collapsed';
export const SYNC_LABEL = 'در حال همگام سازی دادههای محلی...';
export const SYNC_DONE = 'همگام سازی انجام شد.';
export const CONNECTIVITY_NOTICE = 'اتصال برگشت؛ پنجره retry پاک شد و سینک خودکار دوباره آماده است.';

export type KeyHandler = (event: KeyboardEvent) => void;
export type PointerHandler = (event: MouseEvent) => void;

export interface ShellEnv {
  bridge: Bridge;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  root: HTMLElement | null;
  now: () => Date;
  timers: Timers & { setInterval: (fn: () => void, ms: number) => unknown; clearInterval: (handle: unknown) => void };
  /** The window whose online, offline, key and mouse events the shell follows. */
  events: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  /** What the web view says about the network; true where it says nothing. */
  isOnline: () => boolean;
  /** Features whose state menu actions change. */
  features: readonly FeatureDef<unknown, unknown>[];
  initialTheme: Theme;
  /** Tells the desktop window whether a form holds unsaved edits, so closing it asks first. */
  reportUnsavedForm?: (unsaved: boolean) => void;
}

/** "2 مشتری و 1 سند به حسابداری آنلاین منتقل شد.", or empty when every count is zero. */
export function catalogNotice(counts: CountMapping | null | undefined): string {
  const parts: string[] = [];
  const add = (key: string, noun: string) => {
    const n = Number(counts?.[key] ?? 0);
    if (Number.isFinite(n) && n !== 0) parts.push(`${n} ${noun}`);
  };
  add('parties', 'مشتری');
  add('items', 'کالا');
  add('pushed', 'سند');
  return parts.length === 0 ? '' : `${parts.join(' و ')} به حسابداری آنلاین منتقل شد.`;
}

function readCollapsed(storage: ShellEnv['storage']): boolean {
  try {
    return storage?.getItem(MENU_COLLAPSED_KEY) === '1';
  } catch {
    return false;
  }
}

export function createShell(env: ShellEnv) {
  const { bridge } = env;
  const data = createValueStore<DataState>(INITIAL_DATA);
  const session = createValueStore<SessionState>({ user: null, view: 'login', signingIn: false, username: '' });
  const prefs = createValueStore<PrefsState>({
    theme: env.initialTheme,
    autoSync: true,
    online: env.isOnline(),
    collapsed: readCollapsed(env.storage),
  });
  const nav = createValueStore<NavState>(INITIAL_NAV);
  const clock = createValueStore({ text: '' });
  const status = createValueStore<OperationStatus>(INITIAL_OPERATION_STATUS);
  const features = new FeatureStores();
  const notice = createNoticeController((text) => status.dispatch({ noticeText: text }), env.timers);
  const keyHandlers = new Set<KeyHandler>();
  const pointerHandlers = new Set<PointerHandler>();
  let autoSyncRunning = false;
  let catalogRunning = false;

  const setError = (text: string) => status.dispatch({ errorText: text });
  const reportError = (error: unknown, scope: ErrorScope) => setError(friendlyError(error, scope));
  const clearMessages = () => {
    status.dispatch({ errorText: '' });
    notice.clear();
  };

  const reloader = createReloader<[RuntimeSnapshot, StatusPanel, AccountingDashboardSnapshot]>({
    load: async () => {
      const [runtime, panel, dashboard] = await Promise.all([bridge.runtimeSnapshot(), bridge.statusPanel(), bridge.dashboard()]);
      return [runtime.data, panel.data, dashboard.data];
    },
    apply: ([runtime, panel, dashboard]) => data.dispatch({ runtime, panel, dashboard }),
    setLoading: (loading) => data.dispatch({ loading }),
    fail: (error) => reportError(error, 'dashboard'),
  });
  const reload = async () => {
    setError('');
    await reloader.reload();
  };

  /** Offers local changes to the shop; guarded, skipped offline and, when silent, while an operation runs. */
  const catalogSync = async ({ silent }: { silent: boolean }): Promise<CountMapping | null> => {
    if (catalogRunning || !prefs.getState().online) return null;
    if (silent && selectBusy(status.getState())) return null;
    catalogRunning = true;
    try {
      return (await bridge.catalogSync()).data;
    } catch (error) {
      if (!silent) reportError(error, 'sync');
      return null;
    } finally {
      catalogRunning = false;
    }
  };

  const runner: OperationRunner = createOperationRunner({
    status,
    notice,
    reload,
    catalogSync: () => catalogSync({ silent: true }),
  });

  const applyTheme = (value: unknown) => {
    const theme = env.root ? applyThemeToDocument(value, env.root, env.storage) : value === 'dark' ? 'dark' : 'light';
    prefs.dispatch({ theme });
  };

  const runNavigationAction = (action: ActionKey, section: SectionKey, scroll: boolean) => {
    for (const def of env.features) {
      const featureAction = def.onNavigate?.[action];
      if (featureAction !== undefined) features.get(def).dispatch(featureAction);
    }
    if (scroll) nav.dispatch((s) => ({ scroll: { seq: (s.scroll?.seq ?? 0) + 1, section, action } }));
  };

  /** Delivers another screen's request to every feature that takes it. */
  const sendIntent = (intent: AppIntent) => {
    for (const def of env.features) {
      const action = def.onIntent?.(intent);
      if (action !== undefined) features.get(def).dispatch(action);
    }
  };

  const switchSection = (section: SectionKey) => {
    const user = session.getState().user;
    if (!canOpen(user, section)) {
      setError(denialMessage(user, section));
      return false;
    }
    nav.dispatch({ section });
    return true;
  };

  const navigate = (label: string, section: SectionKey, action?: ActionKey) => {
    performance.mark('qov-navigate');
    const user = session.getState().user;
    if (!canOpen(user, section)) {
      setError(denialMessage(user, section));
      return;
    }
    nav.dispatch({ label, section });
    if (action) runNavigationAction(action, section, true);
  };

  const manualSync = async () => {
    const result = await runner.run('sync', () => bridge.syncTick(), {
      label: SYNC_LABEL,
      errorScope: 'sync',
      // The demonstration answer's message is English; the banner stays Persian.
      notice: (answer) => (answer.source === 'demo' ? DEMO_MODE_TEXT : answer.data.message || SYNC_DONE),
    });
    if (result.ok) data.dispatch({ lastSync: result.value.data as WorkerResult });
    return result;
  };

  const autoSyncStep = async () => {
    const pending = data.getState().panel?.queue?.pending_count ?? 0;
    const { autoSync, online } = prefs.getState();
    if (autoSyncRunning || selectBusy(status.getState()) || data.getState().loading) return;
    if (!autoSync || !(pending > 0) || !online) return;
    autoSyncRunning = true;
    try {
      await manualSync();
    } finally {
      autoSyncRunning = false;
    }
  };

  const timerTick = async () => {
    await autoSyncStep();
    await catalogSync({ silent: true });
  };

  /** Start-up: fetch the shop's catalog, then offer local changes, and say what moved. */
  const startupCatalogRefresh = async () => {
    try {
      await bridge.catalogRefresh();
      await reload();
      const counts = (await bridge.catalogSync()).data;
      const text = catalogNotice(counts);
      if (text !== '') notice.show(text);
      await reload();
    } catch (error) {
      reportError(error, 'dashboard');
    }
  };

  const goOnline = async () => {
    prefs.dispatch({ online: true });
    try {
      await bridge.connectivityRestored();
    } catch (error) {
      reportError(error, 'sync');
      return;
    }
    clearMessages();
    notice.show(CONNECTIVITY_NOTICE, 2200);
    await reload();
    const pending = data.getState().panel?.queue?.pending_count ?? 0;
    if (prefs.getState().autoSync && pending > 0) await autoSyncStep();
  };

  const login = async (username: string, password: string) => {
    if (session.getState().signingIn) return false;
    clearMessages();
    session.dispatch({ signingIn: true, username });
    try {
      const user = (await bridge.login({ username, password })).data;
      session.dispatch({ user, view: 'workspace', signingIn: false });
      // The last user's label would name a screen this one may not even see.
      nav.dispatch({ section: landingSection(user, 'sales'), label: '' });
      runNavigationAction('sales-sell', 'sales', false);
      return true;
    } catch (error) {
      session.dispatch({ signingIn: false });
      reportError(error, 'dashboard');
      return false;
    }
  };

  /** What leaving now would leave behind, as the question to ask; empty when nothing. */
  const pendingLeaveQuestion = () => {
    const { panel, dashboard } = data.getState();
    return leaveQuestion(unsyncedChangeCount(panel, dashboard), features.hasUnsavedEdits());
  };

  const signOutNow = () => {
    for (const def of env.features) {
      if (def.onSignOut !== undefined) features.get(def).dispatch(def.onSignOut);
    }
    session.dispatch({ user: null, view: 'login', leaveQuestion: '' });
    clearMessages();
  };

  /** Signs out, or first asks when changes would be left behind. */
  const logout = () => {
    const question = pendingLeaveQuestion();
    if (question === '') signOutNow();
    else session.dispatch({ leaveQuestion: question });
  };

  // The browser asks before a reload or close of the page (the headless
  // interface); the text it shows is its own.
  const beforeUnload = ((event: BeforeUnloadEvent) => {
    if (session.getState().view !== 'workspace' || pendingLeaveQuestion() === '') return;
    event.preventDefault();
    event.returnValue = '';
  }) as EventListener;

  const listeners: Array<[string, EventListener]> = [
    ['online', () => void goOnline()],
    ['offline', () => prefs.dispatch({ online: false })],
    [
      'keydown',
      ((event: KeyboardEvent) => {
        if (session.getState().view !== 'workspace') return;
        for (const handler of [...keyHandlers]) handler(event);
      }) as EventListener,
    ],
    [
      'mousedown',
      ((event: MouseEvent) => {
        for (const handler of [...pointerHandlers]) handler(event);
      }) as EventListener,
    ],
  ];

  /** Timers, listeners, the first reload and the catalog refresh; returns the undo. */
  const start = ({ deferLoads }: { deferLoads?: (fn: () => void) => void } = {}) => {
    const tickClock = () => clock.dispatch({ text: clockText(env.now()) });
    tickClock();
    const clockTimer = env.timers.setInterval(tickClock, CLOCK_REFRESH_MS);
    const syncTimer = env.timers.setInterval(() => void timerTick(), AUTO_SYNC_MS);
    for (const [name, fn] of listeners) env.events?.addEventListener(name, fn);
    env.events?.addEventListener('beforeunload', beforeUnload);
    const report = env.reportUnsavedForm;
    const stopReporting = report ? features.onUnsavedChange(report) : () => {};
    let stopped = false;
    // The login form needs none of these, so they wait for its first paint.
    (deferLoads ?? ((fn) => fn()))(() => {
      if (stopped) return;
      void reload();
      void startupCatalogRefresh();
    });
    return () => {
      stopped = true;
      env.timers.clearInterval(clockTimer);
      env.timers.clearInterval(syncTimer);
      for (const [name, fn] of listeners) env.events?.removeEventListener(name, fn);
      env.events?.removeEventListener('beforeunload', beforeUnload);
      stopReporting();
      notice.clear();
    };
  };

  return {
    bridge,
    stores: { data, session, prefs, nav, clock, status },
    features,
    start,
    reload,
    run: runner.run,
    isBusy: runner.isBusy,
    login,
    logout,
    /** Answers the sign-out question: stay signed in, or leave anyway. */
    staySignedIn: () => session.dispatch({ leaveQuestion: '' }),
    signOutAnyway: signOutNow,
    setLoginName: (username: string) => session.dispatch({ username }),
    navigate,
    switchSection,
    sendIntent,
    toggleGroup: (id: string) =>
      nav.dispatch((s) => ({ openGroups: s.openGroups.includes(id) ? s.openGroups.filter((g) => g !== id) : [...s.openGroups, id] })),
    applyTheme,
    toggleTheme: () => applyTheme(prefs.getState().theme === 'dark' ? 'light' : 'dark'),
    toggleAutoSync: () => prefs.dispatch((s) => ({ autoSync: !s.autoSync })),
    toggleCollapsed: () => {
      const collapsed = !prefs.getState().collapsed;
      prefs.dispatch({ collapsed });
      try {
        env.storage?.setItem(MENU_COLLAPSED_KEY, collapsed ? '1' : '0');
      } catch {
        // a refused write only loses the choice for the next start
      }
    },
    manualSync,
    autoSyncStep,
    timerTick,
    catalogSync,
    goOnline,
    goOffline: () => prefs.dispatch({ online: false }),
    clearMessages,
    /** A validation failure: sets the error text and starts nothing. */
    setErrorText: setError,
    reportError,
    showNotice: notice.show,
    /** Key presses reach these only while the workspace is shown. */
    onKeyDown: (handler: KeyHandler) => {
      keyHandlers.add(handler);
      return () => void keyHandlers.delete(handler);
    },
    onPointerDown: (handler: PointerHandler) => {
      pointerHandlers.add(handler);
      return () => void pointerHandlers.delete(handler);
    },
    sectionTitle: (key: string) => sectionInfo(key)?.title ?? '',
  };
}

export type Shell = ReturnType<typeof createShell>;

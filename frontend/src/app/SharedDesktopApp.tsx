// The interface's root: creates the shell once, starts its timers and
// listeners, and shows the login view or the workspace.
import { lazy, Suspense, useEffect, useState } from 'react';
import { pageBridge, type Bridge } from '../lib/bridge';
import { FeatureStoresContext } from '../lib/feature';
import { browserTimers } from '../lib/notice';
import { storedTheme, type Theme } from '../lib/theme';
import { LoginView } from '../features/auth/LoginView';
import { ShellContext, useSession } from '../shell/hooks';
import { createShell, type Shell } from '../shell/shell';
import type { SessionState } from '../shell/state';
import { FEATURES } from './features';
import { pageGlobals, unsavedFormReporter } from '../lib/host';
// The workspace and every screen in it are evaluated on first use: the bundle
// is one file, but its bundler keeps a dynamically imported module's code
// un-run until the import, so the login form draws without running the
// screens' code first. The import starts once the form is on screen (see
// SharedDesktopApp), so a sign-in finds it ready.
const loadWorkspace = () => import('./WorkspaceView');
const WorkspaceView = lazy(() => loadWorkspace().then((m) => ({ default: m.WorkspaceView })));

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function pageShell(bridge: Bridge, initialTheme: Theme = storedTheme(safeStorage())): Shell {
  return createShell({
    bridge,
    storage: safeStorage(),
    root: document.documentElement,
    now: () => new Date(),
    timers: {
      ...browserTimers,
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (handle) => window.clearInterval(handle as number),
    },
    events: window,
    isOnline: () => (typeof navigator.onLine === 'boolean' ? navigator.onLine : true),
    features: FEATURES,
    initialTheme,
    reportUnsavedForm: unsavedFormReporter(pageGlobals()) ?? undefined,
  });
}

/** Runs after the next paint, so the login form shows before any data load starts. */
function afterPaint(fn: () => void) {
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(fn, 0);
    return;
  }
  requestAnimationFrame(() => setTimeout(fn, 0));
}

export interface SharedDesktopAppProps {
  /** Tests hand in a bridge over a fake runtime. */
  bridge?: Bridge;
}

const selectView = (s: SessionState) => s.view;

function Views() {
  const view = useSession(selectView);
  return view === 'login' ? (
    <LoginView />
  ) : (
    <Suspense fallback={null}>
      <WorkspaceView />
    </Suspense>
  );
}

export function SharedDesktopApp({ bridge }: SharedDesktopAppProps) {
  const [shell] = useState(() => pageShell(bridge ?? pageBridge()));
  useEffect(() => {
    // The stored theme was applied before the first paint (main.tsx); this
    // writes it back so a first run remembers the default.
    shell.applyTheme(shell.stores.prefs.getState().theme);
    afterPaint(() => void loadWorkspace());
    return shell.start({ deferLoads: afterPaint });
  }, [shell]);
  return (
    <ShellContext.Provider value={shell}>
      <FeatureStoresContext.Provider value={shell.features}>
        <Views />
      </FeatureStoresContext.Provider>
    </ShellContext.Provider>
  );
}

// The interface's root: creates the shell once, starts its timers and
// listeners, and shows the login view or the workspace.
import { useEffect, useState } from 'react';
import { pageBridge, type Bridge } from '../lib/bridge';
import { FeatureStoresContext } from '../lib/feature';
import { browserTimers } from '../lib/notice';
import { storedTheme, type Theme } from '../lib/theme';
import { LoginView } from '../features/auth/LoginView';
import { ShellContext, useSession } from '../shell/hooks';
import { createShell, type Shell } from '../shell/shell';
import type { SessionState } from '../shell/state';
import { FEATURES } from './features';
import { WorkspaceView } from './WorkspaceView';
import { pageGlobals, unsavedFormReporter } from '../lib/host';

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
  return view === 'login' ? <LoginView /> : <WorkspaceView />;
}

export function SharedDesktopApp({ bridge }: SharedDesktopAppProps) {
  const [shell] = useState(() => pageShell(bridge ?? pageBridge()));
  useEffect(() => {
    // The stored theme was applied before the first paint (main.tsx); this
    // writes it back so a first run remembers the default.
    shell.applyTheme(shell.stores.prefs.getState().theme);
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

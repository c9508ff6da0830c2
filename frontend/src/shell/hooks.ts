// How screens reach the shell. The context value never changes, so nothing
// re-renders through it; each hook subscribes to the part of one store it
// shows, and the actions keep their identity for the page's life.
import { createContext, useContext } from 'react';
import { selectBusy, type OperationStatus } from '../lib/operation';
import { useStoreSelect } from '../lib/store';
import { syncStates, type SyncStates } from '../lib/syncState';
import { localViews, type LocalViews } from '../lib/views';
import type { Shell } from './shell';
import type { DataState, NavState, PrefsState, SessionState } from './state';

export const ShellContext = createContext<Shell | null>(null);

/** The shell's actions: navigate, run, reload, notices, listeners. */
export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('the shell provider is missing');
  return shell;
}

export function useData<T>(select: (state: DataState) => T): T {
  return useStoreSelect(useShell().stores.data, select);
}

export function useSession<T>(select: (state: SessionState) => T): T {
  return useStoreSelect(useShell().stores.session, select);
}

export function usePrefs<T>(select: (state: PrefsState) => T): T {
  return useStoreSelect(useShell().stores.prefs, select);
}

export function useNav<T>(select: (state: NavState) => T): T {
  return useStoreSelect(useShell().stores.nav, select);
}

export function useStatus<T>(select: (state: OperationStatus) => T): T {
  return useStoreSelect(useShell().stores.status, select);
}

const selectUser = (s: SessionState) => s.user;
const selectDashboard = (s: DataState) => s.dashboard;
const selectClock = (s: { text: string }) => s.text;

export const useUser = () => useSession(selectUser);
export const useDashboard = () => useData(selectDashboard);
/** True while any save, delete or sync runs. */
export const useBusy = () => useStatus(selectBusy);
export const useClock = () => useStoreSelect(useShell().stores.clock, selectClock);

/** Each record's sync state, computed once per loaded answer. */
export function useSyncStates(): SyncStates {
  return syncStates(useDashboard());
}

/** The views of the loaded local data, computed once per loaded answer. */
export function useLocalViews(): LocalViews {
  return localViews(useDashboard()?.local_data);
}

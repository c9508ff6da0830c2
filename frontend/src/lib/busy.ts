// The information banner names the operation under way. Operations overlap
// (a save may finish after a sync began), so ending one only clears the label
// when it is still that operation's own.

export interface BusyLabel {
  scope: string;
  type: 'idle' | 'loading';
  label: string;
}

export const IDLE_BUSY: BusyLabel = { scope: '', type: 'idle', label: '' };

export function startBusy(scope: string, label: string): BusyLabel {
  return { scope, type: 'loading', label };
}

export function endBusy(current: BusyLabel, scope: string): BusyLabel {
  return current.scope === scope ? IDLE_BUSY : current;
}

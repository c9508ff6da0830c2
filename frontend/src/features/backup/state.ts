// The backup screen's state: the listed backups and the one a restore is
// being confirmed for. Owned by the shell so that signing out closes an open
// confirmation before the next user signs in.
import { defineFeature } from '../../lib/feature';
import type { BackupSummary } from '../../lib/types';

export interface BackupState {
  backups: readonly BackupSummary[];
  loaded: boolean;
  /** The backup whose restore waits for a yes, or empty. */
  confirming: string;
}

export function initialBackupState(): BackupState {
  return { backups: [], loaded: false, confirming: '' };
}

export type BackupAction =
  | { type: 'listed'; backups: readonly BackupSummary[] }
  | { type: 'confirm'; name: string }
  | { type: 'cancel' }
  | { type: 'reset' };

export function backupReducer(state: BackupState, action: BackupAction): BackupState {
  switch (action.type) {
    case 'listed': {
      // A confirmation for a backup the retention just removed has nothing left to restore.
      const stillThere = action.backups.some((b) => b.name === state.confirming);
      return { backups: action.backups, loaded: true, confirming: stillThere ? state.confirming : '' };
    }
    case 'confirm':
      return { ...state, confirming: action.name };
    case 'cancel':
      return state.confirming === '' ? state : { ...state, confirming: '' };
    case 'reset':
      return initialBackupState();
  }
}

export const backupFeature = defineFeature<BackupState, BackupAction>({
  name: 'backup',
  reducer: backupReducer,
  initial: initialBackupState,
  onSignOut: { type: 'reset' },
});

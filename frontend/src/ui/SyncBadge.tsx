// The sync state of one list row: waiting, sent, or refused with the
// server's verdict (a tooltip, and visible text while the badge has focus).
import type { ReactNode } from 'react';
import { SYNC_PHASE_LABELS, type RowSyncState } from '../lib/syncState';
import type { Column } from './DataTable';

export function SyncBadge({ state }: { state: RowSyncState | undefined }) {
  if (!state) return null;
  const label = SYNC_PHASE_LABELS[state.phase];
  if (state.phase !== 'refused' || state.reason === '') {
    return <span className={`row-sync ${state.phase}`}>{label}</span>;
  }
  return (
    <span className="row-sync refused" tabIndex={0} title={state.reason} aria-label={`${label}: ${state.reason}`}>
      {label}
      <span className="row-sync-reason" aria-hidden="true">
        {state.reason}
      </span>
    </span>
  );
}

export const SYNC_COLUMN_HEADER = 'ارسال';

/** The table column that shows each row's badge. */
export function syncStateColumn<R>(stateOf: (row: R) => RowSyncState | undefined): Column<R> {
  return { key: 'sync', header: SYNC_COLUMN_HEADER, cell: (row): ReactNode => <SyncBadge state={stateOf(row)} /> };
}

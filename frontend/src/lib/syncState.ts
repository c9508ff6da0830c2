// Where each record's latest local change stands with the sync server, from
// the dashboard's `sync_states` list ([uuid, status, reason?] per record with
// a queue item). Built once per loaded answer, never per row.
import type { AccountingDashboardSnapshot, AccountingDocumentLine } from './types';

export type SyncPhase = 'waiting' | 'sent' | 'refused';

export interface RowSyncState {
  readonly phase: SyncPhase;
  /** The server's verdict on a refused change; empty otherwise. */
  readonly reason: string;
}

export const SYNC_PHASE_LABELS: Record<SyncPhase, string> = {
  waiting: 'در انتظار ارسال',
  sent: 'ارسال شد',
  refused: 'رد شد',
};

/** The phase of one queue status word; unknown words show no state. */
export function syncPhase(status: string): SyncPhase | undefined {
  switch (status.trim()) {
    case '':
    case 'pending':
    case 'processing':
      return 'waiting';
    case 'synced':
      return 'sent';
    case 'conflict':
    case 'rejected':
      return 'refused';
    default:
      return undefined;
  }
}

const SEVERITY: Record<SyncPhase, number> = { sent: 0, waiting: 1, refused: 2 };

/**
 * An invoice is saved as its header and its lines, each queued on its own; the
 * row shows the gravest of them, so a refused line is not hidden behind an
 * accepted header.
 */
function graver(a: RowSyncState | undefined, b: RowSyncState | undefined): RowSyncState | undefined {
  if (!a) return b;
  if (!b) return a;
  return SEVERITY[b.phase] > SEVERITY[a.phase] ? b : a;
}

export interface SyncStates {
  /** The state of a party, item or treasury row. */
  record(uuid: string): RowSyncState | undefined;
  /** The state of an invoice row: its header together with its lines. */
  document(uuid: string, lines: readonly AccountingDocumentLine[]): RowSyncState | undefined;
}

type Entry = readonly [string, string, string?];

function build(entries: readonly Entry[]): SyncStates {
  const byUuid = new Map<string, RowSyncState>();
  for (const entry of entries) {
    if (!Array.isArray(entry) || typeof entry[0] !== 'string') continue;
    const phase = syncPhase(String(entry[1] ?? ''));
    if (phase) byUuid.set(entry[0], { phase, reason: phase === 'refused' ? String(entry[2] ?? '') : '' });
  }
  const documents = new Map<string, RowSyncState | undefined>();
  return {
    record: (uuid) => byUuid.get(uuid),
    document: (uuid, lines) => {
      if (documents.has(uuid)) return documents.get(uuid);
      let state = byUuid.get(uuid);
      for (const line of lines) state = graver(state, byUuid.get(line.uuid));
      documents.set(uuid, state);
      return state;
    },
  };
}

const NONE: readonly Entry[] = [];
const cache = new WeakMap<object, SyncStates>();

/** The states of one loaded dashboard, kept with it. */
export function syncStates(dashboard: AccountingDashboardSnapshot | null | undefined): SyncStates {
  const entries = (dashboard?.sync_states as readonly Entry[] | undefined) ?? NONE;
  let states = cache.get(entries);
  if (!states) {
    states = build(entries);
    cache.set(entries, states);
  }
  return states;
}

/**
 * How many queued changes the sync server has not accepted: the status
 * panel's per-type counts (pending and refused items), else the dashboard's
 * pending count when no panel is loaded yet.
 */
export function unsyncedChangeCount(
  panel: { queue?: { entities?: ReadonlyArray<{ count: number }> } } | null | undefined,
  dashboard: AccountingDashboardSnapshot | null | undefined,
): number {
  const entities = panel?.queue?.entities;
  if (entities) return entities.reduce((sum, entry) => sum + (Number(entry.count) || 0), 0);
  return Number(dashboard?.pending_queue_count ?? 0) || 0;
}

const countFormat = new Intl.NumberFormat('fa-IR', { useGrouping: false });

/** The question asked before leaving with something left behind; empty when nothing is. */
export function leaveQuestion(unsynced: number, unsavedForm: boolean): string {
  if (unsynced <= 0 && !unsavedForm) return '';
  const parts =
    unsynced > 0
      ? `${countFormat.format(unsynced)} تغییر هنوز به سرور نرسیده است${unsavedForm ? ' و فرم باز تغییرات ذخیره‌نشده دارد.' : '.'}`
      : 'فرم باز تغییرات ذخیره‌نشده دارد.';
  return `${parts} خروج؟`;
}

export const STAY_LABEL = 'ماندن';
export const LEAVE_LABEL = 'خروج';

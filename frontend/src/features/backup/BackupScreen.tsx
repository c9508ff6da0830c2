// The backup screen (administrators only): the backups of the local data,
// newest first, a backup made now, and a restore behind a confirmation.
import { useCallback, useEffect } from 'react';
import { formatDate } from '../../lib/dates';
import { friendlyError } from '../../lib/errors';
import { useFeatureStore } from '../../lib/feature';
import { formatByteSize } from '../../lib/numbers';
import { useStoreSelect } from '../../lib/store';
import type { BackupSummary } from '../../lib/types';
import { useBusy, useShell } from '../../shell/hooks';
import type { Shell } from '../../shell/shell';
import { DataTable, type Column } from '../../ui/DataTable';
import { Toolbar } from '../../ui/Toolbar';
import { confirmText, createdNotice, restoredNotice } from './model';
import { backupFeature, type BackupAction, type BackupState } from './state';

export const CREATE_LABEL = 'در حال پشتیبان گیری از دادههای محلی...';
export const RESTORE_LABEL = 'در حال بازگردانی پشتیبان...';

type ShellLike = Pick<Shell, 'run' | 'bridge' | 'setErrorText'>;
type Dispatch = (action: BackupAction) => void;

/**
 * Reads the list; a failure shows in the error banner and keeps the last list.
 * A plain read, not an operation: the runner would clear the notice a
 * create or restore just showed.
 */
export async function loadBackups(shell: ShellLike, dispatch: Dispatch) {
  try {
    const answer = await shell.bridge.listBackups();
    dispatch({ type: 'listed', backups: answer.data.backups ?? [] });
  } catch (error) {
    shell.setErrorText(friendlyError(error, 'dashboard'));
  }
}

export async function createBackup(shell: ShellLike, dispatch: Dispatch) {
  const result = await shell.run('backup-create', async () => (await shell.bridge.createBackup()).data, {
    label: CREATE_LABEL,
    reload: false,
    notice: (answer) => createdNotice(answer.backup),
  });
  if (result.ok) await loadBackups(shell, dispatch);
}

/** Restores, then reloads the whole interface's data (run's reload) and the list. */
export async function restoreBackup(shell: ShellLike, dispatch: Dispatch, name: string) {
  dispatch({ type: 'cancel' });
  const result = await shell.run('backup-restore', async () => (await shell.bridge.restoreBackup(name)).data, {
    label: RESTORE_LABEL,
    notice: restoredNotice,
    noticeMs: 8000,
  });
  await loadBackups(shell, dispatch);
  return result.ok;
}

const selectAll = (state: BackupState) => state;

export function BackupScreen() {
  const shell = useShell();
  const store = useFeatureStore(backupFeature);
  const { backups, loaded, confirming } = useStoreSelect(store, selectAll);
  const { dispatch } = store;
  const busy = useBusy();

  useEffect(() => {
    void loadBackups(shell, dispatch);
  }, [shell, dispatch]);

  const restoreCell = useCallback(
    (row: BackupSummary) => (
      <button type="button" disabled={busy} aria-label={`بازگردانی ${formatDate(row.created_at)}`} onClick={() => dispatch({ type: 'confirm', name: row.name })}>
        بازگردانی
      </button>
    ),
    [busy, dispatch],
  );
  const columns: readonly Column<BackupSummary>[] = [
    { key: 'created_at', header: 'تاریخ و ساعت', cell: (row) => formatDate(row.created_at) },
    { key: 'size', header: 'حجم', cell: (row) => formatByteSize(row.size_bytes), numeric: true },
    { key: 'restore', header: 'بازگردانی', cell: restoreCell },
  ];
  const chosen = backups.find((b) => b.name === confirming);

  return (
    <section className="screen-panel backup-screen" aria-label="پشتیبان گیری" data-screen="backup">
      <Toolbar label="ابزار پشتیبان">
        <h2 className="screen-title">پشتیبان گیری</h2>
        <button type="button" className="primary" disabled={busy} onClick={() => void createBackup(shell, dispatch)}>
          پشتیبان‌گیری اکنون
        </button>
      </Toolbar>
      {chosen ? (
        <div className="record-panel" role="alertdialog" aria-label="تأیید بازگردانی" aria-describedby="backup-confirm-text">
          <p id="backup-confirm-text">{confirmText(chosen)}</p>
          <button type="button" className="primary" disabled={busy} onClick={() => void restoreBackup(shell, dispatch, chosen.name)}>
            بازگردانی شود
          </button>
          <button type="button" onClick={() => dispatch({ type: 'cancel' })}>
            انصراف
          </button>
        </div>
      ) : null}
      <DataTable
        label="پشتیبانها"
        columns={columns}
        rows={backups}
        rowKey={(row) => row.name}
        empty={loaded ? 'هنوز پشتیبانی ساخته نشده است.' : 'در حال خواندن...'}
      />
    </section>
  );
}

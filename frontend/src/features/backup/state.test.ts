import { describe, expect, it } from 'vitest';
import { backupReducer, initialBackupState, type BackupState } from './state';

const a = { name: 'nilva-backup-20261215-080000.bak', created_at: '2026-12-15T08:00:00Z', size_bytes: 1 };
const b = { name: 'nilva-backup-20261216-090000.bak', created_at: '2026-12-16T09:00:00Z', size_bytes: 2 };

describe('backup state', () => {
  it.each<[string, BackupState, Parameters<typeof backupReducer>[1], Partial<BackupState>]>([
    ['a new list keeps a confirmation whose backup is still there', { ...initialBackupState(), confirming: a.name }, { type: 'listed', backups: [b, a] }, { confirming: a.name, loaded: true }],
    ['a new list drops a confirmation whose backup is gone', { ...initialBackupState(), confirming: a.name }, { type: 'listed', backups: [b] }, { confirming: '', backups: [b] }],
    ['cancel closes the confirmation', { ...initialBackupState(), confirming: b.name }, { type: 'cancel' }, { confirming: '' }],
    ['reset forgets the list', { backups: [a], loaded: true, confirming: a.name }, { type: 'reset' }, initialBackupState()],
  ])('%s', (_, state, action, want) => {
    expect(backupReducer(state, action)).toMatchObject(want);
  });
});

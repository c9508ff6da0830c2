import { describe, expect, it } from 'vitest';
import { endBusy, IDLE_BUSY, startBusy } from './busy';

describe('busy label', () => {
  it('shows the operation as loading and clears it when that operation ends', () => {
    const label = startBusy('sync', 'در حال همگام سازی دادههای محلی...');
    expect(label).toEqual({ scope: 'sync', type: 'loading', label: 'در حال همگام سازی دادههای محلی...' });
    expect(endBusy(label, 'sync')).toEqual(IDLE_BUSY);
  });

  it('keeps a newer operation label when an older operation ends late', () => {
    const older = startBusy('manual-form', 'در حال ثبت سند...');
    const newer = startBusy('delete-record', 'در حال حذف رکورد محلی...');
    expect(older.scope).not.toBe(newer.scope);
    expect(endBusy(newer, 'manual-form')).toBe(newer);
    expect(endBusy(IDLE_BUSY, 'sync')).toEqual(IDLE_BUSY);
  });
});

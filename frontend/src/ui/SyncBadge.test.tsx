// @vitest-environment jsdom
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { syncStates } from '../lib/syncState';
import { DataTable } from './DataTable';
import { syncStateColumn } from './SyncBadge';

describe('sync state column', () => {
  afterEach(() => cleanup());

  it('shows each row its badge, and none for a record never queued', () => {
    const states = syncStates({ sync_states: [['p1', 'pending'], ['p2', 'synced'], ['p3', 'rejected', 'موبایل نامعتبر است']] });
    const rows = ['p1', 'p2', 'p3', 'p4'];
    render(
      <DataTable
        label="طرف حسابها"
        columns={[{ key: 'uuid', header: 'شناسه', cell: (uuid: string) => uuid }, syncStateColumn<string>((uuid) => states.record(uuid))]}
        rows={rows}
        rowKey={(uuid) => uuid}
        empty=""
      />,
    );
    const cellOf = (uuid: string) => within(screen.getByText(uuid).closest('tr') as HTMLElement);
    expect(cellOf('p1').getByText('در انتظار ارسال')).toBeTruthy();
    expect(cellOf('p2').getByText('ارسال شد')).toBeTruthy();
    const refused = cellOf('p3').getByLabelText('رد شد: موبایل نامعتبر است');
    expect(refused.getAttribute('title')).toBe('موبایل نامعتبر است');
    expect(refused.tabIndex).toBe(0);
    expect(screen.getByText('p4').closest('tr')?.querySelector('.row-sync')).toBeNull();
  });
});

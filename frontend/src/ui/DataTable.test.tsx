// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DataTable, type Column } from './DataTable';

const columns: Column<number>[] = [
  { key: 'n', header: 'شماره', cell: (n) => `ردیف ${n}` },
  { key: 'v', header: 'مبلغ', cell: (n) => n * 10, numeric: true },
];
const rows = (count: number) => Array.from({ length: count }, (_, i) => i + 1);

describe('DataTable', () => {
  afterEach(() => cleanup());

  it('shows the empty text without rows', () => {
    render(<DataTable label="فهرست" columns={columns} rows={[]} rowKey={String} empty="چیزی نیست." />);
    expect(screen.getByText('چیزی نیست.')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
  });

  it('draws every row of a short list', () => {
    render(<DataTable label="فهرست" columns={columns} rows={rows(30)} rowKey={String} empty="" />);
    const table = screen.getByRole('table', { name: 'فهرست' });
    expect(table.querySelectorAll('tbody tr')).toHaveLength(30);
    expect(screen.getByRole('cell', { name: 'ردیف 30' })).toBeTruthy();
  });

  it('draws only the rows in view of a long list and tells the full count', () => {
    render(<DataTable label="فهرست" columns={columns} rows={rows(10_000)} rowKey={String} empty="" height={400} />);
    const table = screen.getByRole('table', { name: 'فهرست' });
    expect(table.getAttribute('aria-rowcount')).toBe('10001');
    expect(table.querySelectorAll('tbody tr:not([aria-hidden])').length).toBeLessThan(100);
  });
});

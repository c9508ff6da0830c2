// @vitest-environment jsdom
// The backup screen inside the whole page, over a fake local API: only an
// administrator reaches it; it lists backups with their Jalali time and size,
// makes one now, and restores only after a confirmation, then reloads the
// page's data and says how many changes wait to sync.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { SharedDesktopApp } from '../../app/SharedDesktopApp';
import { fakeLocalApi, type FakeRoute as Route } from '../../testing/fakeApi';
import { formatDate } from '../../lib/dates';
import type { BackupSummary } from '../../lib/types';

const older: BackupSummary = { name: 'nilva-backup-20261215-080000.bak', created_at: '2026-12-15T08:00:00Z', size_bytes: 512 };
const newer: BackupSummary = { name: 'nilva-backup-20261216-090000.bak', created_at: '2026-12-16T09:00:00Z', size_bytes: 1536 };
const made: BackupSummary = { name: 'nilva-backup-20261216-215100.bak', created_at: '2026-12-16T21:51:00Z', size_bytes: 2048 };

function fakeRuntime(user: Record<string, unknown>, extra: Record<string, Route> = {}) {
  let listed: BackupSummary[] = [newer, older];
  const routes: Record<string, Route> = {
    '/runtime/snapshot': () => ({ status: 200, body: {} }),
    '/status/panel': () => ({ status: 200, body: {} }),
    '/accounting/dashboard': () => ({ status: 200, body: { local_data: {} } }),
    '/catalog/refresh': () => ({ status: 200, body: {} }),
    '/catalog/sync': () => ({ status: 200, body: {} }),
    '/local-auth/login': () => ({ status: 200, body: user }),
    '/backup/list': () => ({ status: 200, body: { backups: listed } }),
    '/backup/create': () => {
      listed = [made, ...listed];
      return { status: 200, body: { backup: made } };
    },
    ...extra,
  };
  return fakeLocalApi(routes);
}

const admin = { id: 1, username: 'sara', display_name: 'سارا', is_admin: true };

async function signIn() {
  fireEvent.change(screen.getByLabelText('نام کاربری'), { target: { value: 'sara' } });
  fireEvent.change(screen.getByLabelText('رمز عبور'), { target: { value: 'pw' } });
  fireEvent.click(screen.getByRole('button', { name: 'ورود' }));
  await screen.findByRole('button', { name: 'خروج' });
}

async function openBackupScreen() {
  fireEvent.click(screen.getByRole('button', { name: /اطلاعات پایه/ }));
  fireEvent.click(screen.getByRole('button', { name: /^بکاپ/ }));
  return screen.findByRole('region', { name: 'پشتیبان گیری' });
}

const rowTexts = () =>
  within(screen.getByRole('table', { name: 'پشتیبانها' }))
    .getAllByRole('row')
    .slice(1)
    .map((row) => row.textContent ?? '');

describe('backup screen', { timeout: 20_000 }, () => {
  afterEach(() => cleanup());

  it('lists the backups newest first with Jalali time and size, and makes one now', async () => {
    const runtime = fakeRuntime(admin);
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    await openBackupScreen();
    await waitFor(() => expect(rowTexts()).toHaveLength(2));
    const [first, second] = rowTexts();
    expect(first).toContain(formatDate(newer.created_at));
    expect(first).toContain('۱٫۵ کیلوبایت');
    expect(second).toContain(formatDate(older.created_at));
    expect(second).toContain('۵۱۲ بایت');
    expect(formatDate(newer.created_at)).toMatch(/^۱۴۰۵\/۰۹\/۲۵ /);

    fireEvent.click(screen.getByRole('button', { name: 'پشتیبان‌گیری اکنون' }));
    await screen.findByText(`پشتیبان ${formatDate(made.created_at)} ساخته شد.`);
    await waitFor(() => expect(rowTexts()).toHaveLength(3));
    expect(rowTexts()[0]).toContain('۲ کیلوبایت');
    expect(runtime.count('/backup/restore')).toBe(0);
  });

  it('restores only after the confirmation, then reloads the data and names the waiting changes', async () => {
    const runtime = fakeRuntime(admin, {
      '/backup/restore': () => ({ status: 200, body: { restored: older, safety_backup: made, pending_queue_count: 3 } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    await openBackupScreen();
    await waitFor(() => expect(rowTexts()).toHaveLength(2));

    fireEvent.click(screen.getByRole('button', { name: `بازگردانی ${formatDate(older.created_at)}` }));
    const dialog = screen.getByRole('alertdialog', { name: 'تأیید بازگردانی' });
    expect(dialog.textContent).toContain('پیش از آن، از دادههای فعلی یک پشتیبان گرفته میشود');
    expect(dialog.textContent).toContain(formatDate(older.created_at));
    fireEvent.click(within(dialog).getByRole('button', { name: 'انصراف' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(runtime.count('/backup/restore')).toBe(0);

    fireEvent.click(screen.getByRole('button', { name: `بازگردانی ${formatDate(older.created_at)}` }));
    const dashboardsBefore = runtime.count('/accounting/dashboard');
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'بازگردانی شود' }));
    const notice = await screen.findByText(/۳ تغییر در انتظار همگام سازی است/);
    expect(notice.textContent).toContain(`دادهها از پشتیبان ${formatDate(older.created_at)} بازگردانی شد`);
    expect(runtime.calls.filter((c) => c.path === '/backup/restore').map((c) => c.body)).toEqual([{ name: older.name }]);
    await waitFor(() => expect(runtime.count('/accounting/dashboard')).toBeGreaterThan(dashboardsBefore));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('shows a refused restore as a Persian error and no success notice', async () => {
    const runtime = fakeRuntime(admin, {
      '/backup/restore': () => ({ status: 400, body: { error: 'backup file is damaged' } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    await openBackupScreen();
    await waitFor(() => expect(rowTexts()).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: `بازگردانی ${formatDate(newer.created_at)}` }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'بازگردانی شود' }));
    expect((await screen.findByRole('alert')).textContent).toContain('فایل پشتیبان آسیب دیده یا ناقص است');
    expect(screen.queryByText(/بازگردانی شد/)).toBeNull();
  });

  it('is not in the menu of a user who is not an administrator, whatever the permissions', async () => {
    const runtime = fakeRuntime({ ...admin, is_admin: false, permissions: { backup: true, parties: true, products: true } });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await signIn();
    fireEvent.click(screen.getByRole('button', { name: /اطلاعات پایه/ }));
    expect(screen.getByRole('button', { name: /^طرف حسابها/ })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^بکاپ/ })).toBeNull();
    expect(runtime.count('/backup/list')).toBe(0);
  });
});

// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeLocalApi, type FakeRoute } from '../testing/fakeApi';
import { SharedDesktopApp } from './SharedDesktopApp';

// The workspace is loaded on first use; loading it once here keeps the
// module's first transform out of the time a test waits for the workspace.
beforeAll(async () => {
  await import('./WorkspaceView');
});

type Route = FakeRoute;

/** A bridge over a fake local API that answers by path. */
const fakeRuntime = (routes: Record<string, Route>) => fakeLocalApi(routes, () => new Date('2025-06-01T10:00:00Z'));

const statusRoutes: Record<string, Route> = {
  '/runtime/snapshot': () => ({ status: 200, body: { Startup: { TenantCode: 't1' } } }),
  '/status/panel': () => ({ status: 200, body: { queue: { pending_count: 0 } } }),
  '/accounting/dashboard': () => ({ status: 200, body: { health_score: 93 } }),
  '/catalog/refresh': () => ({ status: 200, body: { parties: 0, items: 0 } }),
  '/catalog/sync': () => ({ status: 200, body: { parties: 0, items: 0, pushed: 0 } }),
};

const STATUS_PATHS = ['/accounting/dashboard', '/runtime/snapshot', '/status/panel'];

function fillLogin(username: string, password: string) {
  fireEvent.change(screen.getByLabelText('نام کاربری'), { target: { value: username } });
  fireEvent.change(screen.getByLabelText('رمز عبور'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: 'ورود' }));
}

describe('SharedDesktopApp', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
  });
  afterEach(() => cleanup());

  it('starts on the login view, applies the dark theme on first run, reloads and refreshes the catalog once', async () => {
    const runtime = fakeRuntime(statusRoutes);
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    expect(screen.getByText('ابتدا با نام کاربری و رمز حسابدار وارد شو.')).toBeTruthy();
    expect((screen.getByLabelText('رمز عبور') as HTMLInputElement).type).toBe('password');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('qov_desktop_theme')).toBe('dark');
    await waitFor(() => expect(runtime.calls.filter((c) => c.path === '/catalog/sync')).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 50));
    const paths = runtime.calls.map((c) => c.path);
    // The first reload, the catalog refresh with its reload, the catalog sync and its reload.
    expect(paths.slice(0, 3).sort()).toEqual(STATUS_PATHS);
    expect(paths.filter((p) => p === '/catalog/refresh')).toHaveLength(1);
    expect(paths.filter((p) => p === '/accounting/dashboard')).toHaveLength(3);
    expect(paths).toHaveLength(11);
  });

  it('keeps a stored light theme and switches it from the side menu', async () => {
    localStorage.setItem('qov_desktop_theme', 'light');
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/local-auth/login': () => ({ status: 200, body: { id: 2, username: 'sara', display_name: '' } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    fillLogin('sara', 'pw');
    fireEvent.click(await screen.findByRole('button', { name: 'حالت شب' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('qov_desktop_theme')).toBe('dark');
    expect(screen.getByRole('button', { name: 'حالت روشن' })).toBeTruthy();
  });

  it('logs in with the typed fields, shows the user, and logs out again', async () => {
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/local-auth/login': () => ({
        status: 200,
        body: { id: 1, username: 'admin', display_name: 'مدیر آفلاین', is_admin: true, permissions: { Sales: true } },
      }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    fillLogin('admin', 'secret-1');

    expect(await screen.findByText('مدیر آفلاین')).toBeTruthy();
    expect(runtime.calls.find((c) => c.path === '/local-auth/login')?.body).toEqual({ username: 'admin', password: 'secret-1' });
    expect(screen.getByRole('heading', { name: 'ثبت فروش دستی' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'خروج' }));
    expect((screen.getByLabelText('نام کاربری') as HTMLInputElement).value).toBe('admin');
    expect((screen.getByLabelText('رمز عبور') as HTMLInputElement).value).toBe('');
  });

  it('names a user without display name by user name', async () => {
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/local-auth/login': () => ({ status: 200, body: { id: 3, username: 'reza', display_name: '' } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    fillLogin('reza', 'pw');
    expect(await screen.findByText('reza')).toBeTruthy();
  });

  it('stays on the login view and shows the runtime error of a failed login', async () => {
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/local-auth/login': () => ({ status: 400, body: { error: 'نام کاربری یا رمز عبور درست نیست.' } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    fillLogin('admin', 'wrong');
    expect((await screen.findByRole('alert')).textContent).toBe('نام کاربری یا رمز عبور درست نیست.');
    expect(screen.getByLabelText('رمز عبور')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'خروج' })).toBeNull();
  });

  it('maps a failed reload to the dashboard-scope message', async () => {
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/status/panel': () => ({ status: 500, body: { error: 'dial tcp 10.0.0.1:443: connection refused' } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    expect((await screen.findByRole('alert')).textContent).toBe(
      'ارتباط با سرور برقرار نشد؛ آدرس API یا روشن بودن سرویس آنلاین را بررسی کن.',
    );
  });

  it('stops its clock and listeners when unmounted', async () => {
    const runtime = fakeRuntime(statusRoutes);
    const removed = vi.spyOn(window, 'removeEventListener');
    const cleared = vi.spyOn(window, 'clearInterval');
    const started = vi.spyOn(window, 'setInterval');
    const view = render(<SharedDesktopApp bridge={runtime.bridge} />);
    await waitFor(() => expect(runtime.calls.length).toBeGreaterThanOrEqual(3));
    const clockIndex = started.mock.calls.findIndex((call) => call[1] === 30_000);
    expect(clockIndex).toBeGreaterThanOrEqual(0);
    const clockHandle = started.mock.results[clockIndex]?.value;
    act(() => view.unmount());
    expect(removed.mock.calls.map((c) => c[0]).sort()).toEqual(['beforeunload', 'keydown', 'mousedown', 'offline', 'online']);
    expect(cleared).toHaveBeenCalledWith(clockHandle);
    removed.mockRestore();
    cleared.mockRestore();
    started.mockRestore();
  });

  it('signing out with queued changes asks first; staying keeps the user signed in, leaving signs out', async () => {
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/status/panel': () => ({
        status: 200,
        body: { queue: { pending_count: 2, entities: [{ entity_type: 'sell', count: 2 }, { entity_type: 'parties', count: 1 }] } },
      }),
      '/local-auth/login': () => ({ status: 200, body: { id: 1, username: 'admin', display_name: 'مدیر', is_admin: true } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await waitFor(() => expect(runtime.calls.some((c) => c.path === '/status/panel')).toBe(true));
    fillLogin('admin', 'pw');
    fireEvent.click(await screen.findByRole('button', { name: 'خروج' }));
    const question = await screen.findByRole('alertdialog');
    expect(question.textContent).toContain('۳ تغییر هنوز به سرور نرسیده است. خروج؟');
    expect(document.activeElement).toBe(within(question).getByRole('button', { name: 'ماندن' }));

    fireEvent.click(within(question).getByRole('button', { name: 'ماندن' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByText('مدیر')).toBeTruthy();
    expect(screen.queryByLabelText('رمز عبور')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'خروج' }));
    fireEvent.keyDown(await screen.findByRole('alertdialog'), { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.queryByLabelText('رمز عبور')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'خروج' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'خروج' }));
    expect(await screen.findByLabelText('رمز عبور')).toBeTruthy();
  });

  it('signs out without asking when nothing waits, and the page asks before unload only while changes wait', async () => {
    let entities = [{ entity_type: 'items', count: 0 }];
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/status/panel': () => ({ status: 200, body: { queue: { entities } } }),
      '/sync/tick': () => ({ status: 200, body: { Status: 'offline', Message: 'no network' } }),
      '/local-auth/login': () => ({ status: 200, body: { id: 1, username: 'admin', is_admin: true } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    await waitFor(() => expect(runtime.calls.some((c) => c.path === '/status/panel')).toBe(true));
    fillLogin('admin', 'pw');
    await screen.findByRole('button', { name: 'خروج' });
    const unload = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(unload()).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'خروج' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(await screen.findByLabelText('رمز عبور')).toBeTruthy();

    entities = [{ entity_type: 'items', count: 4 }];
    fillLogin('admin', 'pw');
    await screen.findByRole('button', { name: 'خروج' });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /اجرای سینک/ }));
    });
    await waitFor(() => expect(unload()).toBe(true));
  });

  it('collapses the menu and remembers it, and flips the automatic sync switch', async () => {
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/local-auth/login': () => ({ status: 200, body: { id: 1, username: 'admin', is_admin: true } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    fillLogin('admin', 'pw');
    fireEvent.click(await screen.findByRole('button', { name: 'جمع کردن فهرست' }));
    expect(localStorage.getItem('nilva-menu-collapsed')).toBe('1');
    fireEvent.click(screen.getByTitle('باز کردن فهرست'));
    expect(localStorage.getItem('nilva-menu-collapsed')).toBe('0');
    expect(screen.queryByTitle('باز کردن فهرست')).toBeNull();

    const toggle = screen.getByRole('button', { name: /سینک خودکار/ });
    expect(toggle.textContent).toContain('ON');
    fireEvent.click(toggle);
    expect(toggle.textContent).toContain('OFF');
    expect(toggle.textContent).toContain('در حال حاضر خاموش است');
  });

  it('starts with the menu collapsed when it was left so', async () => {
    localStorage.setItem('nilva-menu-collapsed', '1');
    const runtime = fakeRuntime({
      ...statusRoutes,
      '/local-auth/login': () => ({ status: 200, body: { id: 1, username: 'admin', is_admin: true } }),
    });
    render(<SharedDesktopApp bridge={runtime.bridge} />);
    fillLogin('admin', 'pw');
    expect(await screen.findByTitle('باز کردن فهرست')).toBeTruthy();
  });
});

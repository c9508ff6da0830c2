// The workspace in Chromium against the real program and the development
// sync server: the menu per user and the access rule, marking the clicked
// menu child, manual and automatic sync, and the dashboard of seeded data.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { startDevSync } from './devsync.mjs';
import { startProgram } from './program.mjs';
import { pageApi, openAllGroups as openGroups } from './page.mjs';

const ADMIN_PASSWORD = 'e2e-Admin-pass-7';
const WAIT = { timeout: 15_000 };

let devsync;
let program;
let browser;
let page;

const api = (method, path, body) => pageApi(page, path, body, method);
const openAllGroups = () => openGroups(page);

before(async () => {
  devsync = await startDevSync();
  browser = await openBrowser();
  program = await startProgram({ adminPassword: ADMIN_PASSWORD, env: { QOV_API_BASE_URL: devsync.baseUrl } });
  page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await devsync?.stop();
});


const save = (entity_type, entity_uuid, payload) => api('POST', '/offline/save', { entity_type, entity_uuid, version: 1, payload });
const menu = () => page.getByRole('navigation', { name: 'بخشها' });
const exitButton = () => page.getByRole('button', { name: 'خروج', exact: true });

async function signIn(username, password) {
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill(username);
  await page.getByLabel('رمز عبور').fill(password);
  await page.getByRole('button', { name: 'ورود' }).click();
  await exitButton().waitFor({ state: 'visible', ...WAIT });
}

// With changes still waiting for the sync server the page asks before
// signing out; these tests leave.
async function signOut() {
  await exitButton().click();
  const question = page.getByRole('alertdialog');
  const signInButton = page.getByRole('button', { name: 'ورود' });
  await question.or(signInButton).first().waitFor(WAIT);
  if (await question.isVisible()) await question.getByRole('button', { name: 'خروج', exact: true }).click();
  await signInButton.waitFor(WAIT);
}


test('a user with only the parties screen sees the online items and that one local screen, and lands on the first open section', async () => {
  await api('POST', '/local-auth/users/save', {
    username: 'parties-clerk',
    display_name: 'کارمند طرف حساب',
    password: 'clerk-pass-1',
    is_admin: false,
    permissions: { parties: true },
  });
  await signIn('parties-clerk', 'clerk-pass-1');
  // "مدیریت" is the first section in menu order that this user may open.
  await page.getByRole('heading', { level: 1, name: 'مدیریت' }).waitFor(WAIT);
  await page.getByTitle('online-accounting-section-inline').or(page.getByText('نشانی حسابداری آنلاین تنظیم نشده است.')).first().waitFor(WAIT);

  await openAllGroups();
  const leafItems = menu().locator('button:not([aria-expanded])');
  const titles = await leafItems.evaluateAll((buttons) =>
    buttons.map((b) => ({ title: b.querySelector('.side-entry-title, .side-child-title')?.textContent, badge: b.querySelector('.mode-badge')?.textContent })),
  );
  const local = titles.filter((t) => t.badge === 'آفلاین').map((t) => t.title);
  assert.deepEqual(local, ['طرف حسابها']);
  assert.equal(titles.filter((t) => t.badge === 'آنلاین').length, 60, 'every online item shows');
  for (const hidden of ['داشبورد', 'ثبت فروش دستی', 'ثبت خرید دستی', 'دریافت', 'پرداخت', 'کالاهای حسابداری', 'بکاپ']) {
    assert.equal(await menu().getByRole('button', { name: hidden, exact: true }).count(), 0, `${hidden} is hidden`);
  }
  const main = menu().getByRole('region', { name: 'اصلی' });
  assert.equal(await main.getByRole('button', { name: /مدیریت/ }).count(), 1);
  assert.equal(await main.getByRole('button', { name: /دستیار حسابداری/ }).count(), 1);

  await menu().getByRole('button', { name: /طرف حسابها/ }).click();
  await page.getByRole('region', { name: 'طرف حسابها' }).waitFor(WAIT);
  await signOut();
});

test('a section the user may not open shows the denial text and leaves the screen as it was', async () => {
  await api('POST', '/local-auth/users/save', {
    username: 'viewer',
    password: 'viewer-pass-1',
    is_admin: false,
    permissions: { dashboard: true },
  });
  await signIn('viewer', 'viewer-pass-1');
  await page.getByRole('heading', { level: 1, name: 'داشبورد' }).waitFor(WAIT);
  await page.getByRole('group', { name: 'کارهای پرکاربرد' }).getByRole('button', { name: /فروش/ }).first().click();
  await page.getByRole('alert').filter({ hasText: 'دسترسی ثبت فروش دستی برای این کاربر آفلاین فعال نشده است.' }).waitFor(WAIT);
  await page.getByRole('heading', { level: 1, name: 'داشبورد' }).waitFor(WAIT);
  await signOut();
});

test('clicking "ثبت خرید دستی" then "ثبت فروش دستی" marks only the clicked child', async () => {
  await signIn('admin', ADMIN_PASSWORD);
  const buy = menu().getByRole('button', { name: /ثبت خرید دستی/ });
  const sell = menu().getByRole('button', { name: /ثبت فروش دستی/ });
  await buy.click();
  await page.getByRole('region', { name: 'فاکتور خرید' }).waitFor(WAIT);
  assert.equal(await buy.getAttribute('aria-current'), 'page');
  assert.equal(await sell.getAttribute('aria-current'), null);
  await sell.click();
  await page.getByRole('region', { name: 'فاکتور فروش' }).waitFor(WAIT);
  assert.equal(await sell.getAttribute('aria-current'), 'page');
  assert.equal(await buy.getAttribute('aria-current'), null);
  assert.equal(await menu().locator('[aria-current="page"]').count(), 1, 'one marked child; its entry is marked by style only');
  await page.getByRole('heading', { level: 1, name: 'ثبت فروش دستی' }).waitFor(WAIT);
});

test('the dashboard of seeded data shows its tiles and its chart', async () => {
  const now = new Date().toISOString();
  await save('parties', 'party-e2e-1', { name: 'شرکت آزمون', type: 'customer' });
  for (const [uuid, number, total] of [
    ['sell-e2e-1', 'SAL-E2E-1', '1200000'],
    ['sell-e2e-2', 'SAL-E2E-2', '300000'],
    ['buy-e2e-1', 'BUY-E2E-1', '500000'],
  ]) {
    await save(uuid.startsWith('buy') ? 'buy' : 'sell', uuid, { number, pid: 'party-e2e-1', total, created_at: now });
  }
  await save('pay', 'pay-e2e-1', { code: 'REC-E2E-1', oid: 'party-e2e-1', price: '1000', method: 'cash' });
  await save('pay', 'pay-e2e-2', { code: 'PAY-E2E-1', oid: 'party-e2e-1', price: '400', method: 'cash' });

  await menu().getByRole('button', { name: /^داشبورد\s*آفلاین$/ }).click();
  const dashboard = page.getByRole('region', { name: 'داشبورد عملیاتی' });
  await dashboard.waitFor(WAIT);
  // The screen shows what the last reload brought; the run-sync test reloads later, so reload now.
  await page.getByRole('button', { name: 'اجرای سینک' }).click();
  const cash = page.getByRole('region', { name: 'مانده نقد و بانک' });
  await cash.getByText('۶۰۰', { exact: true }).first().waitFor(WAIT);

  const tiles = page.getByRole('list', { name: 'شاخصها' }).getByRole('listitem');
  assert.equal(await tiles.count(), 8);
  assert.match(await tiles.nth(1).innerText(), /۲\s*دریافت\/پرداخت/);
  const health = page.getByRole('region', { name: 'سلامت عملیاتی' });
  await health.getByText('۳ فاکتور').waitFor(WAIT);
  await health.getByText('۲ حواله').waitFor(WAIT);

  const bars = page.getByRole('list', { name: 'فعالیت روزانه' }).getByRole('listitem');
  assert.equal(await bars.count(), 14);
  assert.match(await bars.nth(13).getAttribute('aria-label'), /: ۲ حواله، ۳ فاکتور$/);
  const heights = await bars.locator('.activity-bar').evaluateAll((els) => els.map((el) => el.style.height));
  assert.deepEqual(heights, [...Array(13).fill('8%'), '100%']);

  const table = page.getByRole('table', { name: 'دریافت و پرداخت باز' });
  await table.getByRole('cell', { name: 'REC-E2E-1' }).waitFor(WAIT);
  await table.getByRole('cell', { name: 'PAY-E2E-1' }).waitFor(WAIT);
});

test('the run-sync button syncs with the server, shows the result message and empties the queue', async () => {
  await save('parties', 'party-e2e-2', { name: 'مشتری همگام', type: 'customer' });
  const before = await api('GET', '/status/panel');
  assert.ok(before.queue.pending_count > 0, 'changes wait in the queue');
  await page.getByRole('button', { name: 'اجرای سینک' }).click();
  const notice = page.getByRole('status').filter({ hasNotText: 'همگام سازی داده' }).first();
  await notice.waitFor(WAIT);
  const snapshot = await api('GET', '/runtime/snapshot');
  const message = snapshot.Diagnostics?.LastResult?.Message ?? snapshot.diagnostics?.last_result?.message;
  assert.ok(message, 'the runtime keeps the last result');
  assert.equal((await notice.innerText()).trim(), message);
  const afterPanel = await api('GET', '/status/panel');
  assert.equal(afterPanel.queue.pending_count, 0);
  assert.match(devsync.output(), /push/i, 'the server saw the push');
});

test('the minute timer syncs pending changes online and skips the sync offline', async () => {
  await signOut();
  const context = browser.context;
  const timed = await context.newPage();
  await timed.clock.install();
  const ticks = [];
  timed.on('request', (request) => {
    if (request.url().endsWith('/api/sync/tick')) ticks.push(request.url());
  });
  await timed.goto(program.url);
  page = timed;
  await signIn('admin', ADMIN_PASSWORD);
  await save('parties', 'party-e2e-3', { name: 'مشتری زمان', type: 'customer' });
  // A fresh page's reload brings the pending count the timer looks at.
  await timed.reload();
  await signIn('admin', ADMIN_PASSWORD);
  await timed.clock.fastForward(2_000);
  await timed.clock.fastForward(60_000);
  await timed.waitForTimeout(1_500);
  assert.equal(ticks.length, 1, 'online, one tick of the timer starts one sync');

  await save('parties', 'party-e2e-4', { name: 'مشتری آفلاین', type: 'customer' });
  await context.setOffline(true);
  await timed.waitForFunction(() => navigator.onLine === false);
  await timed.clock.fastForward(60_000);
  await timed.waitForTimeout(1_500);
  await context.setOffline(false);
  assert.equal(ticks.length, 1, 'offline, the timer starts no sync');
  await timed.close();
});

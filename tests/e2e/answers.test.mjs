// Big answers in Chromium against the real program: with thousands of
// parties and items in the "sql" store the dashboard is parsed by the page's
// worker; the lists must show every record, sorted and searchable as usual,
// and a save's answer must serve the reload after it (a 304).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { startProgram } from './program.mjs';

const ADMIN_PASSWORD = 'e2e-Admin-pass-7';
const WAIT = { timeout: 20_000 };
const COUNT = 3000;

let program;
let browser;
let page;

const menu = () => page.getByRole('navigation', { name: 'بخشها' });
const screen = (section) => page.locator(`section[data-screen="${section}"]`);
const firstRow = (section) => screen(section).locator('table tbody tr:not([aria-hidden])').first();

async function fromMenu(name, section) {
  for (;;) {
    const closed = menu().locator('button[aria-expanded="false"]');
    if ((await closed.count()) === 0) break;
    await closed.first().click();
  }
  await menu().getByRole('button', { name: new RegExp(`^${name}\\s*آفلاین$`) }).click();
  await screen(section).waitFor(WAIT);
}

async function search(section, text) {
  await screen(section).locator('input[type="search"]').fill(text);
}

before(async () => {
  browser = await openBrowser();
  program = await startProgram({ adminPassword: ADMIN_PASSWORD, env: { QOV_REPOSITORY_MODE: 'sql' } });
  page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);
  // Item titles are written in reverse of their sorted order, so a list in
  // answer order would show the wrong item first.
  const records = [];
  for (let i = 0; i < COUNT; i += 1) {
    const n = String(COUNT - i).padStart(5, '0');
    records.push({ entity_type: 'parties', entity_uuid: `party-big-${i}`, operation: 'upsert', version: 1, payload: { name: `مشتری انبوه ${i}` } });
    records.push({ entity_type: 'items', entity_uuid: `item-big-${i}`, operation: 'upsert', version: 1, payload: { name: `کالای انبوه ${n}`, code: `BIG-${i}`, price: '1000' } });
  }
  const size = await page.evaluate(async (body) => {
    // A batch holds at most 1000 records.
    for (let start = 0; start < body.length; start += 1000) {
      const records = body.slice(start, start + 1000);
      const saved = await fetch('/api/offline/save-batch', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ records }) });
      if (!saved.ok) throw new Error(`seed: ${saved.status} ${await saved.text()}`);
    }
    return (await (await fetch('/api/accounting/dashboard')).arrayBuffer()).byteLength;
  }, records);
  assert.ok(size > 512 * 1024, `the dashboard is big enough for the worker (${size} bytes)`);
  await page.reload();
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).waitFor(WAIT);
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('a big dashboard is parsed in a worker and every record reaches the lists, sorted', async () => {
  assert.equal(page.workers().length, 1, 'one parsing worker runs');
  await fromMenu('کالاهای حسابداری', 'products');
  await firstRow('products').waitFor(WAIT);
  assert.match(await firstRow('products').innerText(), /کالای انبوه 00001/);
  await search('products', 'BIG-2999');
  await screen('products').getByText('کالای انبوه 00001').first().waitFor(WAIT);
  await search('products', '');

  await fromMenu('طرف حسابها', 'parties');
  await search('parties', 'party-big-2999');
  await screen('parties').getByText('مشتری انبوه 2999').waitFor(WAIT);
  assert.equal(await screen('parties').locator('table tbody tr:not([aria-hidden])').count(), 1);
  await search('parties', '');
});

test("a save's answer serves the reload after it, and the new party is listed first", async () => {
  await fromMenu('طرف حسابها', 'parties');
  const dashboardStatuses = [];
  const onResponse = (response) => {
    if (response.url().endsWith('/api/accounting/dashboard')) dashboardStatuses.push(response.status());
  };
  page.on('response', onResponse);
  await screen('parties').getByRole('button', { name: 'طرف حساب جدید' }).click();
  const form = screen('parties').locator('form[aria-label="طرف حساب جدید"]');
  await form.locator('input').first().fill('مشتری تازه پس از انبوه');
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/offline/save-batch'));
  await form.getByRole('button', { name: 'ثبت' }).click();
  await saved;
  await firstRow('parties').filter({ hasText: 'مشتری تازه پس از انبوه' }).waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null, null, WAIT);
  await page.waitForTimeout(300);
  page.off('response', onResponse);
  assert.deepEqual(dashboardStatuses, [304], 'the reload after the save is told nothing changed');
});

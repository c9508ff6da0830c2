// Backups in Chromium against the real program: an administrator makes one
// from the backup screen, changes the books, restores it after the
// confirmation, and the program answers with the restored books at once.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { startProgram } from './program.mjs';
import { pageApi } from './page.mjs';

const ADMIN_PASSWORD = 'e2e-Admin-pass-7';
const WAIT = { timeout: 15_000 };

let program;
let browser;
let page;

const api = (method, path, body) => pageApi(page, path, body, method);

before(async () => {
  browser = await openBrowser();
  program = await startProgram({ adminPassword: ADMIN_PASSWORD });
  page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);
});

after(async () => {
  await browser?.close();
  await program?.stop();
});


const saveParty = (uuid, name) => api('POST', '/offline/save', { entity_type: 'parties', entity_uuid: uuid, version: 1, payload: { name } });
const partyUuids = async () => (await api('GET', '/accounting/dashboard')).local_data.recent_parties.map((p) => p.uuid);

test('an administrator makes a backup and restores it from the backup screen', async () => {
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).waitFor({ state: 'visible', ...WAIT });

  await saveParty('p-kept', 'مشتری ماندگار');
  const menu = page.getByRole('navigation', { name: 'بخشها' });
  await menu.getByRole('button', { name: /اطلاعات پایه/ }).click();
  await menu.getByRole('button', { name: /^بکاپ/ }).click();
  const screen = page.getByRole('region', { name: 'پشتیبان گیری' });
  await screen.waitFor(WAIT);

  await screen.getByRole('button', { name: 'پشتیبان‌گیری اکنون' }).click();
  await page.getByText(/ساخته شد\./).waitFor(WAIT);
  const listed = await api('GET', '/backup/list');
  const made = listed.backups[0];
  assert.ok(made.size_bytes > 0, JSON.stringify(listed));

  await saveParty('p-dropped', 'مشتری رفتنی');
  assert.deepEqual((await partyUuids()).sort(), ['p-dropped', 'p-kept']);

  await screen.getByRole('button', { name: /^بازگردانی / }).first().click();
  const dialog = page.getByRole('alertdialog', { name: 'تأیید بازگردانی' });
  assert.match(await dialog.textContent(), /پیش از آن، از دادههای فعلی یک پشتیبان گرفته میشود/);
  await dialog.getByRole('button', { name: 'بازگردانی شود' }).click();
  await page.getByText(/۱ تغییر در انتظار همگام سازی است/).waitFor(WAIT);

  assert.deepEqual(await partyUuids(), ['p-kept']);
  const after = await api('GET', '/backup/list');
  assert.notEqual(after.backups[0].name, made.name, 'the safety backup is the newest');
});

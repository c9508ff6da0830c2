// Exporting a list and printing an invoice in Chromium against the real
// program: the parties list saved as a CSV download and read back, and the
// print sheet of a saved invoice under print media, kept as a screenshot.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { startProgram } from './program.mjs';
import { pageApi, upsert, openAllGroups as openGroups } from './page.mjs';

const ADMIN_PASSWORD = 'e2e-Admin-pass-7';
const WAIT = { timeout: 10_000 };
// Screenshots go to the test's output folder, and also to QOV_SHOTS_DIR when set.
const OUTPUT_DIR = process.env.QOV_E2E_OUTPUT ?? path.join(tmpdir(), 'qov-e2e-output');

let program;
let browser;
let page;

const api = (path, body) => pageApi(page, path, body);
const openAllGroups = () => openGroups(page);


const menu = () => page.getByRole('navigation', { name: 'بخشها' });


async function fromMenu(name, section) {
  await menu().getByRole('button', { name: new RegExp(`^${name}\\s*آفلاین$`) }).click();
  await page.locator(`section[data-screen="${section}"]`).waitFor(WAIT);
}

/** RFC 4180 records of a CSV text: quoted fields may hold commas, quotes and line breaks. */
function csvRecords(text) {
  const records = [];
  let record = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (ch === '"') quoted = false;
      else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') {
      record.push(field);
      field = '';
    } else if (ch === '\r' && text[i + 1] === '\n') {
      record.push(field);
      records.push(record);
      record = [];
      field = '';
      i += 1;
    } else field += ch;
  }
  assert.equal(field + record.join(''), '', 'the file ends with a line break');
  return records;
}

before(async () => {
  browser = await openBrowser();
  program = await startProgram({ adminPassword: ADMIN_PASSWORD });
  page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);
  const metadata = JSON.stringify({ document_type: 'sale', jalali_date: '1405/06/23', invoice_discount_type: 'amount', tax_enabled: 1, tax_rate: '10', sides: [] });
  await api('/offline/save-batch', {
    records: [
      upsert('parties', 'party-e2e-1', { name: 'فروشگاه رضایی', type: 'customer', user_id: 0, is_active: 1, mobile: '09121234567' }),
      upsert('parties', 'party-e2e-2', { name: 'پخش البرز، شعبه "مرکزی", کرج', type: 'supplier', user_id: 0, is_active: 1 }),
      upsert('parties', 'party-e2e-3', { name: '=HYPERLINK("http://x")', type: 'other', user_id: 0, is_active: 1 }),
      upsert('items', 'item-e2e-1', { name: 'گوشی A12', price: '500000', code: 'A12' }),
      upsert('items', 'item-e2e-2', { name: 'قاب محافظ', price: '1000000', code: 'CASE' }),
      upsert('sell', 'sell-e2e-1', { pid: 'party-e2e-1', number: 'SAL-E2E-1', description: '', des: '100000', tax: '180000', total: '1980000', tprice: '1980000', r_id: metadata }),
      upsert('sell_rel', 'line-e2e-1', { s_id: 'sell-e2e-1', p_id: 'item-e2e-1', description: 'گوشی A12', transfer: '2', u_id: 'عدد', forward: '500000', m_status: 'pending' }),
      upsert('sell_rel', 'line-e2e-2', { s_id: 'sell-e2e-1', p_id: 'item-e2e-2', description: 'قاب محافظ\u001f10\u001fpercent\u001fرنگ مشکی', transfer: '1', u_id: 'جعبه', forward: '1000000', m_status: 'pending' }),
    ],
  });
  await page.reload();
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).waitFor(WAIT);
  await openAllGroups();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('the parties list downloads as a CSV file with a byte order mark, Persian text and one row per listed party', async () => {
  await fromMenu('طرف حسابها', 'parties');
  const table = page.getByRole('table', { name: 'فهرست طرف حسابها' });
  await table.getByRole('cell', { name: 'فروشگاه رضایی', exact: true }).waitFor(WAIT);
  const listed = await table.locator('tbody tr').count();

  const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.getByRole('button', { name: 'خروجی CSV' }).click()]);
  assert.match(download.suggestedFilename(), /^parties-\d{4}-\d{2}-\d{2}\.csv$/);
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 byte order mark');

  const records = csvRecords(bytes.toString('utf8').slice(1));
  assert.deepEqual(records[0], ['#', 'نوع مخاطب', 'موبایل', 'مانده']);
  assert.equal(records.length - 1, listed, 'one row per listed party');
  const byName = new Map(records.slice(1).map((r) => [r[1], r]));
  // The sale of 1,980,000 to this party is its balance, written as a plain decimal.
  assert.deepEqual(byName.get('فروشگاه رضایی')?.slice(2), ['09121234567', '1980000']);
  assert.ok(byName.has('پخش البرز، شعبه "مرکزی", کرج'), 'commas and quotes survive the round trip');
  assert.ok(byName.has('\'=HYPERLINK("http://x")'), 'a formula-like name is kept as text');
});

test('the item, money and invoice lists export their shown columns, the invoice one line per row', async () => {
  const lists = [
    { menu: 'کالاهای حسابداری', section: 'products', file: /^items-/, headers: ['#', 'کالا', 'کد', 'قیمت', 'موجودی'], rows: 2 },
    { menu: 'فهرست دریافت و پرداخت', section: 'treasury', file: /^treasury-/, headers: ['#', 'شماره', 'تاریخ', 'تاریخ میلادی', 'طرف حساب', 'نوع', 'روش', 'حساب خزانه', 'بانک', 'شماره چک', 'سررسید', 'مبلغ', 'وضعیت', 'یادداشت'], rows: 0 },
  ];
  for (const list of lists) {
    await fromMenu(list.menu, list.section);
    const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.getByRole('button', { name: 'خروجی CSV' }).click()]);
    assert.match(download.suggestedFilename(), list.file);
    const records = csvRecords(readFileSync(await download.path(), 'utf8').slice(1));
    assert.deepEqual(records[0], list.headers, list.menu);
    assert.equal(records.length - 1, list.rows, list.menu);
  }

  await fromMenu('ثبت فروش دستی', 'sales');
  await page.getByRole('tab', { name: 'فهرست فاکتورها' }).click();
  const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.getByRole('button', { name: 'خروجی CSV' }).click()]);
  const records = csvRecords(readFileSync(await download.path(), 'utf8').slice(1));
  const rows = records.slice(1).filter((r) => r[1] === 'SAL-E2E-1');
  assert.deepEqual(rows.map((r) => [r[5], r[6], r[7], r[8], r[10], r[11]]).sort(), [
    ['فروشگاه رضایی', '1980000', 'قاب محافظ', '1', '1000000', '1000000'],
    ['فروشگاه رضایی', '1980000', 'گوشی A12', '2', '500000', '1000000'],
  ]);
});

test('a saved invoice prints on its own sheet: business, party, Jalali date, lines and totals in Persian digits', async () => {
  await fromMenu('ثبت فروش دستی', 'sales');
  await page.getByRole('tab', { name: 'فهرست فاکتورها' }).click();
  await page.getByRole('button', { name: 'چاپ SAL-E2E-1' }).click();

  const sheet = page.getByRole('article', { name: 'فاکتور فروش SAL-E2E-1' });
  await sheet.waitFor(WAIT);
  await sheet.getByRole('heading', { name: 'حسابداری نیلوا' }).waitFor(WAIT);
  for (const text of ['فروشگاه رضایی', '۱۴۰۵/۰۶/۲۳', 'گوشی A12', 'قاب محافظ', 'رنگ مشکی', '۱٬۹۸۰٬۰۰۰', '۱۸۰٬۰۰۰', '۹۰۰٬۰۰۰']) {
    assert.ok(await sheet.getByText(text, { exact: true }).count() > 0, `the sheet shows ${text}`);
  }

  await page.emulateMedia({ media: 'print' });
  try {
    // On paper only the sheet is left: the shell and the preview's buttons are hidden.
    assert.equal(await menu().isVisible(), false, 'the side menu is hidden in print');
    assert.equal(await page.getByRole('button', { name: 'چاپ', exact: true }).isVisible(), false);
    assert.equal(await sheet.isVisible(), true);
    mkdirSync(OUTPUT_DIR, { recursive: true });
    const shot = path.join(OUTPUT_DIR, 'print-invoice.png');
    await page.screenshot({ path: shot, fullPage: true });
    if (process.env.QOV_SHOTS_DIR) {
      mkdirSync(process.env.QOV_SHOTS_DIR, { recursive: true });
      copyFileSync(shot, path.join(process.env.QOV_SHOTS_DIR, 'print-invoice.png'));
    }
    console.log(`print sheet screenshot: ${shot}`);
  } finally {
    await page.emulateMedia({ media: 'screen' });
  }
  await page.getByRole('button', { name: 'بستن', exact: true }).click();
  await sheet.waitFor({ state: 'detached', ...WAIT });

  // An invoice opened for editing prints its saved version from the toolbar.
  await page.getByRole('button', { name: 'ویرایش SAL-E2E-1' }).click();
  await page.getByRole('heading', { name: 'ویرایش فاکتور فروش' }).waitFor(WAIT);
  await page.getByRole('toolbar', { name: 'ابزار فاکتور' }).getByRole('button', { name: 'چاپ', exact: true }).click();
  await sheet.waitFor(WAIT);
  await page.getByRole('button', { name: 'بستن', exact: true }).click();
  await sheet.waitFor({ state: 'detached', ...WAIT });
});

// The receipts and payments, parties and items screens in Chromium against
// the real program: cheques, splits, automatic codes, the list tabs and
// search, a new record started from the menu while another is edited, the
// party user id and the details an edit must keep, and the items' tabs.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { startProgram } from './program.mjs';
import { pageApi, upsert, openAllGroups as openGroups } from './page.mjs';

const ADMIN_PASSWORD = 'e2e-Admin-pass-7';
const WAIT = { timeout: 10_000 };

let program;
let browser;
let page;

const api = (path, body) => pageApi(page, path, body);
const openAllGroups = () => openGroups(page);


const localData = async () => (await api('/accounting/dashboard')).local_data ?? {};
const gateway = (record) => {
  try {
    return JSON.parse(record.details?.gateway_ref ?? '');
  } catch {
    return {};
  }
};
const payRecords = async () => ((await localData()).recent_documents ?? []).filter((r) => r.entity_type === 'pay');
const parties = async () => (await localData()).recent_parties ?? [];

/** Polls the stored data until `find` gives something. */
async function stored(find, what) {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const found = await find();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`not stored: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
}
const payWithNote = (note) => stored(async () => (await payRecords()).find((r) => gateway(r).note === note), `pay note ${note}`);

const menu = () => page.getByRole('navigation', { name: 'بخشها' });
const screen = (section) => page.locator(`section[data-screen="${section}"]`);
const textbox = (name) => page.getByRole('textbox', { name, exact: true });


async function fromMenu(name, section) {
  // An offline entry reads its title followed by its "آفلاین" badge.
  await menu().getByRole('button', { name: new RegExp(`^${name}\\s*آفلاین$`) }).click();
  await screen(section).waitFor(WAIT);
}

async function chooseParty(text) {
  await page.getByRole('combobox', { name: 'طرف حساب' }).fill(text);
  await page.getByRole('listbox', { name: 'طرف حسابها' }).getByRole('option').first().waitFor(WAIT);
  await page.keyboard.press('Enter');
}

async function signIn() {
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).waitFor(WAIT);
}

before(async () => {
  browser = await openBrowser();
  program = await startProgram({ adminPassword: ADMIN_PASSWORD });
  page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  // No store lists an item's `is_active`; the answer is given one, as a shop catalog would carry it.
  // A change answers with the dashboard the reload after it is told is unchanged, so those get it too.
  await page.route(/\/api\/(accounting\/dashboard|offline\/(save|save-batch|delete))$/, async (route) => {
    const response = await route.fetch();
    if (response.status() !== 200) return route.fulfill({ response });
    const body = await response.json();
    for (const item of body.local_data?.recent_items ?? []) {
      if (item.uuid === 'item-e2e-off') item.details = { ...item.details, is_active: '0' };
    }
    return route.fulfill({ response, json: body });
  });
  await page.goto(program.url);
  await api('/offline/save-batch', {
    records: [
      upsert('parties', 'party-e2e-1', { name: 'مشتری خزانه', type: 'customer', user_id: 0, is_active: 1, mobile: '09120000011' }),
      upsert('parties', 'user-77', {
        name: 'شرکت وارداتی',
        type: 'customer',
        user_id: '77',
        is_active: 1,
        mobile: '09350000077',
        phone: '02155550077',
        national_id: '0012345678',
      }),
      upsert('items', 'item-e2e-on', { name: 'کابل فعال', price: '1000', code: 'ON-1' }),
      upsert('items', 'item-e2e-off', { name: 'کابل قدیمی', price: '2000', code: 'OFF-1' }),
      upsert('pay', 'pay-e2e-m1', { code: 'REC-M1', oid: 'party-e2e-1', price: '100', method: 'cheque', gateway_ref: JSON.stringify({ type: 'receipt', cheque_bank: 'ملت', cheque_no: '1001' }) }),
      upsert('pay', 'pay-e2e-m2', { code: 'PAY-M2', oid: 'party-e2e-1', price: '200', method: 'cheque', gateway_ref: JSON.stringify({ type: 'payment', cheque_bank: 'سپه', cheque_no: '1002' }) }),
      upsert('pay', 'pay-e2e-m3', { code: 'REC-M3', oid: 'party-e2e-1', price: '300', method: 'cash', gateway_ref: JSON.stringify({ type: 'receipt', note: 'واریز ملت' }) }),
    ],
  });
  await page.reload();
  await signIn();
  await openAllGroups();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('a cheque receipt with the register box unticked stores register_cheque 0', async () => {
  await fromMenu('دریافت', 'treasury');
  await chooseParty('خزانه');
  await page.getByRole('combobox', { name: 'روش', exact: true }).selectOption('cheque');
  await textbox('مبلغ').fill('۱٬۵۰۰٬۰۰۰');
  await textbox('شماره چک').fill('556677');
  await page.getByRole('combobox', { name: 'بانک', exact: true }).selectOption('ملت');
  await page.getByRole('checkbox', { name: 'ثبت در گردش چک' }).uncheck();
  await textbox('یادداشت').fill('E2E-CHEQUE');
  await page.getByRole('button', { name: 'ثبت', exact: true }).click();

  const record = await payWithNote('E2E-CHEQUE');
  const g = gateway(record);
  assert.equal(g.register_cheque, 0);
  assert.equal(g.cheque_no, '556677');
  assert.equal(g.cheque_bank, 'ملت');
  assert.equal(record.details.method, 'cheque');
  assert.equal(record.details.price, '1500000', 'Persian digits and separators are stored as a plain decimal');
  assert.match(record.details.code, /^REC-\d{12}/);
});

test('two splits, then deleting the first, saves one; a payment right after a receipt gets a PAY code', async () => {
  await fromMenu('دریافت', 'treasury');
  await chooseParty('خزانه');
  await textbox('مبلغ').fill('333');
  await page.getByRole('button', { name: 'افزودن آیتم' }).click();
  await textbox('مبلغ آیتم 1').fill('111');
  await textbox('مبلغ آیتم 2').fill('۲۲۲');
  await page.getByRole('button', { name: 'حذف آیتم 1' }).click();
  assert.equal(await textbox('مبلغ آیتم 2').count(), 0);
  await textbox('یادداشت').fill('E2E-SPLITS');
  await page.keyboard.press('Alt+S');
  const receipt = await payWithNote('E2E-SPLITS');
  assert.deepEqual(gateway(receipt).splits.map((s) => s.amount), ['222']);
  assert.match(receipt.details.code, /^REC-/);

  await fromMenu('پرداخت', 'treasury');
  await screen('treasury').getByRole('heading', { name: 'پرداخت' }).waitFor(WAIT);
  await chooseParty('خزانه');
  await textbox('مبلغ').fill('50');
  await textbox('یادداشت').fill('E2E-PAYMENT');
  await textbox('یادداشت').press('Enter');
  const payment = await payWithNote('E2E-PAYMENT');
  assert.match(payment.details.code, /^PAY-\d{12}/);
  assert.equal(gateway(payment).type, 'payment');
});

test('the cheque tab searched for "ملت" lists only matching rows, and Enter there saves nothing', async () => {
  await fromMenu('فهرست دریافت و پرداخت', 'treasury');
  const before = (await payRecords()).length;
  await page.getByRole('tab', { name: /^چک \(/ }).click();
  const search = page.getByRole('searchbox', { name: 'جستجو' });
  await search.fill('ملت');
  await search.press('Enter');
  const table = page.getByRole('table', { name: 'فهرست دریافت و پرداخت' });
  await table.waitFor(WAIT);
  const rows = table.locator('tbody tr');
  const texts = await rows.allInnerTexts();
  assert.ok(texts.length >= 2, `cheque rows with ملت: ${texts.join(' | ')}`);
  for (const text of texts) assert.match(text, /ملت/);
  assert.ok(texts.some((t) => t.includes('REC-M1')));
  assert.ok(!texts.some((t) => t.includes('PAY-M2')), 'the سپه cheque is filtered out');
  assert.ok(!texts.some((t) => t.includes('REC-M3')), 'a cash row with ملت in its note is not on the cheque tab');
  await page.waitForTimeout(500);
  assert.equal((await payRecords()).length, before, 'Enter in the search box stored nothing');
  assert.equal(await page.getByText('طرف حساب سند خزانه را انتخاب کن.').count(), 0);
});

test('starting a receipt from the menu while editing another leaves the edited one unchanged', async () => {
  await fromMenu('فهرست دریافت و پرداخت', 'treasury');
  await page.getByRole('tab', { name: /^همه \(/ }).click();
  await page.getByRole('searchbox', { name: 'جستجو' }).fill('');
  await page.getByRole('button', { name: 'ویرایش REC-M3' }).click();
  await textbox('مبلغ').fill('999');
  await fromMenu('دریافت', 'treasury');
  assert.equal(await textbox('مبلغ').inputValue(), '', 'the menu started a new record, not a copy of the edited one');
  await textbox('مبلغ').fill('123');
  await textbox('یادداشت').fill('E2E-FROM-MENU');
  await chooseParty('خزانه');
  await page.getByRole('button', { name: 'ثبت', exact: true }).click();
  const fresh = await payWithNote('E2E-FROM-MENU');
  assert.notEqual(fresh.uuid, 'pay-e2e-m3');
  assert.match(fresh.details.code, /^REC-\d{12}/);
  const original = (await payRecords()).find((r) => r.uuid === 'pay-e2e-m3');
  assert.equal(original.details.price, '300');
  assert.equal(original.details.code, 'REC-M3');
  assert.equal(gateway(original).note, 'واریز ملت');
});

test('a party user id typed with separators is stored as a number; editing an imported party keeps its mobile', async () => {
  await fromMenu('طرف حسابها', 'parties');
  await page.getByRole('button', { name: 'طرف حساب جدید' }).click();
  for (const [name, typed] of [
    ['E2E ID Latin', '1,200'],
    ['E2E ID Persian', '۱٬۲۰۰'],
  ]) {
    await textbox('نام').fill(name);
    await textbox('شناسه کاربر').fill(typed);
    await page.getByRole('button', { name: 'ثبت', exact: true }).click();
    const party = await stored(async () => (await parties()).find((p) => p.title === name), name);
    assert.equal(party.details.user_id, '1200', `${typed} is stored as 1200`);
  }

  const search = page.getByRole('searchbox', { name: 'جستجو' });
  await search.fill('0935');
  await search.press('Enter');
  await page.getByRole('button', { name: 'ویرایش شرکت وارداتی' }).click();
  await textbox('نام').fill('شرکت وارداتی نو');
  await page.getByRole('button', { name: 'ذخیره', exact: true }).click();
  const edited = await stored(async () => (await parties()).find((p) => p.uuid === 'user-77' && p.title === 'شرکت وارداتی نو'), 'edited party');
  assert.equal(edited.details.mobile, '09350000077');
  assert.equal(edited.details.phone, '02155550077');
  assert.equal(edited.details.national_id, '0012345678');
  assert.equal(edited.details.user_id, '77');
});

test('the inactive items tab counts items whose is_active is "0"', async () => {
  await fromMenu('کالاهای حسابداری', 'products');
  await page.getByRole('tab', { name: 'غیرفعال (۱)' }).waitFor(WAIT);
  await page.getByRole('tab', { name: 'فعال (۱)', exact: true }).waitFor(WAIT);
  await page.getByRole('tab', { name: 'غیرفعال (۱)' }).click();
  const rows = await page.getByRole('table', { name: 'فهرست کالاها' }).locator('tbody tr').allInnerTexts();
  assert.equal(rows.length, 1);
  assert.match(rows[0], /کابل قدیمی/);
});

test('a party saved while the sync server is out of reach shows as waiting in the parties list', async () => {
  await fromMenu('طرف حسابها', 'parties');
  const search = page.getByRole('searchbox', { name: 'جستجو' });
  await search.fill('مشتری خزانه');
  const row = page.getByRole('table', { name: 'فهرست طرف حسابها' }).locator('tbody tr', { hasText: 'مشتری خزانه' });
  await row.first().waitFor(WAIT);
  assert.match(await row.first().innerText(), /در انتظار ارسال/);
  const states = (await api('/accounting/dashboard')).sync_states ?? [];
  assert.deepEqual(
    states.find((entry) => entry[0] === 'party-e2e-1'),
    ['party-e2e-1', 'pending'],
    'the dashboard carries the party\'s latest queue state',
  );
  await search.fill('');
});

// The records saved in before() still wait for the dead sync server.
test('leaving the headless page while changes still wait asks through the browser first', async () => {
  const other = await browser.context.newPage();
  try {
    await other.goto(program.url);
    await other.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
    await other.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
    await other.getByRole('button', { name: 'ورود' }).click();
    await other.getByRole('button', { name: 'خروج', exact: true }).first().waitFor(WAIT);

    const asked = new Promise((resolve) => other.once('dialog', (dialog) => resolve(dialog)));
    await other.close({ runBeforeUnload: true });
    const dialog = await Promise.race([
      asked,
      new Promise((_, reject) => setTimeout(() => reject(new Error('the page left without asking')), 10_000)),
    ]);
    assert.equal(dialog.type(), 'beforeunload');
    await dialog.accept();
  } finally {
    if (!other.isClosed()) await other.close();
  }
});

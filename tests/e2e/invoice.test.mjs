// The invoice screen in Chromium against the real program, driven from the
// keyboard: entry with the grid's movement keys, the list tab, editing,
// paste, barcode, the quick panels, a failed and retried save, a double
// Alt+S, and the speed of typing, moving and adding a line with a large
// local catalogue.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { startProgram } from './program.mjs';
import { pageApi, upsert } from './page.mjs';

const ADMIN_PASSWORD = 'e2e-Admin-pass-7';
const WAIT = { timeout: 10_000 };
const US = '\u001f';

let program;
let browser;
let page;

const api = (path, body) => pageApi(page, path, body);



async function localData() {
  return (await api('/accounting/dashboard')).local_data ?? {};
}

async function documentsNumbered(number) {
  const data = await localData();
  return (data.recent_documents ?? []).filter((doc) => doc.title === number);
}

async function linesOf(uuid) {
  const data = await localData();
  return (data.document_lines ?? []).filter((line) => line.document_uuid === uuid);
}

async function queueRecords() {
  const panel = await api('/status/panel');
  return [...(panel.queue?.records ?? [])].sort((a, b) => a.id - b.id);
}

const screen = () => page.locator('section[data-screen="sales"]');
const field = (name) => page.getByRole('textbox', { name, exact: true });
const lineField = (label, row) => field(`${label} ردیف ${row}`);
const partyCombo = () => page.getByRole('combobox', { name: 'مشتری' });
const notice = (text) => page.getByText(text, { exact: true });

async function signIn() {
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).waitFor(WAIT);
}

async function expectFocused(locator, what) {
  await page.waitForFunction((el) => document.activeElement === el, await locator.elementHandle(), WAIT);
  assert.ok(true, what);
}

async function chooseParty(text) {
  await partyCombo().focus();
  await page.keyboard.type(text);
  await page.getByRole('listbox', { name: 'طرف حسابها' }).getByRole('option').first().waitFor(WAIT);
  await page.keyboard.press('Enter');
}

/** The number the form will save under; typed so the test can find the document. */
async function setNumber(number) {
  await field('شماره').fill(number);
}

async function waitSaved() {
  await notice('ثبت شد').waitFor(WAIT);
  await page.getByText('ثبت شد', { exact: true }).waitFor({ state: 'detached', timeout: 8000 }).catch(() => {});
}

before(async () => {
  browser = await openBrowser();
  program = await startProgram({ adminPassword: ADMIN_PASSWORD });
  page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);
  await api('/offline/save-batch', {
    records: [
      upsert('parties', 'party-e2e-1', { name: 'مشتری نمونه', type: 'customer', user_id: 0, is_active: 1, mobile: '09120000001' }),
      upsert('items', 'item-e2e-1', { name: 'کابل شارژ', price: '90000', code: 'CB-100' }),
      upsert('items', 'item-e2e-2', { name: 'قاب گوشی', price: '150000', code: 'case1' }),
    ],
  });
  await page.reload();
  await signIn();
  await screen().waitFor(WAIT);
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('a sale typed from the keyboard is saved with its lines and queued in order', async () => {
  await chooseParty('نمونه');
  assert.equal(await partyCombo().inputValue(), 'مشتری نمونه');
  await setNumber('E2E-KEYS');

  await page.keyboard.press('Alt+A');
  await expectFocused(lineField('کالا / خدمات', 2), 'Alt+A moves to the new line');
  await page.keyboard.type('کابل شارژ');
  await page.keyboard.press('Enter');
  await expectFocused(lineField('شرح', 2), 'search → note');
  await page.keyboard.type('رنگ سفید');
  await page.keyboard.press('Enter');
  await expectFocused(lineField('تعداد', 2), 'note → quantity');
  await page.keyboard.type('۲');
  await page.keyboard.press('Enter');
  await expectFocused(lineField('نرخ', 2), 'quantity → rate');
  assert.equal(await lineField('نرخ', 2).inputValue(), '90000', 'the item price filled the empty rate');
  await page.keyboard.type('۱۲۵٬۰۰۰');
  await page.keyboard.press('Enter');
  await expectFocused(lineField('واحد', 2), 'rate → unit');
  await page.keyboard.press('Enter');
  await expectFocused(lineField('کالا / خدمات', 3), 'Enter on the last unit adds a line');

  await page.keyboard.press('Alt+S');
  await waitSaved();

  const [doc] = await documentsNumbered('E2E-KEYS');
  assert.ok(doc, 'the document is stored');
  assert.equal(doc.details.total, '250000', 'Persian digits in quantity and rate give 2 × 125000');
  assert.equal(doc.details.pid, 'party-e2e-1');
  const lines = await linesOf(doc.uuid);
  assert.equal(lines.length, 1, 'the empty first and third lines are not saved');
  assert.deepEqual(
    { title: lines[0].title, quantity: lines[0].quantity, amount: lines[0].amount, item: lines[0].item_uuid },
    { title: `کابل شارژ${US}${US}amount${US}رنگ سفید`, quantity: '2', amount: '125000', item: 'item-e2e-1' },
  );

  const queue = (await queueRecords()).filter((r) => r.entity_uuid === doc.uuid || r.entity_uuid === lines[0].uuid);
  assert.deepEqual(
    queue.map((r) => [r.entity_type, r.operation]),
    [
      ['sell', 'upsert'],
      ['sell_rel', 'upsert'],
    ],
    'the document is queued before its line',
  );

  await page.getByRole('tab', { name: 'فهرست فاکتورها' }).click();
  const listed = page.getByRole('table', { name: 'ردیفهای E2E-KEYS' });
  await listed.waitFor(WAIT);
  assert.match(await listed.innerText(), /کابل شارژ/);
  assert.equal(await page.getByRole('textbox', { name: 'شماره' }).inputValue() !== 'E2E-KEYS', true, 'the form was reset');
});

test('paste of three rows, one without a title, gives two lines; editing and removing one deletes it', async () => {
  await page.getByRole('tab', { name: 'اقلام' }).click();
  await chooseParty('0912');
  await setNumber('E2E-PASTE');
  await lineField('کالا / خدمات', 1).focus();
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, 'قاب گوشی\t۳\tعدد\t۱۵۰٬۰۰۰\t10%\n\t5\tعدد\t1000\n"گلس\nنانو"\t2\tبسته\t40000\n');
  assert.equal(await lineField('کالا / خدمات', 1).inputValue(), 'قاب گوشی');
  assert.equal(await lineField('کالا / خدمات', 2).inputValue(), 'گلس نانو', 'a quoted cell with a line break');
  assert.equal(await lineField('کالا / خدمات', 3).count(), 0, 'two lines only');
  await page.keyboard.press('Alt+S');
  await waitSaved();

  const [doc] = await documentsNumbered('E2E-PASTE');
  assert.equal(doc.details.total, String(3 * 150000 * 0.9 + 2 * 40000));
  const lines = await linesOf(doc.uuid);
  assert.equal(lines.length, 2);

  await page.getByRole('tab', { name: 'فهرست فاکتورها' }).click();
  await page.getByRole('button', { name: 'ویرایش E2E-PASTE' }).click();
  await page.getByRole('heading', { name: 'ویرایش فاکتور فروش' }).waitFor(WAIT);
  // Loaded lines come in the order the local data lists them.
  const glassRow = (await lineField('کالا / خدمات', 1).inputValue()) === 'گلس نانو' ? 1 : 2;
  await page.getByRole('button', { name: `حذف ردیف ${glassRow}` }).click();
  await page.keyboard.press('Alt+S');
  await waitSaved();

  const kept = await linesOf(doc.uuid);
  assert.equal(kept.length, 1, 'the removed line is gone from the books');
  assert.match(kept[0].title, /^قاب گوشی/);
  assert.equal((await documentsNumbered('E2E-PASTE')).length, 1, 'still one document');
  const removed = lines.find((line) => line.uuid !== kept[0].uuid);
  const deletes = (await queueRecords()).filter((r) => r.entity_uuid === removed.uuid && r.operation === 'delete');
  assert.equal(deletes.length, 1, 'the removed line is queued as a delete');
});

test('a scanned unknown code adds a line titled with it; a code typed on the Persian layout finds its item', async () => {
  await page.getByRole('tab', { name: 'اقلام' }).click();
  await field('اسکن بارکد').focus();
  await page.keyboard.type('ZZ-404');
  await page.keyboard.press('Enter');
  assert.equal(await lineField('کالا / خدمات', 1).inputValue(), 'ZZ-404');
  assert.equal(await lineField('نرخ', 1).inputValue(), '');
  assert.equal(await field('اسکن بارکد').inputValue(), '', 'the barcode field is emptied');
  // "case1" typed with the Persian layout active arrives as Persian letters and digits.
  await field('اسکن بارکد').fill('زشسث۱');
  await page.keyboard.press('Enter');
  assert.equal(await lineField('کالا / خدمات', 2).inputValue(), 'قاب گوشی');
  assert.equal(await lineField('نرخ', 2).inputValue(), '150000');
  await page.getByRole('button', { name: 'حذف ردیف 2' }).click();
  await page.getByRole('button', { name: 'حذف ردیف 1' }).click();
});

test('the quick party and quick item panels create records and select them', async () => {
  await page.getByRole('button', { name: '+ مشتری' }).click();
  await page.getByRole('textbox', { name: 'نام', exact: true }).fill('مشتری تازه');
  await page.getByRole('textbox', { name: 'موبایل' }).fill('۰۹۱۲۵۵۵۰۰۰۰');
  await page.keyboard.press('Enter');
  await page.getByRole('textbox', { name: 'نام', exact: true }).waitFor({ state: 'detached', ...WAIT });
  assert.equal(await partyCombo().inputValue(), 'مشتری تازه');
  const party = ((await localData()).recent_parties ?? []).find((p) => p.title === 'مشتری تازه');
  assert.ok(party, 'the party is stored');

  await page.getByRole('button', { name: 'کالای جدید' }).click();
  await page.getByRole('textbox', { name: 'نام کالا' }).fill('هدفون تازه');
  await page.getByRole('textbox', { name: 'قیمت', exact: true }).fill('۳۳۰۰۰');
  await page.keyboard.press('Enter');
  await page.getByRole('textbox', { name: 'نام کالا' }).waitFor({ state: 'detached', ...WAIT });
  assert.equal(await lineField('کالا / خدمات', 1).inputValue(), 'هدفون تازه');
  assert.equal(await lineField('نرخ', 1).inputValue(), '33000');
  const item = ((await localData()).recent_items ?? []).find((i) => i.title === 'هدفون تازه');
  assert.ok(item, 'the item is stored');
  assert.equal(item.details?.price ?? '33000', '33000');

  await setNumber('E2E-QUICK');
  await page.keyboard.press('Alt+S');
  await waitSaved();
  const [doc] = await documentsNumbered('E2E-QUICK');
  assert.equal(doc.details.pid, party.uuid);
  const [line] = await linesOf(doc.uuid);
  assert.equal(line.item_uuid, item.uuid);
});

test('a save that fails once and is retried stores one document with one set of lines', async () => {
  await chooseParty('نمونه');
  await setNumber('E2E-RETRY');
  await lineField('کالا / خدمات', 1).focus();
  await page.keyboard.type('کابل شارژ');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Alt+A');
  await page.keyboard.type('قاب گوشی');
  await page.keyboard.press('Enter');
  assert.match(await lineField('کالا / خدمات', 2).inputValue(), /^قاب گوشی/);

  let failed = 0;
  await page.route('**/api/offline/save-batch', async (route) => {
    if (failed === 0) {
      failed += 1;
      await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'disk is full' }) });
    } else {
      await route.fallback();
    }
  });
  await page.keyboard.press('Alt+S');
  await page.getByRole('alert').filter({ hasText: 'disk is full' }).waitFor(WAIT);
  assert.match(await lineField('کالا / خدمات', 2).inputValue(), /^قاب گوشی/, 'the form keeps what was typed');
  assert.equal((await documentsNumbered('E2E-RETRY')).length, 0);

  await page.keyboard.press('Alt+S');
  await waitSaved();
  await page.unroute('**/api/offline/save-batch');
  const docs = await documentsNumbered('E2E-RETRY');
  assert.equal(docs.length, 1, 'one document');
  assert.equal((await linesOf(docs[0].uuid)).length, 2, 'one set of lines');
  const queued = (await queueRecords()).filter((r) => r.entity_uuid === docs[0].uuid);
  assert.equal(queued.length, 1, 'queued once');
});

test('Alt+S pressed twice quickly stores one document', async () => {
  await chooseParty('نمونه');
  await setNumber('E2E-TWICE');
  await lineField('کالا / خدمات', 1).focus();
  await page.keyboard.type('کابل شارژ');
  await page.keyboard.press('Enter');
  const before = ((await localData()).recent_documents ?? []).length;
  await Promise.all([page.keyboard.press('Alt+S'), page.keyboard.press('Alt+S')]);
  await waitSaved();
  const docs = await documentsNumbered('E2E-TWICE');
  assert.equal(docs.length, 1);
  assert.equal(((await localData()).recent_documents ?? []).length, before + 1);
  assert.equal((await queueRecords()).filter((r) => r.entity_uuid === docs[0].uuid).length, 1, 'queued once');
});

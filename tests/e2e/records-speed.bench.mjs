// Speed of the parties and items lists with many records, in Chromium against
// the real program, from the page's own performance marks:
//   node tests/e2e/records-speed.bench.mjs [records of each kind] [store mode]
// e.g. 8000 with the default file store, 50000 with "sql". For each list it
// times one keystroke in the search box, from the input event to the list
// redrawn and laid out and to the next frame's callback, and a scroll of the
// virtualised table: the frames drawn while it moves and the longest of them.
import { loadavg } from 'node:os';
import { openBrowser } from './browser.mjs';
import { startDevSync } from './devsync.mjs';
import { startProgram } from './program.mjs';

const ADMIN_PASSWORD = 'bench-Admin-pass-7';
const COUNT = Number(process.argv[2] ?? 8000);
const MODE = process.argv[3] ?? '';
const WAIT = { timeout: 120_000 };

const devsync = await startDevSync({ seed: 2 * COUNT, timeoutMs: 60_000 });
const env = { QOV_API_BASE_URL: devsync.baseUrl };
if (MODE) env.QOV_REPOSITORY_MODE = MODE;
const program = await startProgram({ adminPassword: ADMIN_PASSWORD, env, timeoutMs: 60_000 });
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);

  // The records come from the development sync server's seed (half items,
  // half parties) through one sync run, as a first start with a full books would.
  const seeded = Date.now();
  const tick = await page.evaluate(async () => (await fetch('/api/sync/tick', { method: 'POST', body: '{}' })).text());
  if (!/"status"/i.test(tick)) throw new Error(`sync run: ${tick.slice(0, 200)}`);
  const seedMs = Date.now() - seeded;

  await page.reload();
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج', exact: true }).waitFor(WAIT);
  const sizes = await page.evaluate(async () => {
    const data = (await (await fetch('/api/accounting/dashboard')).json()).local_data ?? {};
    return { parties: data.recent_parties?.length ?? 0, items: data.recent_items?.length ?? 0 };
  });

  const menu = page.getByRole('navigation', { name: 'بخشها' });
  for (;;) {
    const closed = menu.locator('button[aria-expanded="false"]');
    if ((await closed.count()) === 0) break;
    await closed.first().click();
  }

  const measure = async (section, entry, query) => {
    await menu.getByRole('button', { name: new RegExp(`^${entry}\\s*آفلاین$`) }).click();
    await page.locator(`section[data-screen="${section}"] .data-table-wrap.virtual`).waitFor(WAIT);
    return page.evaluate(async ({ section, query }) => {
      const root = document.querySelector(`section[data-screen="${section}"]`);
      const search = root.querySelector('input[type="search"]');
      const channel = new MessageChannel();
      const settle = () => new Promise((resolve) => {
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const firstRow = () => root.querySelector('table tbody tr:not([aria-hidden])')?.textContent ?? '';
      const stats = (list) => {
        const sorted = [...list].sort((a, b) => a - b);
        return { runs: list.length, min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
      };

      const drawn = [];
      const toFrame = [];
      const type = async (text) => {
        const before = firstRow();
        performance.mark('qov-list-type-start');
        setValue.call(search, text);
        search.dispatchEvent(new Event('input', { bubbles: true }));
        // React commits a typed change synchronously; the macrotask makes sure.
        await settle();
        void root.offsetHeight;
        performance.mark('qov-list-type-drawn');
        drawn.push(performance.measure('qov-list-type', 'qov-list-type-start', 'qov-list-type-drawn').duration);
        await frame();
        toFrame.push(performance.now() - performance.getEntriesByName('qov-list-type-start', 'mark').at(-1).startTime);
        return before;
      };
      for (let round = 0; round < 5; round += 1) {
        let text = '';
        for (const ch of query) {
          text += ch;
          await type(text);
        }
        await type('');
      }

      // Scroll the whole virtualised list in steps, one step per frame, and
      // keep each frame's length while it moves.
      const scroller = root.querySelector('.data-table-wrap.virtual');
      const frames = [];
      let last = performance.now();
      const rowsBefore = root.querySelectorAll('table tbody tr').length;
      for (let step = 0; step < 240; step += 1) {
        scroller.scrollTop += 600;
        await frame();
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      const rowsAfter = root.querySelectorAll('table tbody tr').length;
      return { drawn: stats(drawn), toFrame: stats(toFrame), frames: stats(frames), slow: frames.filter((f) => f > 20).length, rowsBefore, rowsAfter };
    }, { section, query });
  };

  const parties = await measure('parties', 'طرف حسابها', 'Party 12');
  const items = await measure('products', 'کالاهای حسابداری', 'Item 12');

  const line = (name, s) => `${name}: min ${s.min.toFixed(2)} ms, median ${s.median.toFixed(2)} ms, max ${s.max.toFixed(2)} ms over ${s.runs}`;
  console.log(
    `lists with ${COUNT} parties and ${COUNT} items, store ${MODE || 'file'} (listed: ${sizes.parties} parties, ${sizes.items} items; ` +
      `seeded in ${seedMs} ms; load average ${loadavg()[0].toFixed(1)})`,
  );
  for (const [name, f] of [['parties', parties], ['items', items]]) {
    console.log(line(`  ${name}: keystroke to list drawn and laid out`, f.drawn));
    console.log(line(`  ${name}: keystroke to the next frame`, f.toFrame));
    console.log(line(`  ${name}: scroll frame length`, f.frames) + ` (${f.slow} frames over 20 ms; ${f.rowsBefore}/${f.rowsAfter} rows in the DOM)`);
  }
} finally {
  await browser.close();
  await program.stop();
  await devsync.stop();
}

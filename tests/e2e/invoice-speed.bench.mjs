// Speed of the invoice screen with a large local catalogue: 8 000 items and
// 1 600 document lines. In Chromium against the real program, it times with
// performance marks, inside the page, one keystroke in the item search, one
// Enter moving to the next field and one Alt+A adding a line, each from the
// event to the committed and laid-out page, and prints the figures. It also
// times saving a ten-line invoice. Run: node tests/e2e/invoice-speed.bench.mjs
import { closeSync, fsyncSync, openSync, readdirSync, readFileSync, renameSync, statSync, writeSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { openBrowser } from './browser.mjs';
import { startProgram } from './program.mjs';

const ADMIN_PASSWORD = 'bench-Admin-pass-7';
const ITEMS = 8000;
const DOCUMENTS = 160;
const LINES_PER_DOCUMENT = 10;
const WAIT = { timeout: 30_000 };

const program = await startProgram({ adminPassword: ADMIN_PASSWORD, timeoutMs: 30_000 });
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);

  const saveBatch = (records) =>
    page.evaluate(async (records) => {
      const response = await fetch('/api/offline/save-batch', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ records }),
      });
      if (!response.ok) throw new Error(`save-batch: ${response.status} ${await response.text()}`);
      return response.status;
    }, records);
  const upsert = (entity_type, entity_uuid, payload) => ({ entity_type, entity_uuid, operation: 'upsert', payload, version: 1 });

  const records = [upsert('parties', 'party-bench', { name: 'مشتری سنجش', type: 'customer', user_id: 0, is_active: 1, mobile: '' })];
  const names = ['کابل', 'قاب', 'گلس', 'شارژر', 'هندزفری', 'پاوربانک', 'اسپیکر', 'مموری'];
  for (let i = 0; i < ITEMS; i += 1) {
    records.push(upsert('items', `item-bench-${i}`, { name: `${names[i % names.length]} مدل ${i}`, price: String(1000 + i), code: `B${i}` }));
  }
  for (let d = 0; d < DOCUMENTS; d += 1) {
    records.push(upsert('sell', `sell-bench-${d}`, { pid: 'party-bench', number: `BENCH-${d}`, total: '1000' }));
    for (let l = 0; l < LINES_PER_DOCUMENT; l += 1) {
      const item = (d * LINES_PER_DOCUMENT + l) % ITEMS;
      records.push(upsert('sell_rel', `sell_rel-bench-${d}-${l}`, { s_id: `sell-bench-${d}`, p_id: `item-bench-${item}`, description: `کالا ${item}`, transfer: '1', u_id: 'عدد', forward: '1000' }));
    }
  }
  for (let i = 0; i < records.length; i += 1000) await saveBatch(records.slice(i, i + 1000));

  await page.reload();
  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN_PASSWORD);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.locator('section[data-screen="sales"]').waitFor(WAIT);

  const figures = await page.evaluate(async () => {
    const channel = new MessageChannel();
    // A macrotask: every microtask (and with it React's synchronous work) has run.
    const settle = () => new Promise((resolve) => {
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
    const byLabel = (label) => document.querySelector(`input[aria-label="${label}"]`);
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const timed = async (name, act, done) => {
      performance.mark(`${name}-start`);
      act();
      for (let i = 0; i < 50 && !done(); i += 1) await settle();
      void document.body.offsetHeight; // style and layout of the change
      performance.mark(`${name}-end`);
      return performance.measure(name, `${name}-start`, `${name}-end`).duration;
    };
    const stats = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      return { runs: list.length, min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
    };

    const typing = [];
    const moving = [];
    const adding = [];
    for (let round = 0; round < 20; round += 1) {
      const rows = document.querySelectorAll('table.lines-grid tbody tr').length;
      const search = byLabel(`کالا / خدمات ردیف ${rows}`);
      search.focus();
      await settle();
      let text = '';
      for (const ch of 'قاب مدل 1') {
        text += ch;
        typing.push(
          await timed(
            'invoice-type',
            () => {
              setValue.call(search, text);
              search.dispatchEvent(new Event('input', { bubbles: true }));
            },
            () => search.value === text && document.querySelector('[data-pick-list="item"]') !== null,
          ),
        );
      }
      const note = byLabel(`شرح ردیف ${rows}`);
      moving.push(
        await timed(
          'invoice-move',
          () => search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true })),
          () => document.activeElement === note,
        ),
      );
      adding.push(
        await timed(
          'invoice-add-line',
          () => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', altKey: true, bubbles: true, cancelable: true })),
          () => document.activeElement === byLabel(`کالا / خدمات ردیف ${rows + 1}`),
        ),
      );
    }
    return { typing: stats(typing), moving: stats(moving), adding: stats(adding) };
  });

  // Saving a ten-line invoice at this size, from Alt+S to the notice.
  await page.getByRole('combobox', { name: 'مشتری' }).focus();
  await page.keyboard.type('سنجش');
  await page.getByRole('listbox', { name: 'طرف حسابها' }).getByRole('option').first().waitFor(WAIT);
  await page.keyboard.press('Enter');
  const saveMs = await page.evaluate(async () => {
    const start = performance.now();
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', altKey: true, bubbles: true, cancelable: true }));
    while (![...document.querySelectorAll('[role="status"]')].some((el) => el.textContent === 'ثبت شد')) {
      await new Promise((resolve) => setTimeout(resolve, 1));
      if (performance.now() - start > 20_000) return -1;
    }
    return performance.now() - start;
  });

  // The answer of one ten-line batch at this size, beside the floor of one
  // write+fsync+rename of a file as large as the state file, in the same folder.
  const batchMs = [];
  for (let run = 0; run < 5; run += 1) {
    const records = [upsert('sell', `sell-bench-save-${run}`, { pid: 'party-bench', number: `SAVE-${run}`, total: '10000' })];
    for (let l = 0; l < 10; l += 1) {
      records.push(upsert('sell_rel', `sell_rel-bench-save-${run}-${l}`, { s_id: `sell-bench-save-${run}`, p_id: `item-bench-${l}`, description: 'کالا', transfer: '1', u_id: 'عدد', forward: '1000' }));
    }
    batchMs.push(
      await page.evaluate(async (records) => {
        const start = performance.now();
        const response = await fetch('/api/offline/save-batch', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ records }) });
        await response.arrayBuffer();
        return performance.now() - start;
      }, records),
    );
  }
  const dashboardMs = [];
  for (let run = 0; run < 5; run += 1) {
    dashboardMs.push(
      await page.evaluate(async () => {
        const start = performance.now();
        await (await fetch('/api/accounting/dashboard')).arrayBuffer();
        return performance.now() - start;
      }),
    );
  }
  const stateFile = readdirSync(program.dataDir, { recursive: true })
    .map((name) => path.join(program.dataDir, String(name)))
    .find((name) => name.endsWith('.skeleton.json'));
  const floorMs = [];
  if (stateFile) {
    const bytes = readFileSync(stateFile);
    for (let run = 0; run < 5; run += 1) {
      const target = path.join(path.dirname(stateFile), 'floor.json');
      const start = performance.now();
      const fd = openSync(`${target}.tmp`, 'w', 0o644);
      writeSync(fd, bytes);
      fsyncSync(fd);
      closeSync(fd);
      renameSync(`${target}.tmp`, target);
      floorMs.push(performance.now() - start);
    }
  }
  const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)] ?? NaN;

  const line = (name, s) =>
    `${name}: min ${s.min.toFixed(2)} ms, median ${s.median.toFixed(2)} ms, max ${s.max.toFixed(2)} ms over ${s.runs} runs`;
  // Wall-clock figures: on a loaded machine they include time spent waiting for a core.
  console.log(`invoice speed with ${ITEMS} items and ${DOCUMENTS * LINES_PER_DOCUMENT} lines (load average ${loadavg()[0].toFixed(1)})`);
  console.log(line('  typing in the item search', figures.typing));
  console.log(line('  Enter to the next field', figures.moving));
  console.log(line('  Alt+A adding a line', figures.adding));
  console.log(`  saving a ten-line invoice (Alt+S to the notice, with the reload): ${saveMs.toFixed(1)} ms`);
  console.log(
    `  ten-line batch answer: median ${median(batchMs).toFixed(1)} ms; write+fsync+rename of the ` +
      `${stateFile ? (statSync(stateFile).size / 1e6).toFixed(1) : '?'} MB state file: median ${median(floorMs).toFixed(1)} ms; ` +
      `the dashboard read alone: median ${median(dashboardMs).toFixed(1)} ms`,
  );
} finally {
  await browser.close();
  await program.stop();
}

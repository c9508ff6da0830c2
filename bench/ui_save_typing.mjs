// A save's reload while the user types, in Chromium against the headless
// program with many records:
//   node bench/ui_save_typing.mjs [records] [store mode] [rounds]
// e.g. 100000 "sql" (50 000 parties and 50 000 items; the development sync
// server's seed is half of each). On the parties screen a new party is saved
// while keys go into a field of the same form, one every 25 ms. Prints, per
// round, the time from the save's submit to the new party drawn in the list,
// the longest main-thread task meanwhile, and the key presses' input-to-paint
// times (Event Timing; a key under 16 ms is not reported by the browser).
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.join(here, '..', 'tests', 'e2e');
createRequire(path.join(e2e, 'package.json')).resolve('playwright-core');
const { openBrowser } = await import(path.join(e2e, 'browser.mjs'));
const { startProgram } = await import(path.join(e2e, 'program.mjs'));
const { startDevSync } = await import(path.join(e2e, 'devsync.mjs'));

const records = Number(process.argv[2] ?? 100000);
const mode = process.argv[3] ?? 'sql';
const rounds = Number(process.argv[4] ?? 3);
const ADMIN = 'bench-Admin-pass-7';
const WAIT = { timeout: 180_000 };

// Traces the page's main thread. A long task's wall time includes the time
// the thread waited for a core on a busy machine; the thread's own CPU time
// does not, so both are reported.
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  await cdp.send('Tracing.start', { categories: 'toplevel,disabled-by-default-devtools.timeline,__metadata', transferMode: 'ReportEvents' });
  return {
    async stop() {
      const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.end');
      await done;
      await cdp.detach();
      const main = new Set(
        events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
      );
      const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && main.has(`${e.pid}:${e.tid}`));
      const cpu = (e) => (e.tdur ?? e.dur) / 1000;
      const longest = tasks.reduce((best, e) => (!best || cpu(e) > cpu(best) ? e : best), null);
      return {
        overCpu: tasks.map(cpu).filter((t) => t > 50),
        longestCpu: longest ? cpu(longest) : 0,
        longestCpuWall: longest ? longest.dur / 1000 : 0,
      };
    },
  };
}

const devsync = await startDevSync({ seed: records, timeoutMs: 120_000 });
const env = { QOV_API_BASE_URL: devsync.baseUrl };
if (mode && mode !== 'file') env.QOV_REPOSITORY_MODE = mode;
const program = await startProgram({ adminPassword: ADMIN, env, timeoutMs: 60_000 });
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(program.url);
  const tick = await page.evaluate(async () => (await fetch('/api/sync/tick', { method: 'POST', body: '{}' })).text());
  if (!/"status"/i.test(tick)) throw new Error(`sync run: ${tick.slice(0, 200)}`);
  await page.reload();

  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج' }).waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null, null, WAIT);
  const size = await page.evaluate(async () => (await (await fetch('/api/accounting/dashboard')).arrayBuffer()).byteLength);

  const menu = page.getByRole('navigation', { name: 'بخشها' });
  for (;;) {
    const closed = menu.locator('button[aria-expanded="false"]');
    if ((await closed.count()) === 0) break;
    await closed.first().click();
  }
  await menu.getByRole('button', { name: /^طرف حسابها\s*آفلاین$/ }).click();
  const screen = page.locator('section[data-screen="parties"]');
  await screen.locator('.data-table-wrap.virtual').waitFor(WAIT);
  await screen.getByRole('button', { name: 'طرف حساب جدید' }).click();
  const form = screen.locator('form[aria-label="طرف حساب جدید"]');
  await page.waitForTimeout(2000);

  console.log(
    `save while typing: ${records} records, store ${mode}, dashboard answer ${(size / 1e6).toFixed(2)} MB, load average ${loadavg()[0].toFixed(1)}`,
  );
  for (let round = 1; round <= rounds; round += 1) {
    const name = `Typing bench ${round} ${Date.now()}`;
    await form.locator('input').first().fill(name);
    const field = form.locator('input[inputmode="numeric"]');
    await field.click();
    await field.fill('');
    await page.evaluate(() => {
      const w = window;
      performance.clearMeasures();
      w.__bench = { tasks: [], keys: [] };
      w.__benchObservers = [
        new PerformanceObserver((list) => w.__bench.tasks.push(...list.getEntries().map((e) => e.duration))),
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) {
            if (e.name === 'keydown' || e.name === 'keypress' || e.name === 'input') {
              w.__bench.keys.push({ name: e.name, duration: e.duration, delay: e.processingStart - e.startTime });
            }
          }
        }),
      ];
      w.__benchObservers[0].observe({ type: 'longtask' });
      w.__benchObservers[1].observe({ type: 'event', durationThreshold: 16 });
    });
    const trace = await startTrace(page);
    const typing = page.keyboard.type('1234567890'.repeat(6), { delay: 25 });
    await page.waitForTimeout(150);
    // The save starts without moving the focus out of the field being typed in.
    const shown = await page.evaluate(
      ({ name }) =>
        new Promise((resolve) => {
          const form = document.querySelector('section[data-screen="parties"] form');
          const body = () => document.querySelector('section[data-screen="parties"] .data-table-wrap.virtual tbody');
          const started = performance.now();
          form.requestSubmit();
          const look = () => {
            if ((body()?.textContent ?? '').includes(name)) resolve(performance.now() - started);
            else if (performance.now() - started > 60_000) resolve(-1);
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
      { name },
    );
    await typing;
    await page.waitForTimeout(1000);
    const traced = await trace.stop();
    const seen = await page.evaluate(() => {
      for (const o of window.__benchObservers) o.disconnect();
      const saves = performance.getEntriesByType('resource').filter((e) => /\/api\/offline\/save/.test(e.name));
      const save = saves.at(-1);
      performance.clearResourceTimings();
      const measured = (name) => performance.getEntriesByName(name, 'measure').at(-1)?.duration ?? -1;
      const parse = measured('qov-answer-worker-parse');
      const intake = measured('qov-answer-intake');
      performance.clearMeasures();
      return { ...window.__bench, parse, intake, answered: save ? save.responseEnd - save.startTime : -1, waited: save ? save.responseStart - save.startTime : -1 };
    });
    const longest = Math.max(0, ...seen.tasks);
    const keys = seen.keys.map((k) => k.duration);
    console.log(
      `  round ${round}: submit to the new party drawn ${shown.toFixed(0)} ms ` +
        `(the save's answer began after ${seen.waited.toFixed(0)} ms and was all in after ${seen.answered.toFixed(0)} ms; ` +
        `worker parse to its first slice ${seen.parse.toFixed(0)} ms, then the page took the records in over ${seen.intake.toFixed(0)} ms); longest main-thread task ${longest.toFixed(0)} ms ` +
        `(long tasks: ${seen.tasks.map((t) => t.toFixed(0)).join(', ') || 'none'}); ` +
        `60 keys, ${keys.length} key events of 16 ms or more, longest input-to-paint ${Math.max(0, ...keys).toFixed(0)} ms`,
    );
    console.log(
      `           main-thread tasks over 50 ms by the thread's own CPU time: ${traced.overCpu.map((t) => t.toFixed(0)).join(', ') || 'none'} ` +
        `(longest ${traced.longestCpu.toFixed(0)} ms CPU; that task took ${traced.longestCpuWall.toFixed(0)} ms of wall time)`,
    );
  }
} finally {
  await browser.close();
  await program.stop();
  await devsync.stop();
}

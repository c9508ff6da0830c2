// Interface figures in Chromium against the headless program with many
// records, from the page's own performance marks:
//   node bench/ui_section_switch.mjs [records] [store mode]
// e.g. 10000 with the default file store, 50000 with "sql". The records come
// from the development sync server's seed through one sync run. Prints the
// launch-to-login-form time, the section switches (menu click to the screen
// drawn), and a reload's cost: its duration and the longest main-thread task
// while it runs (what typing would wait for).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.join(here, '..', 'tests', 'e2e');
const require = createRequire(path.join(e2e, 'package.json'));
require.resolve('playwright-core');
const { openBrowser } = await import(path.join(e2e, 'browser.mjs'));
const { startProgram } = await import(path.join(e2e, 'program.mjs'));
const { startDevSync } = await import(path.join(e2e, 'devsync.mjs'));

const records = Number(process.argv[2] ?? 10000);
const mode = process.argv[3] ?? '';
const ADMIN = 'bench-Admin-pass-7';

const devsync = await startDevSync({ seed: records });
const env = { QOV_API_BASE_URL: devsync.baseUrl };
if (mode) env.QOV_REPOSITORY_MODE = mode;
const program = await startProgram({ adminPassword: ADMIN, env, timeoutMs: 60_000 });
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  const opened = Date.now();
  await page.goto(program.url);
  await page.getByRole('button', { name: 'ورود' }).waitFor();
  const loginReady = await page.evaluate(() => performance.getEntriesByName('qov-login-ready')[0]?.startTime ?? -1);
  console.log(`login form ready ${loginReady.toFixed(0)} ms after navigation start (page opened to form ${Date.now() - opened} ms)`);

  const pulled = Date.now();
  const tick = await page.evaluate(async () => (await fetch('/api/sync/tick', { method: 'POST', body: '{}' })).text());
  console.log(`sync run pulled the seed in ${Date.now() - pulled} ms: ${tick.slice(0, 160)}`);

  await page.getByRole('textbox', { name: 'نام کاربری' }).fill('admin');
  await page.getByLabel('رمز عبور').fill(ADMIN);
  await page.getByRole('button', { name: 'ورود' }).click();
  await page.getByRole('button', { name: 'خروج' }).waitFor();
  await page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null);
  await page.waitForTimeout(3000);

  const size = await page.evaluate(async () => (await (await fetch('/api/accounting/dashboard')).text()).length);
  console.log(`dashboard answer ${(size / 1e6).toFixed(2)} MB`);

  const menu = page.getByRole('navigation', { name: 'بخشها' });
  for (;;) {
    const closed = menu.locator('button[aria-expanded="false"]');
    if ((await closed.count()) === 0) break;
    await closed.first().click();
  }
  // The two long lists come last: each sorts and lists every record it holds.
  const targets = [
    /^داشبورد\s*آفلاین$/,
    /^ثبت فروش دستی/,
    /^فهرست دریافت و پرداخت/,
    /^داشبورد\s*آفلاین$/,
    /^ثبت خرید دستی/,
    /^طرف حسابها\s*آفلاین$/,
    /^کالاهای حسابداری\s*آفلاین$/,
  ];
  for (const name of targets) {
    await page.evaluate(() => performance.clearMeasures());
    await menu.getByRole('button', { name }).click();
    await page.waitForFunction(() => performance.getEntriesByName('qov-section-frame', 'measure').length > 0);
    const figure = await page.evaluate(() => ({
      toCommit: performance.getEntriesByName('qov-section-switch', 'measure').at(-1)?.duration ?? -1,
      toFrame: performance.getEntriesByName('qov-section-frame', 'measure').at(-1)?.duration ?? -1,
    }));
    console.log(`section switch ${name}: render ${figure.toCommit.toFixed(1)} ms, to next frame ${figure.toFrame.toFixed(1)} ms`);
  }

  // A reload as a save triggers it, with the longest task that blocks input meanwhile.
  const reload = await page.evaluate(async () => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({ type: 'longtask', buffered: false });
    const started = performance.now();
    await fetch('/api/offline/save', {
      method: 'POST',
      body: JSON.stringify({ entity_type: 'parties', entity_uuid: 'bench-party', version: 1, payload: { name: 'bench' } }),
    });
    const saved = performance.now();
    await new Promise((resolve) => setTimeout(resolve, 3000));
    observer.disconnect();
    return { save: saved - started, longest: Math.max(0, ...tasks), tasks: tasks.length };
  });
  console.log(`save answered in ${reload.save.toFixed(0)} ms; longest main-thread task ${reload.longest.toFixed(0)} ms (${reload.tasks} long tasks)`);

  // The page's own reload: the run-sync button syncs, then reloads the three
  // records; the longest task while the answer is parsed and drawn is what
  // a key press would wait for.
  await page.evaluate(() => {
    window.__tasks = [];
    new PerformanceObserver((list) => window.__tasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
  });
  const reloaded = page.waitForResponse((r) => r.url().endsWith('/api/accounting/dashboard'), { timeout: 120_000 });
  const clicked = Date.now();
  await page.getByRole('button', { name: 'اجرای سینک' }).click();
  await reloaded;
  const answered = Date.now() - clicked;
  await page.waitForTimeout(1500);
  const tasks = await page.evaluate(() => window.__tasks);
  console.log(
    `sync + reload in the page: dashboard answered ${answered} ms after the click; ` +
      `longest main-thread task ${Math.max(0, ...tasks).toFixed(0)} ms (tasks: ${tasks.map((t) => t.toFixed(0)).join(', ') || 'none'})`,
  );
} finally {
  await browser.close();
  await program.stop();
  await devsync.stop();
}

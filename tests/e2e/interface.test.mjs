// The interface in Chromium against the real program: sign-in with a wrong
// and a right password, sign-out, and the theme across a reload. Elements are
// found by role and label, as a user finds them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openBrowser } from './browser.mjs';
import { startProgram } from './program.mjs';

const ADMIN_PASSWORD = 'e2e-Admin-pass-7';
const WRONG_LOGIN = 'نام کاربری یا رمز عبور اشتباه است';
const WAIT = { timeout: 10_000 };

let program;
let browser;
let page;

before(async () => {
  browser = await openBrowser();
  program = await startProgram({ adminPassword: ADMIN_PASSWORD });
  page = await browser.context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const usernameField = () => page.getByRole('textbox', { name: 'نام کاربری' });
const passwordField = () => page.getByLabel('رمز عبور');
const exitButton = () => page.getByRole('button', { name: 'خروج', exact: true });

async function signIn(username, password) {
  await usernameField().fill(username);
  await passwordField().fill(password);
  await page.getByRole('button', { name: 'ورود' }).click();
}

async function expectLoginView() {
  await usernameField().waitFor({ state: 'visible', ...WAIT });
  await passwordField().waitFor({ state: 'visible', ...WAIT });
  assert.equal(await exitButton().count(), 0, 'no exit button on the login view');
}

async function expectWorkspace() {
  await exitButton().waitFor({ state: 'visible', ...WAIT });
  assert.equal(await usernameField().count(), 0, 'the login form is gone');
}

const rootTheme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
const storedTheme = () => page.evaluate(() => window.localStorage.getItem('qov_desktop_theme'));

test('the page served by the program shows the login view', async (t) => {
  await page.goto(program.url);
  await expectLoginView();
  // The token address signs the browser in with a cookie and leaves the
  // address bar; the page can neither see the cookie nor the token.
  assert.equal(page.url(), program.baseUrl);
  const cookies = await browser.context.cookies(program.baseUrl);
  const cookie = cookies.find((c) => c.name === 'qov_token');
  assert.ok(cookie, 'the token cookie is set');
  assert.equal(cookie.value, program.token);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(cookie.path, '/');
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.ok(!(await page.content()).includes(program.token), 'the page carries no token');
  const visibleAt = performance.now();
  t.diagnostic(
    `start-up: launch to listening ${(program.listeningAt - program.startedAt).toFixed(0)} ms, ` +
      `launch to login view visible ${(visibleAt - program.startedAt).toFixed(0)} ms`,
  );

  assert.equal(await page.title(), 'حسابداری نیلوا');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  await page.getByText('ابتدا با نام کاربری و رمز حسابدار وارد شو.').waitFor(WAIT);
  assert.equal(await passwordField().getAttribute('type'), 'password', 'the password is masked');
});

test('a wrong password is refused with the message and keeps the login view', async () => {
  await signIn('admin', 'not-the-password');
  const alert = page.getByRole('alert');
  await alert.filter({ hasText: WRONG_LOGIN }).waitFor(WAIT);
  await expectLoginView();
  assert.equal(await usernameField().inputValue(), 'admin', 'the user name stays for a second try');
});

test('the administrator signs in to the workspace and signs out again', async () => {
  await signIn('admin', ADMIN_PASSWORD);
  await expectWorkspace();
  assert.equal(await page.getByRole('alert').filter({ hasText: WRONG_LOGIN }).count(), 0, 'the old error is cleared');
  await page.getByText('مدیر آفلاین', { exact: true }).waitFor(WAIT);

  await exitButton().click();
  await expectLoginView();
  assert.equal(await passwordField().inputValue(), '', 'signing out clears the password');
});

test('the chosen theme survives a reload, in both directions', async () => {
  // A fresh profile has nothing stored, so the page starts dark.
  assert.equal(await rootTheme(), 'dark');
  assert.equal(await storedTheme(), 'dark');

  const cases = [
    { button: 'حالت روشن', want: 'light', nextButton: 'حالت شب' },
    { button: 'حالت شب', want: 'dark', nextButton: 'حالت روشن' },
  ];
  for (const { button, want, nextButton } of cases) {
    await signIn('admin', ADMIN_PASSWORD);
    await expectWorkspace();
    await page.getByRole('button', { name: button }).click();
    assert.equal(await rootTheme(), want, `after pressing ${button}`);
    assert.equal(await storedTheme(), want);

    await page.reload();
    await expectLoginView();
    assert.equal(await rootTheme(), want, `after a reload, ${want} stays`);
    await signIn('admin', ADMIN_PASSWORD);
    await expectWorkspace();
    await page.getByRole('button', { name: nextButton }).waitFor(WAIT);
    await exitButton().click();
    await expectLoginView();
  }
});

test('without the token the local API refuses the page, which says so', async () => {
  await browser.context.clearCookies();
  await page.goto(program.baseUrl);
  await expectLoginView();
  await signIn('admin', ADMIN_PASSWORD);
  await page.getByRole('alert').filter({ hasText: 'local api token is missing or wrong' }).waitFor(WAIT);
  await expectLoginView();

  // A wrong token sets nothing; the right one lets the same sign-in through.
  await page.goto(`${program.baseUrl}?token=not-the-token`);
  assert.equal((await browser.context.cookies(program.baseUrl)).length, 0);
  await page.goto(program.url);
  await expectLoginView();
  await signIn('admin', ADMIN_PASSWORD);
  await expectWorkspace();
  await exitButton().click();
  await expectLoginView();
});

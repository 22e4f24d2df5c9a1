// The update window and the main window's side of the update flow against
// the running program: the offered version and its notes (as text, three
// lines at most), "Later" remembered by the main window, "Restart now"
// without a known update answered with "No update is ready yet.", events
// from another window ignored, and the one "Updated to" report after a
// version change.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { startApp, launchBrowser, openWindow, openControl, until } from './harness.mjs';
import { seededProfile } from './profile.mjs';

const ARTIFACTS = 'tests/e2e/.artifacts';
const NOTES = '# Tarnwick 1.8.0\n- Faster <b>launcher</b> <img src=x onerror="window.pwned=1">\n* Fewer clicks\n1) Dark mode fixes\n2. A fourth item';
let app; let browser; let control; let context; let main;

before(async () => {
  app = await startApp();
  control = await openControl(app);
  await control.signIn('e2e-token');
  browser = await launchBrowser();
  context = await seededProfile(browser, { 'auth-token': 'e2e-token', 'twk-welcome-done': '1',
    'twk-settings-tour-shown': '1', 'twk-seen-version': '0.0.1', 'last-seen-version': '1.0.0' });
  main = await openWindow(context, app.mainUrl, { waitForHello: false });
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  control?.end();
  await browser?.close();
  assert.equal(await app?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

const windowState = (label) => control.invoke('test_window_state', { label });
const gone = (label) => until(async () => !(await windowState(label)).exists);

async function openUpdateWindow({ contextOptions, theme, notes = NOTES } = {}) {
  await control.invoke('show_update_window', { version: '1.8.0', notes });
  const state = await until(async () => {
    const st = await windowState('update');
    return st.exists && st.url ? st : null;
  });
  const ctx = contextOptions ? await browser.newContext(contextOptions) : context;
  const page = await openWindow(ctx, state.url, { waitForHello: false });
  await page.setViewportSize({ width: 380, height: 196 });
  if (theme) await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
  await page.waitForFunction(() => window.updateReady === true);
  return page;
}

test('the main window reports the update once after a restart into a new version', async () => {
  const toast = main.locator('.toast', { hasText: 'Updated to v' });
  await toast.waitFor({ timeout: 30000 });
  const version = await main.evaluate(() => localStorage.getItem('last-seen-version'));
  assert.equal(await toast.locator('.toast-title').textContent(), `Updated to v${version}`);
  assert.notEqual(version, '1.0.0');
  // The page decides when it learns the version (it says so in the log, in
  // the same turn as it would show the toast).
  const versions = async () => (await app.log()).split('\n').filter((l) => l.includes('[ui] [i18n] ui=')).length;
  const before = await versions();
  await main.reload();
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await until(async () => (await versions()) > before);
  assert.equal(await main.locator('.toast', { hasText: 'Updated to v' }).count(), 0, 'a second start on the same version');
});

test('the update window shows the version and three note lines as text; "Later" is remembered by the main window', async () => {
  const page = await openUpdateWindow();
  assert.equal(await page.locator('#heading').textContent(), 'Tarnwick 1.8.0 is ready');
  assert.deepEqual(await page.locator('#notes li').allTextContents(),
    ['Faster <b>launcher</b> <img src=x onerror="window.pwned=1">', 'Fewer clicks', 'Dark mode fixes']);
  assert.equal(await page.locator('#notes img, #notes b').count(), 0, 'release notes never become markup');

  // A page of another window cannot postpone the update for the main window.
  const other = await openWindow(context, (await (async () => {
    await control.invoke('show_feedback_window');
    return until(async () => (await windowState('feedback')).url);
  })()), { waitForHello: false });
  await other.waitForFunction(() => window.feedbackReady === true);
  await other.evaluate(() => window.__TWK__.emitTo('main', 'update-later', { version: '6.6.6' }));
  // Nothing is to be kept: a short look that nothing is.
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await main.evaluate(() => localStorage.getItem('update-later-version')), null);
  await other.keyboard.press('Escape');
  await gone('feedback');

  await page.keyboard.press('Escape');
  await gone('update');
  await until(async () => (await main.evaluate(() => localStorage.getItem('update-later-version'))) === '1.8.0');
  assert.deepEqual(page.errors, []);
});

test('"Restart now" without a known update offers another try with "No update is ready yet."', async () => {
  const page = await openUpdateWindow({ notes: '## Only a heading' });
  assert.deepEqual(await page.locator('#notes li').allTextContents(), ['Bug fixes and improvements.']);
  await page.locator('#restart-btn').click();
  await page.waitForFunction(() => document.getElementById('restart-btn').textContent === 'Try again');
  assert.equal(await page.locator('#line').textContent(), 'No update is ready yet.');
  assert.equal(await page.locator('#later-btn').isEnabled(), true);
  assert.equal(await page.locator('#restart-btn').isEnabled(), true);
  await page.screenshot({ path: `${ARTIFACTS}/update-failed-en-dark.png` });
  await page.locator('#later-btn').click();
  await gone('update');
});

test('Escape while "Restarting…" keeps the user\'s "Restart now": nothing is postponed, the window stays', async () => {
  // The "Later" of the test before lands first, then is forgotten.
  const stored = () => main.evaluate(() => localStorage.getItem('update-later-version'));
  await until(async () => (await stored()) === '1.8.0', { timeout: 5000 }).catch(() => {});
  await main.evaluate(() => localStorage.removeItem('update-later-version'));
  const page = await openUpdateWindow();
  // The press and the key in one go, before any answer of the main window.
  await page.evaluate(() => {
    document.getElementById('restart-btn').click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => document.getElementById('restart-btn').textContent === 'Try again');
  assert.equal((await windowState('update')).exists, true);
  assert.equal(await main.evaluate(() => localStorage.getItem('update-later-version')), null);
  // Once the try failed, Escape is "Later" again.
  await page.keyboard.press('Escape');
  await gone('update');
  await until(async () => (await main.evaluate(() => localStorage.getItem('update-later-version'))) === '1.8.0');
  assert.deepEqual(page.errors, []);
});

test('"Check now" without an update address (the page tests give none) comes back to "Check" and shows nothing', async () => {
  await main.click('.settings-nav-item[data-view="help-about-section"]');
  const button = main.locator('#check-updates-btn');
  assert.equal(await button.textContent(), 'Check now');
  await button.click();
  await until(async () => (await button.textContent()) === 'Check' && await button.isEnabled());
  assert.equal(await main.locator('#update-banner:not([hidden])').count(), 0);
  // This program has no service: the account refresh's offline toast is not the check's.
  assert.deepEqual((await main.locator('.toast-error').allTextContents())
    .filter((x) => !x.includes('No connection to Tarnwick')), [], 'the check adds no error');
});

test('screenshots: the update window in English light and dark, and Arabic', async () => {
  for (const [name, contextOptions, theme] of [
    ['en-light', null, 'light'],
    ['en-dark', null, 'dark'],
    ['ar-dark', { locale: 'ar-EG' }, 'dark'],
  ]) {
    const page = await openUpdateWindow({ contextOptions: contextOptions ?? undefined, theme });
    if (name.startsWith('ar')) assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    await page.screenshot({ path: `${ARTIFACTS}/update-${name}.png` });
    await page.locator('#later-btn').click();
    await gone('update');
    if (contextOptions) await page.context().close();
  }
});

// The onboarding window and the spotlight tour against the running program:
// the onboarding's keys and finish, the launcher it opens, that it is never
// offered again once finished, and the tour's four steps over the settings
// panel with its starters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { startApp, startPeer, launchBrowser, openWindow, openControl, until, painted } from './harness.mjs';
import { seededProfile } from './profile.mjs';

const ARTIFACTS = 'tests/e2e/.artifacts';
let peer; let app; let browser; let control;

before(async () => {
  // The account reply, so that the pictures show no "could not load" toast.
  peer = await startPeer([{ method: 'GET', path: '/api/credits', always: true, replies: [{ status: 200,
    headers: { 'Content-Type': 'application/json' }, body: '{"credits":1200,"credits_total":2000}' }] }], { cors: true });
  app = await startApp([`--ai-origin=${peer.origin}`, `--connect-src=${peer.origin}`]);
  control = await openControl(app);
  await control.signIn('e2e-token');
  browser = await launchBrowser();
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  control?.end();
  await browser?.close();
  assert.equal(await app?.stop(), 0, 'the back end quits cleanly on SIGTERM');
  await peer?.stop();
});

const windowState = (label) => control.invoke('test_window_state', { label });
const exists = async (label) => (await windowState(label)).exists;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The lines of the program's log holding `text`.
const logged = async (text) => (await app.log()).split('\n').filter((l) => l.includes(text)).length;

async function closeWindow(label) {
  if (!(await exists(label))) return;
  await control.invoke('test_close_window', { label }).catch(() => {});
  await until(async () => !(await exists(label)));
}

const profile = (seed, contextOptions) => seededProfile(browser, seed, contextOptions);

async function openMain(context) {
  const page = await openWindow(context, app.mainUrl, { waitForHello: false });
  await page.waitForFunction(() => document.body.classList.contains('is-logged-in') || document.body.classList.contains('is-logged-out'));
  return page;
}

async function openOnboarding(context, { open = true } = {}) {
  if (open) await control.invoke('show_onboarding', { hideSettings: false });
  const state = await until(async () => {
    const st = await windowState('onboarding');
    return st.exists && st.url ? st : null;
  });
  const page = await openWindow(context, state.url, { waitForHello: false });
  await page.waitForFunction(() => window.onboardingReady === true);
  return page;
}

// A stored value of the profile, read from a plain file of the origin.
async function storedIn(context, key) {
  const page = await context.newPage();
  await page.goto(`${app.origin}/theme.css`);
  const value = await page.evaluate((k) => localStorage.getItem(k), key);
  await page.close();
  return value;
}

const shownStep = (page) => page.evaluate(() => document.querySelector('.step.is-on')?.dataset.step);

test('onboarding keys: Escape on step 2 finishes without the launcher; Left on step 1 stays; Enter on step 3 opens the launcher', async () => {
  const cases = [
    { name: 'Escape on step 2', keys: ['Enter', 'Escape'], launcher: false },
    { name: 'Left on step 1, then through', keys: ['ArrowLeft', 'ArrowRight', 'ArrowLeft', 'ArrowRight', 'Enter', 'Enter'], launcher: true },
  ];
  for (const c of cases) {
    await closeWindow('palette');
    const context = await profile({});
    const page = await openOnboarding(context);
    assert.equal(await shownStep(page), '1');
    assert.equal(await page.locator('#next-btn').textContent(), 'Continue');
    for (const key of c.keys) {
      const before = await shownStep(page).catch(() => null);
      await page.keyboard.press(key);
      if (key === 'ArrowLeft' && before === '1') assert.equal(await shownStep(page), '1', 'Left on step 1 does nothing');
      if (before === '2' && key !== 'Escape' && key !== 'ArrowLeft') {
        assert.equal(await page.locator('#next-btn').textContent(), 'Open the launcher', c.name);
      }
    }
    await until(async () => !(await exists('onboarding')));
    if (c.launcher) {
      await until(async () => exists('palette'));
    } else {
      // No launcher is to come: a short look that none does.
      await sleep(300);
      assert.equal(await exists('palette'), false, c.name);
    }
    assert.equal(await storedIn(context, 'twk-welcome-done'), '1', c.name);
    await context.close();
  }
});

test('Enter on a focused "Try it now" or "Skip" presses that button, never "next"', async () => {
  await closeWindow('palette');
  await closeWindow('actions');
  const context = await profile({});
  const page = await openOnboarding(context);
  await page.keyboard.press('Enter');
  assert.equal(await shownStep(page), '2');
  await page.locator('#try-btn').focus();
  await page.keyboard.press('Enter');
  await until(async () => exists('actions'));
  assert.equal(await shownStep(page), '2', 'Enter on "Try it now" stays on its step');
  assert.equal(await exists('onboarding'), true);
  await closeWindow('actions');
  await page.locator('#skip-btn').focus();
  await page.keyboard.press('Enter');
  await until(async () => !(await exists('onboarding')));
  // No launcher is to come: a short look that none does.
  await sleep(300);
  assert.equal(await exists('palette'), false, 'Skip opens no launcher');
  assert.equal(await storedIn(context, 'twk-welcome-done'), '1');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('"Try it now" opens the quick actions with the sample text and the onboarding stays', async () => {
  const context = await profile({});
  const page = await openOnboarding(context);
  await page.keyboard.press('Enter');
  await page.locator('#try-btn').click();
  await until(async () => exists('actions'));
  assert.equal(await exists('onboarding'), true);
  await page.locator('#skip-btn').click();
  await until(async () => !(await exists('onboarding')));
  assert.equal(await exists('palette'), false, 'Skip opens no launcher');
  await closeWindow('actions');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('onboarding finished once opens the launcher and is never offered again; the first focus then starts the tour once', async () => {
  await closeWindow('palette');
  const context = await profile({ 'auth-token': 'e2e-token', 'twk-seen-version': '0.0.1' });
  const main = await openMain(context);
  await placeTargets(main);
  const ob = await openOnboarding(context, { open: false });
  for (const key of ['Enter', 'Enter', 'Enter']) await ob.keyboard.press(key);
  await until(async () => !(await exists('onboarding')));
  await until(async () => exists('palette'));
  assert.equal(await main.evaluate(() => localStorage.getItem('twk-welcome-done')), '1');

  // The first focus after the onboarding starts the tour 450 ms later; no
  // later focus starts it again.
  await main.evaluate(() => window.dispatchEvent(new Event('focus')));
  await main.waitForSelector('.driver-popover', { timeout: 30000 });
  assert.equal(await main.evaluate(() => localStorage.getItem('twk-settings-tour-shown')), '1');
  await main.keyboard.press('Escape');
  await main.waitForSelector('.driver-popover', { state: 'detached' });
  await main.evaluate(() => window.dispatchEvent(new Event('focus')));
  // The tour would start 450 ms after the focus: a look past that finds none.
  await sleep(700);
  assert.equal(await main.locator('.driver-popover').count(), 0, 'the first-open tour runs once');

  // A new start with the onboarding done: no onboarding window, once the
  // page has made its start-up decision and what it asked for has run.
  await closeWindow('palette');
  const decisions = await logged('[ui] [reveal-gate]');
  await main.reload();
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await until(async () => (await logged('[ui] [reveal-gate]')) > decisions);
  await control.idle();
  assert.equal(await exists('onboarding'), false);
  await context.close();
});

// The four targets as the settings sections name them (their sections are
// filled by their own modules; the fixture stands in where one is missing).
async function placeTargets(page, { skip = [] } = {}) {
  await page.evaluate((skipped) => {
    const add = (sectionId, make) => {
      const section = document.getElementById(sectionId) ?? document.getElementById('settings-essentials');
      const el = make();
      el.dataset.fixture = '1';
      section.append(el);
    };
    const wanted = {
      actions: () => { const b = document.createElement('button'); b.dataset.builtin = 'actions'; b.textContent = 'Ctrl+Shift+A'; return b; },
      trigger: () => { const i = document.createElement('input'); i.id = 'trigger-word-input'; i.value = 'tarnwick'; return i; },
      builtin: () => { const d = document.createElement('div'); d.id = 'builtin-shortcuts'; d.textContent = 'Voice, clipboard, screen text'; d.style.height = '60px'; return d; },
      account: () => { const d = document.createElement('div'); d.className = 'settings-account-tile'; d.textContent = 'someone@example.com'; d.style.height = '48px'; return d; },
    };
    const where = { actions: 'shortcuts-section', trigger: 'ai-triggers-section', builtin: 'shortcuts-section', account: 'settings-essentials' };
    for (const [name, make] of Object.entries(wanted)) {
      if (skipped.includes(name)) continue;
      const selector = { actions: '[data-builtin="actions"]', trigger: '#trigger-word-input', builtin: '#builtin-shortcuts', account: '.settings-account-tile' }[name];
      if (!document.querySelector(selector)) add(where[name], make);
    }
  }, skip);
}

async function walk(page) {
  const seen = [];
  for (let i = 0; i < 6; i += 1) {
    const popover = page.locator('.driver-popover');
    if (await popover.count() === 0) break;
    await painted(page);
    const progress = await page.locator('.driver-popover-progress-text').textContent();
    seen.push({
      title: await page.locator('.driver-popover-title').textContent(),
      progress,
      active: await page.evaluate(() => {
        const el = document.querySelector('.driver-active-element');
        return el ? (el.id || el.dataset.builtin || el.className.split(' ')[0]) : null;
      }),
      // The highlighted element is on screen, in the view shown.
      shown: await page.evaluate(() => {
        const r = document.querySelector('.driver-active-element')?.getBoundingClientRect();
        return r !== undefined && r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight;
      }),
      panel: await page.evaluate(() => document.querySelector('.panel.visible')?.dataset.panel),
    });
    await page.locator('.driver-popover-next-btn').click();
    // The next step, or the end of the tour.
    await page.waitForFunction((before) => document.querySelector('.driver-popover-progress-text')?.textContent !== before,
      progress);
  }
  return seen;
}

test('the tour walks its four steps from "Run tour", skips a missing target, and puts the text size back', async () => {
  const context = await profile({ 'auth-token': 'e2e-token', 'twk-welcome-done': '1', 'twk-settings-tour-shown': '1',
    'twk-seen-version': '0.0.1', 'twk-font-scale': 'xlarge' });
  const main = await openMain(context);
  await main.setViewportSize({ width: 720, height: 640 });
  await placeTargets(main);
  assert.equal(await main.evaluate(() => document.documentElement.getAttribute('data-font-scale')), 'xlarge');
  // The settings show one section at a time: "Run tour" is in Help & About.
  await main.click('.settings-nav-item[data-view="help-about-section"]');
  await main.locator('#run-tour-btn').click();
  await main.waitForSelector('.driver-popover');
  assert.equal(await main.evaluate(() => document.documentElement.hasAttribute('data-font-scale')), false,
    'the text size is off while the tour runs');
  await painted(main);  // the pop-over's fade-in
  await main.screenshot({ path: `${ARTIFACTS}/tour-step1-en-light.png` });
  const steps = await walk(main);
  assert.deepEqual(steps.filter((s) => !s.shown).map((s) => s.title), [], 'every highlight is on screen');
  assert.deepEqual(steps.map((s) => [s.title, s.progress, s.active, s.panel]), [
    ['Your main shortcut', 'Step 1 of 4', 'actions', 'settings'],
    ['Type to trigger', 'Step 2 of 4', 'trigger-word-input', 'settings'],
    ['Voice, screen text and more', 'Step 3 of 4', 'builtin-shortcuts', 'settings'],
    ['Your account', 'Step 4 of 4', 'settings-account-tile', 'settings'],
  ]);
  await main.waitForSelector('.driver-popover', { state: 'detached' });
  assert.equal(await main.evaluate(() => document.documentElement.getAttribute('data-font-scale')), 'xlarge');

  // A target that is missing is skipped; the tour ends on the settings panel
  // even when started from another panel.
  await main.evaluate(() => document.getElementById('trigger-word-input')?.remove());
  await main.evaluate(() => {
    for (const el of document.querySelectorAll('.panel')) el.classList.toggle('visible', el.dataset.panel === 'provider');
  });
  await main.locator('#run-tour-btn').evaluate((b) => b.click());
  await main.waitForSelector('.driver-popover');
  assert.deepEqual((await walk(main)).map((s) => [s.title, s.progress]), [
    ['Your main shortcut', 'Step 1 of 3'],
    ['Voice, screen text and more', 'Step 2 of 3'],
    ['Your account', 'Step 3 of 3'],
  ]);
  assert.equal(await main.evaluate(() => document.querySelector('.panel.visible')?.dataset.panel), 'settings');
  assert.deepEqual(main.errors, []);
  await context.close();
});

test('the what\'s-new toast shows once for a finished onboarding without a recorded version, and its action starts the tour', async () => {
  const context = await profile({ 'auth-token': 'e2e-token', 'twk-welcome-done': '1', 'twk-settings-tour-shown': '1' });
  const main = await openMain(context);
  await placeTargets(main);
  const toast = main.locator('.toast', { hasText: 'A new look' });
  await toast.waitFor({ timeout: 30000 });
  await toast.locator('.toast-action').click();
  await main.waitForSelector('.driver-popover');
  await main.keyboard.press('Escape');
  // The next start: once the page knows the version (it decides then, and
  // would show the toast 2.5 s later), its clock is run past that time.
  const versions = await logged('[ui] [i18n] ui=');
  await context.clock.install();
  await main.reload();
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await until(async () => (await logged('[ui] [i18n] ui=')) > versions);
  await context.clock.runFor(5000);
  assert.equal(await main.locator('.toast', { hasText: 'A new look' }).count(), 0, 'not on the next start');
  await context.close();
});

test('screenshots: onboarding steps and the tour in English light and dark, and Arabic', async () => {
  for (const [name, contextOptions, theme] of [
    ['en-light', {}, 'light'],
    ['en-dark', {}, 'dark'],
    ['ar-dark', { locale: 'ar-EG' }, 'dark'],
  ]) {
    const context = await profile({ 'twk-theme': theme }, contextOptions);
    const ob = await openOnboarding(context);
    await ob.setViewportSize({ width: 500, height: 540 });
    if (name.startsWith('ar')) assert.equal(await ob.evaluate(() => document.documentElement.dir), 'rtl');
    for (const step of [1, 2, 3]) {
      await painted(ob);
      await ob.screenshot({ path: `${ARTIFACTS}/onboarding-${step}-${name}.png` });
      if (step < 3) await ob.keyboard.press('ArrowRight');
    }
    await ob.keyboard.press('Escape');
    await until(async () => !(await exists('onboarding')));
    await context.close();

    const tourContext = await profile({ 'auth-token': 'e2e-token', 'twk-welcome-done': '1', 'twk-settings-tour-shown': '1',
      'twk-seen-version': '0.0.1', 'twk-theme': theme }, contextOptions);
    const main = await openMain(tourContext);
    await main.setViewportSize({ width: 720, height: 640 });
    await placeTargets(main);
    // The settings show one section at a time: "Run tour" is in Help & About.
  await main.click('.settings-nav-item[data-view="help-about-section"]');
  await main.locator('#run-tour-btn').click();
    await main.waitForSelector('.driver-popover');
    await main.locator('.driver-popover-next-btn').click();
    await main.waitForFunction(() => document.querySelector('.driver-popover-progress-text')?.textContent.includes('2'));
    await painted(main);
    await main.screenshot({ path: `${ARTIFACTS}/tour-${name}.png` });
    await tourContext.close();
  }
});

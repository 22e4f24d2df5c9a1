// The feedback and satisfaction-survey windows against the running program:
// what they send reaches the loopback peer playing the own service, with
// the message and log limits applied; the main window's survey check asks
// the service only when signed in and outside the quiet period.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startApp, startPeer, launchBrowser, openWindow, openControl, withPage, until } from './harness.mjs';

const ARTIFACTS = 'tests/e2e/.artifacts';
let peer; let app; let browser; let control; let bridge;

before(async () => {
  peer = await startPeer([
    { method: 'POST', path: '/api/feedback', always: true, replies: [{ status: 200, body: '{"ok":true}' }] },
    { method: 'POST', path: '/api/nps', always: true, replies: [{ status: 200, body: '{"ok":true}' }] },
    { method: 'GET', path: '/api/nps', always: true, replies: [{ status: 200, body: '{"show":true,"trigger":"day_30"}' }] },
  ], { cors: true });
  app = await startApp([`--ai-origin=${peer.origin}`, `--connect-src=${peer.origin}`]);
  control = await openControl(app);
  await control.signIn('e2e-token');
  browser = await launchBrowser();
  bridge = await openWindow(await browser.newContext(), withPage(app.mainUrl, '/test/bridge.html'));
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  control?.end();
  await browser?.close();
  assert.equal(await app?.stop(), 0, 'the back end quits cleanly on SIGTERM');
  await peer?.stop();
});

// Commands as a page sends them, through the control channel (the main
// window's own page is opened by the last test).
async function call(cmd, args = {}) {
  try {
    return { ok: await control.invoke(cmd, args) };
  } catch (err) {
    return { err: err.message };
  }
}

async function windowState(label) {
  const reply = await call('test_window_state', { label });
  assert.ok(reply.ok, `state of ${label}: ${reply.err}`);
  return reply.ok;
}

const gone = (label) => until(async () => !(await windowState(label)).exists);

async function posted(route) {
  return (await peer.requests()).filter((r) => r.method === 'POST' && r.path === route).map((r) => JSON.parse(r.body));
}

async function resetPeer(scripts = []) {
  await fetch(`${peer.origin}/__peer/reset`, { method: 'POST' });
  await peer.script(
    { method: 'POST', path: '/api/feedback', always: true, replies: [{ status: 200, body: '{"ok":true}' }] },
    { method: 'POST', path: '/api/nps', always: true, replies: [{ status: 200, body: '{"ok":true}' }] },
    ...scripts,
  );
}

// Opens a dialog as the program does and its page from the window's own
// address; `contextOptions` give another language.
async function openDialog(command, label, readyFlag, { contextOptions, theme } = {}) {
  assert.deepEqual(await call(command), { ok: null });
  const state = await until(async () => {
    const st = await windowState(label);
    return st.exists && st.url ? st : null;
  });
  const context = contextOptions ? await browser.newContext(contextOptions) : bridge.context();
  const page = await openWindow(context, state.url, { waitForHello: false });
  if (theme) await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
  await page.waitForFunction((flag) => window[flag] === true, readyFlag);
  return page;
}

const openFeedback = (opts) => openDialog('show_feedback_window', 'feedback', 'feedbackReady', opts);
const openSurvey = (opts) => openDialog('show_nps_window', 'nps', 'npsReady', opts);

test('feedback: the message is cut to 5,000 characters and the log to its last 20,000', async () => {
  await resetPeer();
  // 50 KB of log, marked at its start and end.
  const block = `HEAD-MARK ${'x'.repeat(50_000)} TAIL-MARK\n`;
  await appendFile(path.join(app.dataDir, 'logs', 'tarnwick.log'), block);
  const page = await openFeedback();
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'message', 'the message field has the focus');
  assert.equal(await page.locator('#message').getAttribute('maxlength'), '5000', 'the field refuses more than 5,000');
  // A pasted or scripted value past the limit is still cut when sent.
  await page.evaluate(() => { document.getElementById('message').value = `  ${'m'.repeat(5001)}  `; });
  await page.locator('.segment[data-kind="bug"]').click();
  await page.keyboard.press('Control+Enter');
  await page.locator('#message').focus();
  await page.keyboard.press('Control+Enter');
  await page.waitForSelector('#thanks-view:not([hidden])');
  await gone('feedback');
  const [body] = await posted('/api/feedback');
  assert.equal(body.message.length, 5000);
  assert.equal(body.type, 'bug');
  assert.equal(body.os, 'linux');
  assert.match(body.app_version, /^\d+\.\d+\.\d+/);
  assert.equal(body.logs.length, 20_000, 'the last 20,000 characters of the log');
  assert.ok(body.logs.includes('TAIL-MARK') && !body.logs.includes('HEAD-MARK'));
  assert.deepEqual(page.errors, []);
});

test('feedback: blanks send nothing, the log switch off sends no log, errors keep the text', async () => {
  await resetPeer();
  const page = await openFeedback();
  await page.locator('#message').fill('   ');
  await page.locator('#send-btn').click();
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'message');
  assert.deepEqual(await posted('/api/feedback'), [], 'a message of blanks is not sent');

  // The switch is on at start and turns off from the keyboard.
  assert.equal(await page.locator('#logs-switch').getAttribute('aria-checked'), 'true');
  await page.locator('#logs-switch').focus();
  await page.keyboard.press('Space');
  assert.equal(await page.locator('#logs-switch').getAttribute('aria-checked'), 'false');

  // A dropped connection names the service the program is set to talk to.
  const cases = [
    [401, 'Sign in to send feedback.'],
    [500, 'Something went wrong on our side. Please try again.'],
    ['dropped', `Could not reach ${new URL(peer.origin).host}. Check your connection and try again.`],
  ];
  for (const [status, line] of cases) {
    const reply = status === 'dropped' ? { fault: 'close' } : { status, body: '{}' };
    await peer.script({ method: 'POST', path: '/api/feedback', always: false, replies: [reply] });
    await page.locator('#message').fill('The launcher forgets my last search');
    await page.locator('#send-btn').click();
    await page.waitForSelector('#error-line:not([hidden])');
    assert.equal(await page.locator('#error-line').textContent(), line, `status ${status}`);
    assert.equal(await page.locator('#message').inputValue(), 'The launcher forgets my last search');
    assert.equal(await page.locator('#send-label').textContent(), 'Send');
    assert.equal(await page.locator('#send-btn').isEnabled(), true);
    await page.locator('#message').type('!');
    assert.equal(await page.locator('#error-line').isHidden(), true, 'typing hides the error line');
    if (status === 401) await control.signIn('e2e-token');
  }
  await page.locator('#send-btn').click();
  await gone('feedback');
  const bodies = await posted('/api/feedback');
  assert.equal(bodies.at(-1).message, 'The launcher forgets my last search!');
  assert.equal('logs' in bodies.at(-1), false, 'no log with the switch off');
  assert.deepEqual(page.errors, []);
});

test('survey: a score and comment reach the service with the trigger "day_7"; closing after it stores no dismissal', async () => {
  await resetPeer();
  const page = await openSurvey();
  await page.evaluate(() => { localStorage.removeItem('nps-dismissed-at'); localStorage.removeItem('nps-last-submitted'); });
  assert.equal(await page.locator('#submit-btn').isVisible(), false, 'Submit shows once a score is chosen');
  await page.locator('.score[data-score="6"]').click();
  await page.locator('.score[data-score="9"]').click();
  assert.equal(await page.evaluate(() => document.body.classList.contains('has-score')), true);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'comment');
  await page.keyboard.type('  Great launcher  ');
  await page.locator('#submit-btn').click();
  await page.waitForSelector('#thanks-view:not([hidden])');
  await page.keyboard.press('Escape');
  await gone('nps');
  // The page's own delayed close would reach the next survey window.
  await page.close();
  const [body] = await posted('/api/nps');
  assert.deepEqual({ score: body.score, comment: body.comment, trigger: body.trigger },
    { score: 9, comment: 'Great launcher', trigger: 'day_7' });
  // The survey's writes reach the storage of the profile's other pages a
  // moment later (they live in other processes).
  const stored = await until(async () => {
    const now = await bridge.evaluate(() => [localStorage.getItem('nps-last-submitted'), localStorage.getItem('nps-dismissed-at')]);
    return Number(now[0]) > Date.now() - 60_000 ? now : null;
  });
  assert.equal(stored[1], null, 'no dismissal after a submission');
});

test('survey: Escape without a score stores the dismissal and sends nothing', async () => {
  await resetPeer();
  const page = await openSurvey();
  await page.evaluate(() => localStorage.removeItem('nps-dismissed-at'));
  await page.keyboard.press('Escape');
  await gone('nps');
  // The survey's write reaches the storage of the profile's other pages a
  // moment later (they live in other processes).
  await until(async () => Number(await bridge.evaluate(() => localStorage.getItem('nps-dismissed-at'))) > Date.now() - 60_000);
  assert.deepEqual(await posted('/api/nps'), []);
});

test('screenshots: feedback and survey in English light and dark, and Arabic', async () => {
  for (const [name, contextOptions, theme] of [
    ['en-light', null, 'light'],
    ['en-dark', null, 'dark'],
    ['ar-dark', { locale: 'ar-EG', viewport: { width: 430, height: 680 } }, 'dark'],
  ]) {
    const fb = await openFeedback({ contextOptions: contextOptions ?? undefined, theme });
    await fb.setViewportSize({ width: 430, height: 680 });
    if (name.startsWith('ar')) assert.equal(await fb.evaluate(() => document.documentElement.dir), 'rtl');
    await fb.locator('.segment[data-kind="feature_request"]').click();
    await fb.locator('#message').fill('The launcher could remember my last search.');
    await fb.evaluate(() => { const l = document.getElementById('error-line'); l.textContent = 'Could not reach api.tarnwick.ai. Check your connection and try again.'; l.hidden = false; });
    await fb.screenshot({ path: `${ARTIFACTS}/feedback-${name}.png` });
    await fb.keyboard.press('Escape');
    await gone('feedback');
    const nps = await openSurvey({ contextOptions: contextOptions ?? undefined, theme });
    await nps.setViewportSize({ width: 460, height: 430 });
    await nps.locator('.score[data-score="8"]').click();
    await nps.screenshot({ path: `${ARTIFACTS}/nps-${name}.png` });
    await nps.keyboard.press('Escape');
    await gone('nps');
    if (contextOptions) await fb.context().close();
  }
});

// The main window on a fake clock: its survey check runs 30 s after start.
async function mainWindowSurvey({ token, dismissedDaysAgo }) {
  await resetPeer([{ method: 'GET', path: '/api/nps', always: true, replies: [{ status: 200, body: '{"show":true,"trigger":"day_30"}' }] }]);
  const context = await browser.newContext();
  await context.addInitScript(([tok, days]) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.clear();
    localStorage.setItem('twk-welcome-done', '1');
    localStorage.setItem('twk-settings-tour-shown', '1');
    if (tok) localStorage.setItem('auth-token', tok);
    if (days !== null) localStorage.setItem('nps-dismissed-at', String(Date.now() - days * 86_400_000));
  }, [token, dismissedDaysAgo]);
  const page = await context.newPage();
  await page.clock.install();
  await page.goto(app.mainUrl);
  await page.waitForFunction(() => document.body.classList.contains('is-logged-in') || document.body.classList.contains('is-logged-out'));
  await page.clock.runFor(31_000);
  return { page, context };
}

test('survey check: asked only signed in and outside the 90 days after a dismissal; the window opens when the service says so', async () => {
  const cases = [
    { name: 'signed out', token: null, dismissedDaysAgo: null, asked: false },
    { name: 'dismissed 89 days ago', token: 'e2e-token', dismissedDaysAgo: 89, asked: false },
    { name: 'dismissed 91 days ago', token: 'e2e-token', dismissedDaysAgo: 91, asked: true },
  ];
  for (const c of cases) {
    // Signed out on both sides: a sign-in the back end holds is the page's too.
    if (!c.token) await control.invoke('set_auth_token', { token: '' });
    const { context } = await mainWindowSurvey(c);
    if (!c.token) await control.signIn('e2e-token');
    if (c.asked) {
      await until(async () => (await windowState('nps')).exists);
      const [get] = (await peer.requests()).filter((r) => r.method === 'GET' && r.path === '/api/nps');
      const token = get.headers.find(([k]) => k.toLowerCase() === 'x-desktop-token')?.[1];
      assert.equal(token, 'e2e-token', c.name);
    } else {
      // Not asking is decided before any request, within the clock's run.
      assert.deepEqual((await peer.requests()).filter((r) => r.path === '/api/nps'), [], c.name);
      assert.equal((await windowState('nps')).exists, false, c.name);
    }
    await context.close();
  }
});

// The main window's page (index.html) against the running program and a
// loopback peer playing the own service: first launch, device sign-in and
// its failures, the account section, the window size rule, the action
// events with their pop-ups, toasts and sound, service sync and both ways of
// signing out. One program and one page for the whole file; the tests run
// in order, each leaving the state the next one starts from.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import {
  startApp, startPeer, launchBrowser, openControl, openWindow, withPage, painted, SOURCE_PAGES,
} from './harness.mjs';

const ARTIFACTS = path.resolve('tests/e2e/.artifacts');
const TOKEN = 'page-token-1';
const json = (body, status = 200) => ({ status, headers: { 'Content-Type': 'application/json' }, body });
const MODES_A = [{ id: 'm1', label: 'Tone', prompt: 'Be kind.' }];
// The least size of the main window in the build configuration: the window
// model keeps every size the page asks for at least this large.
const LEAST = { width: 560, height: 480 };
const clamped = ([w, h]) => [Math.max(w, LEAST.width), Math.max(h, LEAST.height)];
const MODES_B = [{ id: 'm1', label: 'Tone', prompt: 'Be kind.' }, { id: 'm2', label: 'Pirate', prompt: 'Arr.' }];

let peer;
let app;
let control;
let browser;
let context;
let main;
const sent = [];
// The events the back end delivers to the main page's connection: each
// listen the page asked for, once the back end has answered it.
const live = new Set();

// ---- helpers ----

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The commands the main page sent, in order: {cmd, args}.
function calls(cmd) {
  return sent.filter((c) => cmd === undefined || c.cmd === cmd);
}

async function until(probe, what, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what}: the condition did not hold in time`);
    await sleep(25);
  }
}

const storage = () => main.evaluate(() => ({ ...localStorage }));
const text = (selector) => main.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const shown = (selector) => main.evaluate((s) => {
  const el = document.querySelector(s);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}, selector);
const bodyHas = (cls) => main.evaluate((c) => document.body.classList.contains(c), cls);
const emitToMain = (event, payload = null) => control.invoke('test_emit', { event, payload, label: 'main' });
// An event emitted before the page listens is lost: after a reload, wait for
// the listeners the page's start-up registers.
const listening = (...events) => until(() => events.every((e) => live.has(e)), `listening to ${events.join(', ')}`);
const toasts = () => main.evaluate(() => [...document.querySelectorAll('#toast-container .toast:not(.hiding)')]
  .map((el) => ({
    type: [...el.classList].find((c) => c.startsWith('toast-'))?.slice(6),
    title: el.querySelector('.toast-title').textContent,
    message: el.querySelector('.toast-message')?.textContent ?? '',
    lifetime: Number(el.dataset.lifetime),
    action: el.querySelector('.toast-action')?.textContent ?? null,
  })));
const clearToasts = () => main.evaluate(() => document.getElementById('toast-container').replaceChildren());

async function openMain() {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  // What became of the page's own calls to the service's sign-out, for a
  // failure's message (the page drops a failed one silently).
  page.logouts = [];
  const logout = (r) => r.url().endsWith('/api/auth/desktop-logout');
  page.on('request', (r) => { if (logout(r)) page.logouts.push(`${r.method()} sent`); });
  page.on('requestfailed', (r) => { if (logout(r)) page.logouts.push(`${r.method()} failed: ${r.failure()?.errorText}`); });
  page.on('requestfinished', (r) => { if (logout(r)) page.logouts.push(`${r.method()} finished`); });
  page.on('websocket', (ws) => {
    // A new connection (the page reloaded) listens afresh.
    const asked = new Map();
    live.clear();
    ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') return;
      const frame = JSON.parse(f.payload);
      if (frame.kind === 'call') sent.push({ cmd: frame.cmd, args: frame.args ?? {} });
      if (frame.kind === 'host') sent.push({ cmd: `host:${frame.op}`, args: frame.args ?? {} });
      if (frame.kind === 'listen') asked.set(frame.id, frame.event);
    });
    ws.on('framereceived', (f) => {
      if (typeof f.payload !== 'string') return;
      const reply = JSON.parse(f.payload);
      if (asked.has(reply?.id) && 'ok' in reply) live.add(asked.get(reply.id));
    });
  });
  await page.goto(app.mainUrl);
  return page;
}

// Reloads the page with storage set as given (keys with null removed).
async function restart(keys) {
  await main.evaluate((k) => {
    for (const [key, value] of Object.entries(k)) {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    }
  }, keys);
  sent.length = 0;
  await main.reload();
  await main.waitForFunction(() => document.getElementById('window-title') !== null);
}

// Light and dark in English, and Arabic right to left, at the window's size.
async function screenshots(name, size) {
  await mkdir(ARTIFACTS, { recursive: true });
  await main.setViewportSize(size);
  const look = async (theme, language) => {
    await main.evaluate(async ([th, lang]) => {
      localStorage.setItem('twk-theme', th);
      window.dispatchEvent(new Event('twk-appearance-changed'));
      await (await import('/assets/i18n.js')).setLanguage(lang);
    }, [theme, language]);
    await painted(main);
  };
  for (const [theme, language] of [['light', 'en'], ['dark', 'en'], ['dark', 'ar'], ['light', 'de']]) {
    await look(theme, language);
    await main.screenshot({ path: path.join(ARTIFACTS, `main-${name}-${theme}-${language}.png`) });
  }
  await look('dark', 'en');
}

async function windowState(label) {
  return control.window(label);
}

// The last size the page asked for, and the window model's size after it.
async function sizeAsked(size, what) {
  await until(() => {
    const last = calls('host:window.set_size').at(-1);
    return last && last.args.width === size[0] && last.args.height === size[1];
  }, `${what}: asked for ${size}`);
  return until(async () => {
    const s = await windowState('main');
    const want = clamped(size);
    return s.width === want[0] && s.height === want[1] ? s : null;
  }, `${what}: the model at ${clamped(size)}`);
}

// ---- the program ----

before(async () => {
  peer = await startPeer([
    { method: 'POST', path: '/api/auth/device/init', always: true,
      replies: [json('{"device_code":"dc-1","verification_uri":"https://example.test/verify","poll_interval":1}')] },
    { method: 'GET', path: '/api/auth/device/check', always: true, replies: [json('{"status":"pending"}')] },
    { method: 'GET', path: '/api/credits', always: true,
      replies: [json('{"credits":12345,"credits_total":20000,"email":"ana@example.test"}')] },
    { method: 'GET', path: '/api/modes', always: true, replies: [json(JSON.stringify({ modes: MODES_A }))] },
    { method: 'GET', path: '/api/shortcuts', always: true, replies: [json('{"shortcuts":[]}')] },
    { method: 'GET', path: '/api/workflows', always: true, replies: [json('{"workflows":[]}')] },
    { method: 'GET', path: '/api/sync', always: true, replies: [json('{"modes":"1","shortcuts":"1","workflows":"1"}')] },
    { method: 'POST', path: '/api/events', always: true, replies: [json('{}')] },
    { method: 'POST', path: '/api/auth/desktop-logout', always: true, replies: [{ status: 204 }] },
    { method: 'POST', path: '/api/process', always: true, replies: [json('{"result":"the cat","creditsRemaining":41}')] },
  ], { cors: true });
  // Served from ui/: the tests call into the page's own modules (its error
  // classifier, toasts, sync, language) from the page.
  app = await startApp([`--ai-origin=${peer.origin}`, `--connect-src=${peer.origin}`, SOURCE_PAGES]);
  control = await openControl(app);
  // The program starts the person's browser with this policy, so the
  // completion sound plays without a click.
  browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
  context = await browser.newContext({ locale: 'en-US' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
  // Every play of a sound and how it ended.
  await context.addInitScript(() => {
    window.__plays = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function playAndRecord() {
      const entry = { src: this.src, volume: this.volume, outcome: 'pending' };
      window.__plays.push(entry);
      const p = play.call(this);
      p.then(() => { entry.outcome = 'played'; }, (e) => { entry.outcome = `refused: ${e.name}`; });
      return p;
    };
  });
  main = await openMain();
});

after(async () => {
  control?.end();
  await browser?.close();
  const code = await app?.stop();
  await peer?.stop();
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

// ---- first launch and sign-in ----

test('first launch: frontend_ready first, the sign-in card shown at 400 x 480, the splash gone', async () => {
  await main.waitForFunction(() => document.getElementById('window-title') !== null);
  assert.equal(calls()[0].cmd, 'frontend_ready', JSON.stringify(calls().slice(0, 3)));
  await until(() => calls('open_settings_window').length === 1, 'open_settings_window sent');
  assert.ok(await bodyHas('is-logged-out'));
  assert.ok(!(await bodyHas('is-logged-in')));
  assert.ok(await shown('#login-gate'));
  assert.ok(!(await shown('#splash')), 'the sign-in card hides the splash');
  assert.equal((await storage())['has-launched-before'], 'true');
  assert.ok(calls('unregister_all_shortcuts').length >= 1);
  const state = await sizeAsked([400, 480], 'signed out');
  assert.equal(state.visible, true);
  // The first launch keeps the splash 1.5 s, then fades it and removes it.
  await main.waitForFunction(() => document.getElementById('splash') === null, null, { timeout: 30000 });
  assert.match(await app.log(), /\[reveal-gate\] signedOut=true/);
  assert.deepEqual(main.errors, []);
  await screenshots('sign-in', { width: 400, height: 480 });
});

test('device sign-in failures show their status and give the button back for a retry', async () => {
  const rows = [
    { what: 'a 500 from the service', reply: json('{"error":"x"}', 500), status: /./ },
    { what: 'a start reply that is not JSON', reply: { status: 200, body: 'ok' }, status: /./ },
    { what: 'a 10 MB start reply', reply: json(`{"pad":"${'x'.repeat(10 * 1024 * 1024)}"}`), status: /./ },
  ];
  for (const row of rows) {
    await peer.script({ method: 'POST', path: '/api/auth/device/init', replies: [row.reply] });
    await main.click('#login-btn');
    await main.waitForFunction(() => !document.getElementById('login-btn').classList.contains('loading'),
      null, { timeout: 20000 });
    const status = await text('#login-status');
    assert.match(status, row.status, row.what);
    assert.ok(await main.evaluate(() => document.getElementById('login-status').classList.contains('is-error')),
      row.what);
    assert.equal(await text('#login-btn'), 'Try again', row.what);
    assert.equal(await main.$('#login-fallback'), null, row.what);
  }
  // The events of a flow that ran out of time or was refused, as the page shows them.
  for (const [event, payload, status] of [
    ['login-timeout', { message: 'Login timed out' }, 'Sign-in timed out. Try again.'],
    ['login-error', { message: '' }, 'Sign-in failed. Try again.'],
    ['login-error', { message: '<b>Denied</b>' }, '<b>Denied</b>'],
  ]) {
    await emitToMain(event, payload);
    await main.waitForFunction((s) => document.getElementById('login-status').textContent === s, status);
    assert.equal(await main.$('#login-status b'), null, 'outside text stays text');
  }
  assert.equal((await storage())['auth-token'], undefined, 'nothing stored');
  await screenshots('sign-in-error', { width: 400, height: 480 });
});

test('device sign-in: the waiting status and link block, a token with control characters skipped, then signed in', async () => {
  // The poll meets a token with a line break first (never stored), then the real one.
  await peer.script({ method: 'GET', path: '/api/auth/device/check',
    replies: [json('{"status":"authenticated","token":"bad\\r\\nX-Evil: 1"}'),
      json(`{"status":"authenticated","token":"${TOKEN}"}`)] });
  sent.length = 0;
  await main.click('#login-btn');
  assert.equal(await main.evaluate(() => document.getElementById('login-btn').disabled), true);
  await main.waitForFunction(() => document.getElementById('login-fallback') !== null);
  const fallback = await main.evaluate(() => ({
    label: document.querySelector('.login-fallback-label').textContent,
    url: document.getElementById('login-fallback-url').value,
    status: document.getElementById('login-status').textContent,
  }));
  await main.screenshot({ path: path.join(ARTIFACTS, 'main-sign-in-waiting.png') });
  assert.equal(fallback.url, 'https://example.test/verify');
  assert.ok(['Browser didn\'t open?', 'Open this link in your browser:'].includes(fallback.label), fallback.label);
  assert.ok(fallback.status.length > 0);
  // A second waiting event leaves one block.
  await emitToMain('login-waiting', { browser_opened: false, verification_uri: 'https://example.test/other' });
  await main.waitForFunction(() => document.getElementById('login-fallback-url').value.endsWith('/other'));
  assert.equal(await main.evaluate(() => document.querySelectorAll('#login-fallback').length), 1);
  assert.equal(await text('.login-fallback-label'), 'Open this link in your browser:');
  await main.click('.login-copy');
  await main.waitForFunction(() => document.querySelector('.login-copy').classList.contains('copied'));
  assert.equal(await main.evaluate(() => navigator.clipboard.readText()), 'https://example.test/other');

  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'), null, { timeout: 15000 });
  await until(async () => (await storage())['auth-token'] === TOKEN, 'the token stored');
  assert.equal(await main.$('#login-fallback'), null);
  assert.equal(await text('#login-btn'), 'Sign in', 'the idle label is back');
  // Onboarding not finished: the window hides and the onboarding opens.
  await until(() => calls('show_onboarding').length === 1, 'show_onboarding');
  assert.deepEqual(calls('show_onboarding')[0].args, { hideSettings: true });
  await until(() => calls('start_sync_listener').length >= 1, 'start_sync_listener');
  assert.ok(calls('update_shortcuts').length >= 1);
  // The account: no name given, so the e-mail's local part; US thousands separators.
  await main.waitForFunction(() => !document.getElementById('account-section').hidden, null, { timeout: 10000 });
  assert.equal(await text('#acct-name'), 'ana');
  assert.equal(await text('#acct-avatar'), 'A');
  assert.equal(await text('#account-email'), 'ana@example.test');
  assert.equal(await text('#acct-credits'), '12,345 credits');
  assert.equal(await main.evaluate(() => document.getElementById('account-chip').title), 'ana@example.test');
  assert.equal(await text('#account-avatar'), 'A');
  const checks = (await peer.requests()).filter((r) => r.path.startsWith('/api/auth/device/check'));
  assert.ok(checks.length >= 2, 'the control-character token was one more attempt');
  assert.equal((await control.state()).signedIn, true);
  await main.evaluate(() => localStorage.setItem('twk-welcome-done', '1'));
  await screenshots('account', { width: 480, height: 540 });
});

test('a restart keeps the person signed in: the stored token goes back to the back end', async () => {
  await control.invoke('set_auth_token', { token: '' });
  await restart({});
  await until(() => calls('set_auth_token').length === 1, 'set_auth_token at start');
  assert.deepEqual(calls('set_auth_token')[0].args, { token: TOKEN });
  assert.equal(calls('open_settings_window').length, 0, 'signed in, onboarding done: the window stays hidden');
  assert.equal(calls('show_onboarding').length, 0);
  assert.ok(await bodyHas('is-logged-in'));
  await until(async () => (await control.state()).signedIn, 'signed in again');
  assert.match(await app.log(), /\[reveal-gate\] signedOut=false/);
});

// ---- the window ----

test('the signed-in size comes from storage only when it is sane', async () => {
  const rows = [
    { stored: { width: 700, height: 650 }, size: [700, 650] },
    { stored: { width: 470, height: 900 }, size: [480, 540] },
    { stored: { width: 5000, height: 600 }, size: [480, 540] },
    { stored: 'not json', size: [480, 540] },
    { stored: { width: '700', height: 650 }, size: [480, 540] },
  ];
  for (const row of rows) {
    await restart({ main_window_size: typeof row.stored === 'string' ? row.stored : JSON.stringify(row.stored) });
    await sizeAsked(row.size, `stored ${JSON.stringify(row.stored)}`);
  }
  // Resizes: stored once they settle, only when large enough.
  const resize = async (w, h) => {
    await main.evaluate(async ([width, height]) => {
      await window.__TWK__.currentWindow.setSize(width, height);
      window.dispatchEvent(new Event('resize'));
    }, [w, h]);
  };
  await resize(720, 610);
  await until(async () => (await storage()).main_window_size === '{"width":720,"height":610}', 'a settled size is stored');
  await resize(700, 500);
  // A size is stored 400 ms after the resizes stop: a look past that time
  // finds nothing stored.
  await sleep(700);
  assert.equal((await storage()).main_window_size, '{"width":720,"height":610}', 'too low: nothing stored');
  await restart({ main_window_size: null });
});

test('title bar: presses that drag, the close behaviour and the about box', async () => {
  const drags = await main.evaluate(async () => {
    const { startsDrag } = await import('/main/views/shell.js');
    return {
      title: startsDrag(document.getElementById('window-title')),
      bar: startsDrag(document.getElementById('window-chrome')),
      close: startsDrag(document.querySelector('#close-btn svg')),
      chip: startsDrag(document.getElementById('account-avatar')),
      outside: startsDrag(document.getElementById('settings-panel')),
    };
  });
  assert.deepEqual(drags, { title: true, bar: true, close: false, chip: false, outside: false });

  sent.length = 0;
  await main.click('#close-btn');
  await until(() => calls('hide_main_window_to_tray').length === 1, 'hide to tray');
  assert.deepEqual(calls('hide_main_window_to_tray')[0].args, { notify: true });
  assert.equal(calls('quit_app').length, 0);

  await emitToMain('show-about');
  await main.waitForFunction(() => !document.getElementById('about-modal').hidden);
  assert.ok(await main.evaluate(() => document.getElementById('about-modal').contains(document.activeElement)),
    'focus moves into the box');
  assert.match(await text('#about-version'), /^Version \d+\.\d+\.\d+/);
  assert.match(await text('#settings-version-label'), /^v\d+\.\d+\.\d+/);
  await screenshots('about', { width: 480, height: 540 });
  sent.length = 0;
  await main.click('#about-modal a[data-link="privacy"]');
  await until(() => calls('open_url').length === 1, 'open_url');
  assert.deepEqual(calls('open_url')[0].args, { url: 'https://tarnwick.ai/privacy' });
  await main.keyboard.press('Escape');
  await main.waitForFunction(() => document.getElementById('about-modal').hidden);
});

test('the offline banner follows the network; coming back refreshes the account and the sync', async () => {
  assert.ok(!(await shown('#offline-banner')));
  await context.setOffline(true);
  await main.waitForFunction(() => !document.getElementById('offline-banner').hidden);
  await screenshots('offline', { width: 480, height: 540 });
  sent.length = 0;
  await context.setOffline(false);
  await main.waitForFunction(() => document.getElementById('offline-banner').hidden);
  await until(() => calls('fetch_credits').length >= 1 && calls('start_sync_listener').length >= 1, 'refresh');
});

test('the account pane: a service that cannot be reached is said so, with Retry', async () => {
  // The start's account fetches find no service (the connection closes
  // without a reply, also for the client's own second try); the pane says
  // so instead of standing blank.
  await peer.script({ method: 'GET', path: '/api/credits', replies: Array.from({ length: 8 }, () => ({ fault: 'close' })) });
  await restart({});
  await main.click('#settings-account-tile');
  await until(() => shown('#acct-unreachable'), 'the unreachable note', 15000).catch(async (e) => {
    const credits = (await peer.requests()).filter((r) => r.path === '/api/credits').length;
    const dom = await main.evaluate(() => [document.getElementById('acct-unreachable')?.outerHTML,
      document.getElementById('account-section').hidden, document.body.className]);
    throw new Error(`${e.message}: fetches ${calls('fetch_credits').length}, peer ${credits}, ${JSON.stringify(dom)}, errors ${main.errors}`);
  });
  assert.ok(await shown('#account-section'));
  assert.equal(await text('#acct-unreachable .row-title'), "Can't reach Tarnwick");
  assert.ok(await shown('#acct-retry'));
  assert.equal(await text('#acct-retry'), 'Retry');
  assert.ok(!(await shown('#account-section .account-row')), 'no empty name row');
  assert.ok(await shown('#acct-signout'), 'signing out still works');
  await clearToasts();
  await screenshots('account-unreachable', { width: 720, height: 540 });

  // Retry asks again; once the service answers, the account is shown.
  for (let i = 0; i < 10 && (await shown('#acct-unreachable')); i += 1) {
    sent.length = 0;
    await main.click('#acct-retry');
    await until(() => calls('fetch_credits').length >= 1, 'a fetch');
    await until(async () => !(await main.evaluate(() => document.getElementById('acct-retry').disabled)), 'an answer');
  }
  await until(async () => !(await shown('#acct-unreachable')) && (await text('#acct-credits')) === '12,345 credits',
    'the account shown');
  assert.ok(await shown('#account-section .account-row'));
  await clearToasts();
});

test('the own service by its configured origin: the offline toast names its host, Dashboard opens its page', async () => {
  const host = new URL(peer.origin).host;
  // A balance clears the account-error latch of earlier errors.
  await emitToMain('credits-update', { credits: 5, email: 'ana@example.test' });
  await clearToasts();
  await emitToMain('credits-error', { reason: 'network', offline: true });
  await until(async () => (await toasts()).length === 1, 'the offline toast');
  const [toast] = await toasts();
  assert.equal(toast.title, 'No connection to Tarnwick');
  assert.ok(toast.message.includes(`ask IT to allow ${host}.`), toast.message);
  assert.ok(!toast.message.includes('api.tarnwick.ai'), toast.message);
  await clearToasts();

  // "Dashboard" of the account and the shortcuts' link: the service's own
  // /dashboard, as the back end's signed-in sign-in opens it.
  sent.length = 0;
  await main.click('#settings-account-tile');
  await main.click('#acct-dashboard');
  await main.evaluate(() => document.querySelector('.shortcuts-dashboard').click());
  await until(() => calls('open_url').length === 2, 'two addresses opened');
  assert.deepEqual(calls('open_url').map((c) => c.args.url), [`${peer.origin}/dashboard`, `${peer.origin}/dashboard`]);
  assert.deepEqual(main.errors, []);
});

test('the account tile names the person; the title-bar avatar: a click shows General, Enter or Space the account', async () => {
  await emitToMain('credits-update', { credits: 5, name: '  Ana Lima ', email: 'ana@example.test' });
  await main.waitForFunction(() => document.querySelector('#settings-account-tile .settings-account-label').textContent === 'Ana Lima');
  assert.equal(await text('#settings-account-tile .settings-account-badge'), 'A');
  assert.equal(await text('#settings-account-tile .settings-account-email'), 'ana@example.test');
  assert.equal(await text('#acct-name'), 'Ana Lima');

  const view = () => main.evaluate(() => document.querySelector('#settings-main > .settings-section.is-view')?.id);
  const rows = [
    { how: 'click', act: () => main.click('#account-chip'), view: 'settings-essentials' },
    { how: 'Enter', act: () => main.focus('#account-chip').then(() => main.keyboard.press('Enter')), view: 'account-section' },
    { how: 'Space', act: () => main.focus('#account-chip').then(() => main.keyboard.press(' ')), view: 'account-section' },
  ];
  for (const row of rows) {
    await main.evaluate(async () => (await import('/main/views/shell.js')).showSettingsView('behavior-section'));
    await row.act();
    await until(async () => (await storage())['settings-open-section'] === 'account-section', row.how);
    await until(async () => (await view()) === row.view, `${row.how}: ${row.view}`);
    // Nothing more is to come: a short look that the view stays.
    await sleep(150);
    assert.equal(await view(), row.view, `${row.how} stays on its view`);
    await main.evaluate(() => localStorage.removeItem('settings-open-section'));
  }
  await screenshots('account-tile', { width: 560, height: 540 });
  assert.deepEqual(main.errors, []);
});

test('the about section: its rows in order, "Send feedback" with its line', async () => {
  await main.evaluate(async () => (await import('/main/views/shell.js')).showSettingsView('help-about-section'));
  const rows = await main.evaluate(() => [...document.querySelectorAll('#help-about-section .settings-row .row-title')]
    .map((el) => el.textContent));
  assert.deepEqual(rows, ['Tarnwick AI', 'Send feedback', 'Setup tour', 'Welcome page', 'Tarnwick updates']);
  assert.equal(await text('#about-feedback'), 'Write feedback…');
  assert.equal(await main.evaluate(() => document.getElementById('about-feedback').closest('.settings-row')
    .querySelector('.row-desc').textContent), 'Tell us what works and what gets in your way');
  await screenshots('about-section', { width: 560, height: 640 });
});

// ---- toasts and the error classifier ----

test('toast lifetimes, and outside text in a toast stays text', async () => {
  await clearToasts();
  await main.evaluate(async () => {
    const { showToast } = await import('/main/toast.js');
    showToast({ type: 'info', title: 'Plain' });
    showToast({ type: 'warning', title: 'Long', duration: 120000, action: { label: 'Act', run: () => {} } });
    showToast({ type: 'bogus', title: '<img src=x onerror=window.__x=1>', message: '<b>m</b>' });
  });
  const shownToasts = await toasts();
  assert.deepEqual(shownToasts.map((x) => [x.type, x.lifetime]), [['info', 4000], ['warning', 8000], ['info', 4000]]);
  assert.equal(shownToasts[2].title, '<img src=x onerror=window.__x=1>');
  assert.equal(await main.evaluate(() => window.__x), undefined);
  await main.click('#toast-container .toast:nth-child(2) .toast-action');
  await until(async () => (await toasts()).length === 2, 'the action closes its toast');
  await clearToasts();
});

test('the error classifier: first match wins', async () => {
  const rows = [
    ['Not logged in', null],
    ['Please login first', null],
    ['No text selected', ['warning', 'No text selected', 4000, null]],
    ["Couldn't detect text here", ['warning', 'No text selected', 4000, null]],
    ['Could not register hotkey Ctrl+K', ['warning', 'Hotkey conflict', 10000, null]],
    ['read ECONNRESET timed out', ['error', 'Connection interrupted', 12000, null]],
    ['WSAECONNRESET', ['error', 'Connection interrupted', 12000, null]],
    ['The request timed out', ['error', 'Request timed out', 10000, null]],
    ['Use the Command Palette', ['info', 'Use Command Palette instead', undefined, 'Open Quick Actions']],
    ['Accessibility permission missing', ['warning', 'Limited mode: clipboard workflow', undefined, 'Open Quick Actions']],
    ['Boom', ['error', 'Error', 4000, null]],
  ];
  const got = await main.evaluate(async (texts) => {
    const { classifyError } = await import('/main/action-events.js');
    return texts.map((t) => {
      const r = classifyError(t);
      return r === null ? null : [r.type, r.title, r.duration, r.action ? r.action.label : null];
    });
  }, rows.map(([t]) => t));
  rows.forEach(([t, want], i) => assert.deepEqual(got[i], want, t));
  const conflict = await main.evaluate(async () => (await import('/main/action-events.js'))
    .classifyError('Could not register hotkey Ctrl+K').message);
  assert.ok(conflict.startsWith('Could not register hotkey Ctrl+K Another app'), conflict);
});

// ---- action events ----

test('a fix action: the typing pop-up, then the success with its sound and a credit fetch', async () => {
  await control.signIn(TOKEN);
  await control.bindShortcut('Ctrl+Alt+F', 'fix');
  await control.launch('notepad', { text: 'teh cat', name: 'editor' });
  await control.focus('editor');
  await control.select('editor', 'teh cat');
  sent.length = 0;
  await main.evaluate(() => { window.__plays.length = 0; });
  await control.actionAllowed();
  assert.deepEqual(await control.press('Ctrl+Alt+F'), { registered: true });
  await control.until(async () => (await control.field('editor')).text === 'the cat');
  await until(() => calls('show_typing_popup').length === 1, 'show_typing_popup');
  assert.equal(typeof calls('show_typing_popup')[0].args.label, 'string');
  assert.notEqual(calls('show_typing_popup')[0].args.label, '');
  await until(() => calls('close_typing_popup').length >= 1, 'close_typing_popup');
  await until(() => calls('fetch_credits').length >= 1, 'fetch_credits a second later');
  const plays = await until(() => main.evaluate(() => (window.__plays.length > 0 && window.__plays[0].outcome !== 'pending'
    ? window.__plays : null)), 'the sound');
  assert.equal(plays.length, 1);
  assert.ok(plays[0].src.endsWith('/sound.mp3'));
  assert.equal(plays[0].volume, 0.5);
  assert.equal(plays[0].outcome, 'played');

  // Sounds off: the same success plays nothing.
  await main.evaluate(() => localStorage.setItem('app-settings', '{"sounds":false}'));
  const closes = calls('close_typing_popup').length;
  await emitToMain('action-done', { type: 'fix', original: 'a', result: 'b' });
  // The page took the success (it closes the typing pop-up right after the
  // sound it would play).
  await until(() => calls('close_typing_popup').length > closes, 'the second success taken');
  assert.equal(await main.evaluate(() => window.__plays.length), 1);
  await main.evaluate(() => localStorage.removeItem('app-settings'));
});

test('a failing action: the classified toast and one notification pop-up, the back end\'s', async () => {
  await peer.script({ method: 'POST', path: '/api/process', replies: [json('{"error":"Boom from the service"}', 500)] });
  await control.select('editor', 'the cat');
  await clearToasts();
  sent.length = 0;
  const notified = async () => (await app.log()).split('\n').filter((l) => /\[notify\] title=/.test(l));
  const before = (await notified()).length;
  await control.actionAllowed();
  await control.press('Ctrl+Alt+F');
  await until(async () => (await toasts()).length === 1, 'the error toast', 15000);
  await until(async () => (await windowState('notification')).exists, 'the notification window');
  await until(async () => (await notified()).length > before, 'the notification in the log');
  const [toast] = await toasts();
  assert.equal(toast.type, 'error');
  assert.ok(calls('close_typing_popup').length >= 1);
  // One failure, one notification: the back end shows it with the failure
  // (the action's kind gives its title); the page adds only its toast.
  assert.equal(calls('show_notification_popup').length, 0);
  const shown = (await notified()).slice(before);
  assert.equal(shown.length, 1, shown.join('\n'));
  assert.match(shown[0], /type=error/);
  await screenshots('error-toast', { width: 480, height: 540 });

  await main.evaluate(() => localStorage.setItem('app-settings', '{"notifications":false}'));
  await clearToasts();
  sent.length = 0;
  await emitToMain('action-error', { message: 'No text selected' });
  await until(async () => (await toasts()).length === 1, 'toast');
  // No notification is to come: a short look that none does.
  await sleep(200);
  assert.equal(calls('show_notification_popup').length, 0);
  await main.evaluate(() => localStorage.removeItem('app-settings'));
  await clearToasts();
  // The failure's notification ends with the case: no page of it was
  // opened here, and the program waits long for a page that is slow to
  // load before it closes the window unfilled.
  await control.invoke('test_close_window', { label: 'notification' });
  await until(async () => !(await windowState('notification')).exists, 'the notification closed');
});

test('a typed trigger replaces text: "Text replaced" with Undo, and Undo restores the field', async () => {
  // The notifications of the tests before have gone.
  await until(async () => !(await windowState('notification')).exists, 'no notification left');
  // An instruction about the text above the caret: it is captured and replaced.
  await control.launch('notepad', { text: 'teh cat. ', name: 'typed' });
  await control.focus('typed');
  // The foreground tracker empties what was typed before it sees the switch.
  await control.seenInFront('typed');
  await control.idle();
  await control.type('tarnwick make it shorter  ');
  await control.until(async () => (await control.field('typed')).text === 'the cat', { timeout: 15000 });
  const state = await until(async () => {
    const s = await control.invoke('test_window_state', { label: 'notification' });
    return s.exists ? s : null;
  }, 'the notification window');
  const popup = await openWindow(context, state.url, { waitForHello: false });
  await popup.waitForFunction(() => !document.getElementById('notif-undo').hidden, null, { timeout: 30000 });
  assert.equal(await popup.evaluate(() => document.getElementById('notif-title').textContent), 'Text replaced');
  const { next } = await control.journal();
  await popup.click('#notif-undo');
  // The back end's undo pastes the replaced text back where the caret is.
  await control.until(async () => (await control.field('typed')).text.endsWith('teh cat.'), { timeout: 10000 });
  assert.equal(await control.clipboard(), 'teh cat.');
  await until(async () => !(await windowState('notification')).exists, 'closed by Undo');
  assert.ok((await control.journal(next)).lines.some((l) => l.startsWith('effect paste "teh cat."')));
  await popup.close().catch(() => {});
});

test('result-window events count only from the result window', async () => {
  const foreign = await control.invoke('test_build_window', { label: 'voice', page: 'test/bridge.html' });
  const other = await openWindow(context, withPage(foreign, '/test/bridge.html'));
  await main.evaluate(() => { window.__plays.length = 0; });
  sent.length = 0;
  await other.evaluate(() => window.host.emitTo('main', 'ai-result-insert', { prompt: 'p', result: 'r', mode: 'fix' }));
  await other.evaluate(() => window.host.emitTo('main', 'ai-result-dismiss', null));
  // Nothing is to come: a short look that nothing does.
  await sleep(500);
  assert.equal(calls('close_ai_result_window').length, 0);
  assert.equal(await main.evaluate(() => window.__plays.length), 0);
  await other.close();

  const own = await control.invoke('test_build_window', { label: 'ai-result', page: 'test/bridge.html' });
  const result = await openWindow(context, withPage(own, '/test/bridge.html'));
  await result.evaluate(() => window.host.emitTo('main', 'ai-result-insert', { prompt: 'p', result: 'r', mode: 'fix' }));
  await until(() => main.evaluate(() => window.__plays.length === 1), 'the success sound');
  await result.evaluate(() => window.host.emitTo('main', 'ai-result-dismiss', null));
  await until(() => calls('close_ai_result_window').length === 1, 'close_ai_result_window');
  await result.close();
  await control.invoke('test_close_window', { label: 'voice' });
});

test('start events drive the typing pop-up; the first-trigger hint shows once', async () => {
  await restart({});
  await listening('action-start', 'trigger-pending', 'show-toast');
  await emitToMain('action-start', { action: 'Fixing…', preview: true });
  await emitToMain('action-start', { action: '' });
  await emitToMain('action-start', { action: '<b>Fixing</b>' });
  await until(() => calls('show_typing_popup').length === 2, 'two shows');
  assert.deepEqual(calls('show_typing_popup').map((c) => c.args.label), ['Processing...', '<b>Fixing</b>']);
  assert.equal(calls('close_typing_popup').length, 1, 'the preview closes it');
  await clearToasts();
  for (let i = 0; i < 3; i++) await emitToMain('trigger-pending', { pattern: ' Tarnwick ', description: 'x' });
  await until(async () => (await toasts()).length === 1, 'the hint');
  // The hint shows once: a short look that no second one comes.
  await sleep(300);
  const [hint] = await toasts();
  assert.deepEqual([hint.title, hint.message, hint.lifetime], ['Almost ready', 'Press space twice to confirm.', 5500]);
  await emitToMain('show-toast', { title: '', message: 'from the back end' });
  await until(async () => (await toasts()).length === 2, 'show-toast');
  assert.equal((await toasts())[1].title, 'Done!');
  await clearToasts();
});

// ---- service sync ----

test('a service-side change of modes reaches the cache through the sync listener', async () => {
  const before = JSON.parse((await storage())['cached-modes']);
  assert.deepEqual(before, MODES_A);
  await peer.script(
    { method: 'GET', path: '/api/modes', always: true, replies: [json(JSON.stringify({ modes: MODES_B }))] },
    { method: 'GET', path: '/api/sync', always: true, replies: [json('{"modes":"2","shortcuts":"1","workflows":"1"}')] });
  // The back end polls every 30 s.
  await until(async () => (await toasts()).some((x) => x.title === 'Custom modes synced from dashboard'),
    'the modes toast', 45000);
  await until(async () => (await storage())['cached-modes'] === JSON.stringify(MODES_B), 'the new list cached');
  // An empty list from the service never replaces the cached one.
  await peer.script({ method: 'GET', path: '/api/modes', always: true, replies: [json('{"modes":[]}')] });
  await main.evaluate(async () => (await import('/main/sync.js')).refreshModes(true));
  assert.equal((await storage())['cached-modes'], JSON.stringify(MODES_B));
  await clearToasts();
});

// ---- signing out ----

test('a sign-in error of an action signs out silently, keeping everything but the two keys', async () => {
  await main.evaluate(() => localStorage.setItem('twk-theme', 'light'));
  await clearToasts();
  sent.length = 0;
  await emitToMain('action-error', { message: 'Not logged in' });
  await main.waitForFunction(() => document.body.classList.contains('is-logged-out'));
  const kept = await storage();
  assert.equal(kept['auth-token'], undefined);
  assert.equal(kept['cached-modes'], undefined);
  assert.equal(kept['twk-theme'], 'light');
  assert.equal(kept['twk-welcome-done'], '1');
  assert.deepEqual(await toasts(), []);
  await until(() => calls('set_auth_token').some((c) => c.args.token === ''), 'the back end signed out');
  await until(async () => (await peer.requests()).some((r) => r.path === '/api/auth/desktop-logout'),
    'desktop logout');
});

test('the sign-out button clears all page storage and tells the service', async () => {
  const countLogouts = async () => (await peer.requests()).filter((r) => r.method === 'POST' &&
    r.path === '/api/auth/desktop-logout').length;
  const logoutsBefore = await countLogouts();
  // A chosen language goes with the rest: the sign-in card shows in the default one.
  await restart({ 'auth-token': 'second-token', 'twk-welcome-done': '1', 'twk-language': 'de' });
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await main.waitForFunction(() => !document.getElementById('account-section').hidden, null, { timeout: 10000 });
  assert.equal(await main.evaluate(() => document.documentElement.lang), 'de');
  sent.length = 0;
  // The settings show one section at a time: the account tile opens this one.
  await main.click('#settings-account-tile');
  await main.click('#acct-signout');
  await main.waitForFunction(() => document.body.classList.contains('is-logged-out'));
  await until(async () => Object.keys(await storage()).every((k) => k === 'twk-theme'), 'storage cleared');
  await until(async () => (await countLogouts()) === logoutsBefore + 1, 'desktop logout').catch(async (e) => {
    throw new Error(`${e.message}: ${await countLogouts()} at the service, ${logoutsBefore} before; the page's: ` +
      `${main.logouts.join(', ') || 'none'}; get_service_origin asked ${calls('get_service_origin').length} times`);
  });
  const logout = (await peer.requests()).filter((r) => r.path === '/api/auth/desktop-logout').at(-1);
  assert.ok(logout.headers.some(([k, v]) => k.toLowerCase() === 'x-desktop-token' && v === 'second-token'));
  assert.ok(calls('set_auth_token').some((c) => c.args.token === ''));
  assert.ok(await main.evaluate(() => document.getElementById('account-section').hidden));
  await sizeAsked([400, 480], 'signed out');
  assert.equal((await control.state()).signedIn, false);
  await main.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await text('.login-subtitle'), 'Sign in to start using Tarnwick.');
  assert.equal(await text('#login-btn'), 'Sign in');
  assert.equal(await main.evaluate(() => document.getElementById('language-select').value), 'auto');
  // The account tile is back to "Account" with the person icon.
  assert.equal(await text('#settings-account-tile .settings-account-label'), 'Account');
  assert.ok(await main.$('#settings-account-tile .settings-account-badge svg'));
  assert.deepEqual(main.errors, []);
});

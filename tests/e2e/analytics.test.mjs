// The main window's product analytics against the running program: with a
// test key and a loopback ingestion server, the events of a fix action
// arrive in batches with counts and timings only, never the selected text
// or the answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, startPeer, launchBrowser, openWindow, openControl, until } from './harness.mjs';
import { seededProfile } from './profile.mjs';
import { MODES } from './main-page.mjs';

let peer; let app; let browser; let control;

before(async () => {
  peer = await startPeer([
    { method: 'POST', path: '/api/process', always: true,
      replies: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: '{"result":"the cat sat","creditsRemaining":41}' }] },
    { method: 'POST', path: '/batch/', always: true, replies: [{ status: 200, body: '{"status":1}' }] },
  ], { cors: true });
  app = await startApp([`--ai-origin=${peer.origin}`, `--connect-src=${peer.origin}`, `--analytics-origin=${peer.origin}`]);
  control = await openControl(app);
  browser = await launchBrowser();
});

after(async () => {
  control?.end();
  await browser?.close();
  assert.equal(await app?.stop(), 0, 'the back end quits cleanly on SIGTERM');
  await peer?.stop();
});

async function batches() {
  return (await peer.requests()).filter((r) => r.method === 'POST' && r.path === '/batch/').map((r) => r.body);
}

test('the events of a fix action reach the ingestion server without the selected text', async () => {
  const context = await seededProfile(browser, { 'auth-token': 'e2e-token', 'twk-welcome-done': '1',
    'twk-settings-tour-shown': '1', 'twk-seen-version': '0.0.1' });
  const main = await openWindow(context, app.mainUrl, { waitForHello: false });
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await control.signIn('e2e-token');
  await control.bindShortcut('Ctrl+Alt+F', 'fix');
  await control.launch('notepad', { text: 'teh cat sat', name: 'editor' });
  await control.focus('editor');
  await control.select('editor', 'teh cat sat');
  // The busy rule refuses an action within a second of the start.
  await control.actionAllowed();
  assert.deepEqual(await control.press('Ctrl+Alt+F'), { registered: true });
  await control.until(async () => (await control.field('editor')).text === 'the cat sat');

  const events = await until(async () => {
    const all = (await batches()).flatMap((b) => JSON.parse(b).batch);
    return all.some((e) => e.event === 'transform_success') ? all : null;
  }, { timeout: 25_000, every: 500 });
  const byName = Object.fromEntries(events.map((e) => [e.event, e]));
  assert.deepEqual(byName.app_launched.properties.launch_type, 'cold');
  assert.equal(byName.shortcut_triggered.properties.hotkey, 'Ctrl+Alt+F');
  const success = byName.transform_success.properties;
  assert.deepEqual({ mode: success.mode, input: success.input_chars, output: success.output_chars, words: success.word_count, hotkey: success.hotkey },
    { mode: 'fix', input: 11, output: 11, words: 3, hotkey: 'Ctrl+Alt+F' });
  assert.ok(success.duration_ms >= 0);
  assert.deepEqual({ os: success.os, platform: success.platform }, { os: 'linux', platform: 'desktop' });
  assert.match(success.app_version, /^\d+\.\d+\.\d+/);
  assert.equal(byName.first_transform.properties.mode, 'fix');
  for (const body of await batches()) {
    assert.equal(JSON.parse(body).api_key.startsWith('phc_'), true);
    assert.ok(!body.includes('teh cat') && !body.includes('the cat'), 'no selected text and no answer');
  }
  assert.equal(await main.evaluate(() => localStorage.getItem('session-had-success')), '1');
  assert.deepEqual(main.errors, []);
  await context.close();
});

test('settings changes send their events with the chosen values and nothing typed', async () => {
  const context = await seededProfile(browser, { 'auth-token': 'e2e-token', 'twk-welcome-done': '1',
    'twk-settings-tour-shown': '1', 'twk-seen-version': '0.0.1', 'cached-modes': JSON.stringify(MODES) });
  const main = await openWindow(context, app.mainUrl, { waitForHello: false });
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  // The settings are drawn from the back end's replies after the signed-in
  // view shows: the controls the case changes are there first.
  await main.waitForFunction(() => document.querySelector('.settings-toggle[data-setting="sounds"]') !== null
    && document.querySelector('input[name="close-behavior"][value="quit"]') !== null
    && document.querySelector('#triggers-list > *') !== null, null, { timeout: 10000 });
  const sent = (await batches()).length;
  await main.evaluate(() => {
    const change = (id, value, type = 'change') => {
      const el = document.getElementById(id);
      el.value = value;
      el.dispatchEvent(new Event(type, { bubbles: true }));
    };
    document.querySelector('.settings-toggle[data-setting="sounds"]').click();
    document.querySelector('input[name="close-behavior"][value="quit"]').click();
    change('theme-select', 'light');
    change('font-scale-select', 'large');
    change('language-select', 'fr');
    change('double-space-mode', '');
    change('trigger-word-input', 'zap', 'input');
    document.getElementById('trigger-add-btn').click();
    change('trigger-form-pattern', '/secret words ');
    change('trigger-form-scope', 'FollowingText');
    change('trigger-form-action', '__own');
    change('trigger-form-prompt', 'my own instruction', 'input');
    document.getElementById('trigger-form-save').click();
  });
  const wanted = {
    settings_changed: [{ setting: 'sounds', value: false }, { setting: 'doubleSpaceMode', value: 'none' },
      { setting: 'trigger_word', value: 'zap' }],
    close_behavior_changed: [{ value: 'quit' }],
    theme_changed: [{ theme: 'light' }],
    font_scale_changed: [{ scale: 'large' }],
    language_changed: [{ language: 'fr' }],
    typed_command_added: [{ scope: 'FollowingText', own: true }],
  };
  const pick = (e) => Object.fromEntries(Object.keys(e.properties).filter((k) => ['setting', 'value', 'theme', 'scale',
    'language', 'scope', 'own'].includes(k)).map((k) => [k, e.properties[k]]));
  const seen = await until(async () => {
    const events = (await batches()).slice(sent).flatMap((b) => JSON.parse(b).batch);
    const got = {};
    for (const e of events) if (e.event in wanted) (got[e.event] ??= []).push(pick(e));
    const all = Object.entries(wanted).every(([name, list]) => list.every((w) =>
      (got[name] ?? []).some((g) => JSON.stringify(g) === JSON.stringify(w))));
    return all ? got : null;
  }, { timeout: 25_000, every: 500 });
  assert.ok(seen);
  for (const body of (await batches()).slice(sent)) {
    assert.ok(!body.includes('secret words') && !body.includes('my own instruction'), 'no typed command text');
  }
  assert.deepEqual(main.errors, []);
  await context.close();
});

// A sign-in token as the service issues it: its payload names the user.
function tokenOf(payload) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part(payload)}.sig`;
}

test('a start with a stored token identifies the user; the sign-out\'s logout goes out before the storage is wiped', async () => {
  const token = tokenOf({ sub: 'user-42', email: 'ana@example.test' });
  const context = await seededProfile(browser, { 'auth-token': token, 'twk-welcome-done': '1',
    'twk-settings-tour-shown': '1', 'twk-seen-version': '0.0.1' });
  const main = await openWindow(context, app.mainUrl, { waitForHello: false });
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  // Identified at the start, without a sign-in in this run.
  await main.waitForFunction(() => JSON.parse(localStorage.getItem('twk-analytics-id') ?? '{}').userId === 'user-42');
  assert.equal(JSON.parse(await main.evaluate(() => localStorage.getItem('twk-analytics-id'))).email, 'ana@example.test');

  const sent = (await batches()).length;
  await main.evaluate(() => document.getElementById('acct-signout').click());
  await main.waitForFunction(() => document.body.classList.contains('is-logged-out'));
  await main.waitForFunction(() => localStorage.getItem('twk-analytics-queue') === null);
  // Well within the 10 s batch period: the sign-out sent it itself.
  const events = await until(async () => {
    const all = (await batches()).slice(sent).flatMap((b) => JSON.parse(b).batch);
    return all.some((e) => e.event === 'logout') ? all : null;
  }, { timeout: 30000, every: 100 });
  const logout = events.find((e) => e.event === 'logout');
  assert.equal(logout.distinct_id, 'user-42', 'the event of the user who signed out');
  const everything = (await batches()).flatMap((b) => JSON.parse(b).batch);
  assert.ok(everything.some((e) => e.event === '$identify' && e.distinct_id === 'user-42'));
  assert.deepEqual(main.errors, []);
  await context.close();
});

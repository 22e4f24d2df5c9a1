// The shortcut settings, the own-key editor of the provider panel and the AI
// provider window, against the running program and a loopback peer that
// plays the own service and every provider. One program and one main page
// for the file; the tests run in order, each leaving the state the next one
// starts from.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import {
  startApp, startPeer, launchBrowser, openControl, withPage, until as pollUntil, painted, SOURCE_PAGES,
} from './harness.mjs';

const ARTIFACTS = path.resolve('tests/e2e/.artifacts');
const json = (body, status = 200) => ({ status, headers: { 'Content-Type': 'application/json' }, body: typeof body === 'string' ? body : JSON.stringify(body) });
const MODES = [
  { value: 'fix', label: 'Fix grammar', custom: false },
  { value: 'translate', label: 'Translate', custom: false },
  { value: 'm-pirate', label: 'Pirate', prompt: 'Arr.', custom: true },
];
const XSS = '<img src=x onerror=window.__x=1>';
const KEYS = {
  openai: 'sk-openai-0123456789abcdef',
  anthropic: 'sk-ant-0123456789abcdef',
  gemini: 'AIza-gemini-0123456789',
  openrouter: 'sk-or-0123456789abcdef',
  custom: 'local-key-0123456789',
};
// Where each provider's plain request lands on the peer, and its answer.
const ROUTES = {
  openai: ['/v1/chat/completions', (text) => ({ choices: [{ message: { content: text } }] })],
  anthropic: ['/v1/messages', (text) => ({ content: [{ type: 'text', text }] })],
  gemini: ['/v1beta/models/gemini-3.1-flash-lite:generateContent', (text) => ({ candidates: [{ content: { parts: [{ text }] } }] })],
  openrouter: ['/api/v1/chat/completions', (text) => ({ choices: [{ message: { content: text } }] })],
  custom: ['/custom/v1/chat/completions', (text) => ({ choices: [{ message: { content: text } }] })],
};

let peer;
let app;
let control;
let browser;
let context;
let main;
const sent = [];
// When set, the bridge answers the next set_builtin_shortcuts with this
// error instead of passing it to the back end (a refusal the picker's
// accelerators cannot provoke).
let refuseBuiltin = null;
// When set, the back end's answers to get_byok_config wait here until
// releaseConfig() (a configuration read that comes late).
let heldConfig = null;
// The calls the page made, by id, and those whose answer has been handed to
// the page, in order: {id, cmd}.
const asked = new Map();
const answered = [];

async function routeBridge(page) {
  await page.routeWebSocket(/__twk\/bridge/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      if (typeof m === 'string') {
        const frame = JSON.parse(m);
        if (refuseBuiltin !== null && frame.kind === 'call' && frame.cmd === 'set_builtin_shortcuts') {
          ws.send(JSON.stringify({ id: frame.id, err: refuseBuiltin }));
          refuseBuiltin = null;
          return;
        }
        if (heldConfig !== null && frame.kind === 'call' && frame.cmd === 'get_byok_config') heldConfig.ids.add(frame.id);
        if (frame.kind === 'call') asked.set(frame.id, frame.cmd);
      }
      server.send(m);
    });
    const pass = (m) => {
      ws.send(m);
      const id = typeof m === 'string' ? JSON.parse(m).id : undefined;
      if (asked.has(id)) answered.push({ id, cmd: asked.get(id) });
    };
    server.onMessage((m) => {
      if (heldConfig !== null && typeof m === 'string' && heldConfig.ids.has(JSON.parse(m).id)) {
        heldConfig.replies.push(() => pass(m));
        return;
      }
      pass(m);
    });
  });
}

function releaseConfig() {
  const held = heldConfig;
  heldConfig = null;
  for (const send of held.replies) send();
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const calls = (cmd) => sent.filter((c) => c.cmd === cmd);
// Waits until the page has been handed the answer to a `cmd` call made
// after the mark (`answered.length` then), and has had a turn to take it.
async function answeredSince(mark, cmd, what) {
  await until(() => answered.slice(mark).some((a) => a.cmd === cmd), what);
  await main.evaluate(() => new Promise((r) => { setTimeout(r, 0); }));
}

const until = (probe, what, timeout = 10000) => pollUntil(probe, { timeout })
  .catch((err) => { throw new Error(`${what}: ${err.message}`); });

function record(page) {
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (typeof f.payload !== 'string') return;
    const frame = JSON.parse(f.payload);
    if (frame.kind === 'call') sent.push({ cmd: frame.cmd, args: frame.args ?? {} });
    if (frame.kind === 'host') sent.push({ cmd: `host:${frame.op}`, args: frame.args ?? {} });
  }));

  return page;
}

const toastTitles = () => main.evaluate(() => [...document.querySelectorAll('#toast-container .toast:not(.hiding) .toast-title')]
  .map((el) => el.textContent));
const clearToasts = () => main.evaluate(() => document.getElementById('toast-container').replaceChildren());
const invoke = async (command, args = {}) => control.invoke(command, args);
// The service keeps what the page saved, as the real one does: its list
// becomes the page's stored one, so a refresh of the page reads it back.
async function mirrorShortcuts() {
  const list = JSON.parse(await main.evaluate(() => localStorage.getItem('user-shortcuts')));
  await peer.script({ method: 'GET', path: '/api/shortcuts', always: true, replies: [json({ shortcuts: list })] });
  return list;
}

async function look(page, theme, language) {
  await page.evaluate(async ([th, lang]) => {
    localStorage.setItem('twk-theme', th);
    window.dispatchEvent(new Event('twk-appearance-changed'));
    document.documentElement.setAttribute('data-theme', th);
    await (await import('/assets/i18n.js')).setLanguage(lang);
  }, [theme, language]);
  await painted(page);
}

// English light and dark, and Arabic right to left.
async function screenshots(page, name, prepare = async () => {}) {
  await mkdir(ARTIFACTS, { recursive: true });
  for (const [theme, language] of [['light', 'en'], ['dark', 'en'], ['dark', 'ar'], ['light', 'ar']]) {
    await look(page, theme, language);
    await prepare();
    await page.screenshot({ path: path.join(ARTIFACTS, `${name}-${theme}-${language}.png`) });
  }
  await look(page, 'dark', 'en');
}

async function showPanel(panel) {
  await main.evaluate(async (p) => (await import('/main/views/shell.js')).switchPanel(p), panel);
  await main.waitForFunction((p) => document.querySelector(`.panel[data-panel="${p}"]`).classList.contains('visible'), panel);
}

before(async () => {
  peer = await startPeer([
    { method: 'GET', path: '/api/credits', always: true, replies: [json({ credits: 1234, credits_total: 2000, email: 'ana@example.test' })] },
    { method: 'GET', path: '/api/modes', always: true, replies: [json({ modes: MODES })] },
    // The service holds one shortcut whose accelerator has no "+".
    { method: 'GET', path: '/api/shortcuts', always: true, replies: [json({ shortcuts: [{ id: 'old', hotkey: 'F5', mode: 'fix' }] })] },
    { method: 'POST', path: '/api/shortcuts', always: true, replies: [json({ ok: true })] },
    { method: 'GET', path: '/api/workflows', always: true, replies: [json({ workflows: [] })] },
    { method: 'GET', path: '/api/sync', always: true, replies: [json({})] },
    { method: 'POST', path: '/api/events', always: true, replies: [json({})] },
    { method: 'POST', path: '/api/process', always: true, replies: [json({ result: 'the cat', creditsRemaining: 41 })] },
    { method: 'GET', path: '/api/v1/models', always: true, replies: [json({ data: [] })] },
  ]);
  app = await startApp([`--ai-origin=${peer.origin}`, SOURCE_PAGES]);
  control = await openControl(app);
  browser = await launchBrowser();
  context = await browser.newContext({ locale: 'en-US', viewport: { width: 620, height: 720 } });
  main = record(await context.newPage());
  await routeBridge(main);
  await main.goto(app.mainUrl);
  await main.evaluate(() => {
    localStorage.setItem('auth-token', 'page-token-1');
    localStorage.setItem('has-launched-before', 'true');
    localStorage.setItem('twk-welcome-done', '1');
    // The settings show one section at a time: these tests work in Shortcuts.
    localStorage.setItem('settings-view', 'shortcuts-section');
  });
  await main.reload();
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await main.waitForFunction(() => document.getElementById('builtin-key-voice')?.textContent === 'Ctrl+Shift+M');
});

after(async () => {
  control?.end();
  await browser?.close();
  const code = await app?.stop();
  await peer?.stop();
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

// ---- Shortcuts ----

test('a stored accelerator without "+" reads as unset; a new shortcut set in the picker runs its mode on the editor', async () => {
  await main.waitForFunction(() => document.querySelectorAll('#shortcuts-list .shortcut-item').length === 1);
  // An empty accelerator shows as empty (the button's label names its work).
  assert.equal(await main.textContent('#shortcuts-list .shortcut-key'), '');
  assert.ok(await main.evaluate(() => document.querySelector('#shortcuts-list .shortcut-key').classList.contains('is-empty')));

  sent.length = 0;
  await main.click('#add-shortcut-btn');
  await main.waitForFunction(() => document.querySelectorAll('#shortcuts-list .shortcut-item').length === 2);
  const stored = await mirrorShortcuts();
  assert.equal(stored[1].hotkey, 'Click to set');
  assert.equal(stored[1].mode, 'fix', 'the first mode of the list');
  assert.ok(calls('save_shortcuts').length >= 1, 'signed in: the list goes to the service');

  // The picker: K alone only chooses K; Ctrl+Alt+J commits at once.
  await main.locator('#shortcuts-list .shortcut-key').nth(1).click();
  await main.waitForSelector('#key-picker:not([hidden])');
  assert.equal(await main.evaluate(() => document.activeElement.textContent), 'Ctrl', 'focus on the first modifier');
  await main.keyboard.press('k');
  assert.equal(await main.textContent('.kp-preview'), 'Add at least one modifier');
  assert.equal(await main.evaluate(() => document.querySelector('.kp-save').disabled), true);
  await main.screenshot({ path: path.join(ARTIFACTS, 'shortcuts-picker-hint.png') });
  await main.keyboard.press('Control+Alt+J');
  await main.waitForSelector('#key-picker', { state: 'hidden' });
  await main.waitForFunction(() => document.querySelectorAll('#shortcuts-list .shortcut-key')[1]?.textContent === 'Ctrl+Alt+J');
  const list = await mirrorShortcuts();
  assert.equal(list[1].hotkey, 'Ctrl+Alt+J');
  await until(() => calls('update_shortcuts').some((c) => c.args.shortcuts.some((s) => s.hotkey === 'Ctrl+Alt+J')), 'registered');

  await control.signIn('page-token-1');
  await control.launch('notepad', { text: 'teh cat', name: 'editor' });
  await control.select('editor', 'teh cat');
  await control.actionAllowed();
  await until(async () => (await control.press('Ctrl+Alt+J')).registered, 'the shortcut is held', 5000);
  await until(async () => (await control.field('editor')).text === 'the cat', 'the fix landed');
  const process = (await peer.requests()).filter((r) => r.path === '/api/process');
  assert.ok(process.some((r) => JSON.parse(r.body).mode === 'fix'), 'the mode of the shortcut reached the service');
  assert.deepEqual(main.errors, []);
});

test('the key picker keeps the keyboard after a click on its title or padding; Escape still closes it', async () => {
  await main.waitForSelector('#builtin-key-voice');
  for (const spot of ['.kp-title', '.kp-card']) {
    await main.click('#builtin-key-voice');
    await main.waitForSelector('#key-picker:not([hidden])');
    // A click on the title, or on the card's padding (its top left corner).
    if (spot === '.kp-card') await main.click(spot, { position: { x: 4, y: 4 } });
    else await main.click(spot);
    assert.ok(await main.evaluate(() => document.querySelector('.kp-card').contains(document.activeElement)), spot);
    // The picker opened on Ctrl+Shift+M: K takes the place of M.
    await main.keyboard.press('k');
    assert.deepEqual(await main.$$eval('.kp-preview kbd', (els) => els.map((e) => e.textContent)), ['Ctrl', 'Shift', 'K'], spot);
    await main.keyboard.press('Escape');
    await main.waitForSelector('#key-picker', { state: 'hidden' });
    assert.equal(await main.evaluate(() => document.activeElement?.id), 'builtin-key-voice', spot);
  }
  assert.equal(await main.textContent('#builtin-key-voice'), 'Ctrl+Shift+M', 'nothing changed');
  assert.deepEqual(main.errors, []);
});

test('with an empty modes list the mode select shows the empty text, not the built-in actions', async () => {
  await main.evaluate(async () => {
    localStorage.removeItem('cached-modes');
    (await import('/main/sync.js')).forgetModes();
    (await import('/main/views/shortcuts.js')).drawUserList();
  });
  await main.waitForSelector('#shortcuts-list .shortcut-item');
  const selects = await main.evaluate(() => [...document.querySelectorAll('#shortcuts-list .shortcut-mode-select')]
    .map((sel) => ({ options: sel.options.length, value: sel.value })));
  assert.ok(selects.length > 0);
  for (const sel of selects) assert.deepEqual(sel, { options: 0, value: '' });
  const shown = await main.evaluate(() => [...document.querySelectorAll('#shortcuts-list .shortcut-controls')]
    .map((c) => c.textContent.trim()));
  for (const text of shown) assert.equal(text, '');
  // A new shortcut then has the empty text as its mode.
  await main.click('#add-shortcut-btn');
  const list = JSON.parse(await main.evaluate(() => localStorage.getItem('user-shortcuts')));
  assert.equal(list.at(-1).mode, '');
  await screenshots(main, 'shortcuts-no-modes');
  // The list back as it was.
  await main.evaluate(async (l) => {
    localStorage.setItem('user-shortcuts', JSON.stringify(l.slice(0, -1)));
    await (await import('/main/sync.js')).refreshModes(true);
    (await import('/main/views/shortcuts.js')).drawUserList();
  }, list);
  await main.waitForFunction(() => document.querySelector('#shortcuts-list .shortcut-mode-select')?.options.length > 0);
  await mirrorShortcuts();
  assert.deepEqual(main.errors, []);
});

test('translate gets English, custom modes sit in their own group, delete says so', async () => {
  const mode = main.locator('#shortcuts-list .shortcut-mode').nth(1);
  assert.deepEqual(await mode.evaluate((s) => [...s.querySelectorAll('optgroup')].map((g) => g.label)), ['Custom Modes']);
  await mode.evaluate((s) => { s.value = 'translate'; s.dispatchEvent(new Event('change', { bubbles: true })); });
  await main.waitForFunction(() => document.querySelectorAll('#shortcuts-list .shortcut-lang').length === 1);
  const list = await mirrorShortcuts();
  assert.equal(list[1].language, 'English');
  await mkdir(ARTIFACTS, { recursive: true });
  await showPanel('settings');
  await main.evaluate(() => document.getElementById('shortcuts-section').scrollIntoView());
  await screenshots(main, 'shortcuts-list', () => main.evaluate(() => document.getElementById('shortcuts-section').scrollIntoView()));

  await clearToasts();
  await main.locator('#shortcuts-list .shortcut-delete').first().click();
  await main.waitForFunction(() => document.querySelectorAll('#shortcuts-list .shortcut-item').length === 1);
  assert.ok((await toastTitles()).includes('Shortcut removed'));
  await mirrorShortcuts();
});

test('built-in shortcuts: changed in the picker, a duplicate refused in the page, turned off, reset after arming', async () => {
  sent.length = 0;
  await main.click('#builtin-key-voice');
  await main.waitForSelector('#key-picker:not([hidden])');
  await screenshots(main, 'shortcuts-picker');
  await main.keyboard.press('Control+Shift+K');
  await main.waitForFunction(() => document.getElementById('builtin-key-voice').textContent === 'Ctrl+Shift+K');
  await until(() => calls('set_builtin_shortcuts').length === 1, 'sent');
  // Sent is not yet applied: the back end holds the new combination once it
  // has read the command.
  await until(async () => (await invoke('get_builtin_shortcuts')).voice === 'Ctrl+Shift+K', 'stored');

  // Quick Actions' accelerator in another letter case: refused without a call.
  await clearToasts();
  sent.length = 0;
  await main.click('#builtin-key-voice');
  await main.waitForSelector('#key-picker:not([hidden])');
  for (const k of ['Control', 'Shift', 'A']) await main.keyboard.down(k);
  for (const k of ['A', 'Shift', 'Control']) await main.keyboard.up(k);
  await until(async () => (await toastTitles()).includes('Ctrl+Shift+A is already used by another shortcut'), 'refused');
  assert.equal(calls('set_builtin_shortcuts').length, 0);
  assert.equal(await main.textContent('#builtin-key-voice'), 'Ctrl+Shift+K');

  // Turn off.
  await main.click('[data-builtin="ocr"] .builtin-off-btn');
  await main.waitForFunction(() => document.getElementById('builtin-key-ocr').classList.contains('disabled-key'));
  assert.equal(await main.textContent('#builtin-key-ocr'), 'Not set');
  await until(async () => (await invoke('get_builtin_shortcuts')).ocr === '', 'stored off');

  // Reset: armed by the first click, done by the second.
  await main.click('#builtin-reset-btn');
  assert.equal(await main.textContent('#builtin-reset-btn'), 'Reset all?');
  await main.click('#builtin-reset-btn');
  await main.waitForFunction(() => document.getElementById('builtin-key-voice').textContent === 'Ctrl+Shift+M');
  assert.equal(await main.textContent('#builtin-key-ocr'), 'Ctrl+Shift+O');
  assert.equal(await main.textContent('#builtin-reset-btn'), 'Reset');
});

test('a change the back end refuses is rolled back and its error shown', async () => {
  await clearToasts();
  refuseBuiltin = 'Voice is not a valid shortcut: Ctrl+Shift+9';
  await main.click('#builtin-key-voice');
  await main.waitForSelector('#key-picker:not([hidden])');
  await main.keyboard.press('Control+Shift+Digit9');
  await until(async () => (await toastTitles()).includes('Voice is not a valid shortcut: Ctrl+Shift+9'), 'the error shown');
  assert.equal(await main.textContent('#builtin-key-voice'), 'Ctrl+Shift+M');
  assert.equal((await invoke('get_builtin_shortcuts')).voice, 'Ctrl+Shift+M');
});

test('a second click on Reset after 4 s only arms it again', async () => {
  sent.length = 0;
  await main.click('#builtin-reset-btn');
  await main.waitForFunction(() => !document.getElementById('builtin-reset-btn').classList.contains('is-armed'), null, { timeout: 30000 });
  await main.click('#builtin-reset-btn');
  assert.equal(await main.textContent('#builtin-reset-btn'), 'Reset all?');
  assert.equal(calls('reset_builtin_shortcuts').length, 0);
});

test('a combination another program holds: the person is told through an action error toast', async () => {
  await control.holdElsewhere('Ctrl+Alt+Q');
  await clearToasts();
  await main.click('#add-shortcut-btn');
  await main.waitForFunction(() => document.querySelectorAll('#shortcuts-list .shortcut-item').length === 2);
  await main.locator('#shortcuts-list .shortcut-key').nth(1).click();
  await main.waitForSelector('#key-picker:not([hidden])');
  await main.keyboard.press('Control+Alt+Q');
  await main.waitForSelector('#key-picker', { state: 'hidden' });
  await until(() => main.evaluate(() => [...document.querySelectorAll('#toast-container .toast-error .toast-message')]
    .some((m) => m.textContent.startsWith('Another app is already using Ctrl+Alt+Q'))), 'the error toast');
  assert.equal((await control.press('Ctrl+Alt+Q')).registered, false);
  // The entry is kept as set; removing it leaves the working one.
  await main.locator('#shortcuts-list .shortcut-delete').nth(1).click();
  await main.waitForFunction(() => document.querySelectorAll('#shortcuts-list .shortcut-item').length === 1);
  await mirrorShortcuts();
});

// ---- The own-key editor ----

// Picks a provider card and waits for the save and the reload after it.
async function pickProvider(id) {
  const from = sent.length;
  const mark = answered.length;
  await main.click(`.byok-provider-card[data-provider="${id}"]`);
  await main.waitForFunction((p) => document.getElementById('byok-provider').value === p, id);
  if (sent.slice(from).some((c) => c.cmd === 'save_byok_config')) {
    await until(() => {
      const after = answered.slice(mark);
      const save = after.findIndex((c) => c.cmd === 'save_byok_config');
      return save >= 0 && after.slice(save).some((c) => c.cmd === 'get_byok_config');
    }, `${id} reloaded`);
    await main.evaluate(() => new Promise((r) => { setTimeout(r, 0); }));
  }
}

// Leaving the field saves the key and, the field having changed, tests it:
// that test's request has reached the peer once its result shows, so that a
// reply scripted after this goes to the case's own request.
async function pasteKey(key) {
  await main.click('#byok-api-key');
  await main.fill('#byok-api-key', key);
  await main.evaluate(() => document.getElementById('byok-api-key').blur());
  await main.waitForFunction(() => document.getElementById('byok-key-status').textContent === '✓ Key saved');
  await main.waitForFunction(() => !document.getElementById('byok-test-key').disabled
    && !document.getElementById('byok-test-result').classList.contains('is-busy'));
}

async function testResult() {
  await main.click('#byok-test-key');
  return main.waitForFunction(() => {
    const box = document.getElementById('byok-test-result');
    return !box.hidden && !box.classList.contains('is-busy') ? { text: box.textContent, ok: box.classList.contains('is-ok') } : null;
  }, null, { timeout: 20000 }).then((h) => h.jsonValue());
}

// The person picks a provider and types its key at once: the provider's
// configuration, read after the pick, arrives while they type and says
// there is no key yet. What they typed stays and is saved as they leave.
test('a key typed while the picked provider still loads is kept and saved', async () => {
  await showPanel('provider');
  await pickProvider('openai');
  heldConfig = { ids: new Set(), replies: [] };
  await main.click('.byok-provider-card[data-provider="anthropic"]');
  await until(() => heldConfig.replies.length > 0, 'the configuration read');
  await main.click('#byok-api-key');
  await main.fill('#byok-api-key', KEYS.anthropic);
  await main.evaluate(() => { document.getElementById('byok-key-status').textContent = 'read pending'; });
  releaseConfig();
  await main.waitForFunction(() => document.getElementById('byok-key-status').textContent !== 'read pending');
  assert.equal(await main.inputValue('#byok-api-key'), KEYS.anthropic, 'what the person typed');
  await main.evaluate(() => document.getElementById('byok-api-key').blur());
  await main.waitForFunction(() => document.getElementById('byok-key-status').textContent === '✓ Key saved');
  const config = await invoke('get_byok_config');
  assert.equal(config.provider, 'anthropic');
  assert.equal(config.has_key, true);
});

test('each provider: configured, tested, and used for a fix through the own key; the key never stays in the page', async () => {
  await showPanel('provider');
  await peer.script({ method: 'POST', path: '/custom/v1/chat/completions', always: true, replies: [json(ROUTES.custom[1]('ok'))] });
  for (const id of ['openai', 'anthropic', 'gemini', 'openrouter', 'custom']) {
    const [route, answer] = ROUTES[id];
    await pickProvider(id);
    if (id === 'custom') {
      await main.fill('#byok-base-url', `${peer.origin}/custom/v1`);
      await main.dispatchEvent('#byok-base-url', 'change');
      await main.fill('#byok-custom-model', 'Qwen/Qwen2.5-7B');
      await main.dispatchEvent('#byok-custom-model', 'change');
    }
    await pasteKey(KEYS[id]);
    const shownKey = await main.inputValue('#byok-api-key');
    assert.equal(shownKey, `${KEYS[id].slice(0, 4)}...${KEYS[id].slice(-4)}`, id);
    const html = await main.evaluate(() => document.documentElement.outerHTML
      + [...document.querySelectorAll('input')].map((i) => i.value).join('|'));
    assert.ok(!html.includes(KEYS[id]), `${id}: the key is not in the page`);
    assert.equal(await main.evaluate(() => document.getElementById('toggle-byok-active').classList.contains('active')), true);
    assert.equal(await main.textContent('#byok-mode-status'), 'Using your API key');

    await peer.script({ method: 'POST', path: route, replies: [json(answer('hi'))] });
    const result = await testResult();
    assert.ok(result.ok, `${id}: ${result.text}`);
    assert.match(result.text, /key is valid!/);

    await peer.script({ method: 'POST', path: route, replies: [json(answer(`fixed by ${id}`))] });
    await control.setText('editor', 'teh dog');
    await control.select('editor', 'teh dog');
    // Once the busy rule takes a new run (the last one delivered a moment ago).
    await control.actionAllowed();
    await control.press('Ctrl+Alt+J');
    await until(async () => (await control.field('editor')).text === `fixed by ${id}`, id).catch(async (e) => {
      throw new Error(`${e.message}: ${(await app.log()).split('\n').slice(-8).join('\n')}`);
    });
    const reqs = (await peer.requests()).filter((r) => r.path === route);
    const auth = JSON.stringify(reqs.at(-1).headers);
    assert.ok(auth.includes(KEYS[id]), `${id}: the provider got the key`);
  }
  const log = await app.log();
  for (const key of Object.values(KEYS)) assert.ok(!log.includes(key), 'no key in the log');
  await screenshots(main, 'provider-panel', () => main.evaluate(() => document.querySelector('.panels').scrollTo(0, 0)));
  await screenshots(main, 'provider-panel-key', () => main.evaluate(() => document.getElementById('byok-api-key').scrollIntoView()));
});

test('key test failures show the back end text: 401, 429 and a time-out', async () => {
  await pickProvider('openai');
  const rows = [
    [{ status: 401, body: '{"error":{"message":"bad"}}' }, 'Invalid API key.'],
    [json({ error: { message: 'Rate limit reached for requests' } }, 429), 'Rate limit reached for requests'],
    [{ fault: 'hang' }, /^Connection failed: /],
  ];
  for (const [reply, want] of rows) {
    await peer.script({ method: 'POST', path: '/v1/chat/completions', replies: [reply] });
    const result = await testResult();
    assert.equal(result.ok, false);
    if (want instanceof RegExp) assert.match(result.text, want);
    else assert.equal(result.text, want);
  }
  await main.screenshot({ path: path.join(ARTIFACTS, 'provider-panel-test-error.png') });
});

test('bad keys and endpoints: two keys in one paste are refused, a 4 KB key is kept, a file URL is not stored', async () => {
  await pickProvider('anthropic');
  // A one-line field drops line breaks itself; a tab or space inside is refused.
  for (const bad of ['sk-ant-one\tsk-two', 'sk-ant-one sk-two']) {
    sent.length = 0;
    await main.click('#byok-api-key');
    await main.evaluate((v) => { const f = document.getElementById('byok-api-key'); f.value = v; f.blur(); }, bad);
    await main.waitForFunction(() => document.getElementById('byok-key-status').classList.contains('is-error'));
    assert.equal(calls('save_byok_config').length, 0);
  }
  const big = `sk-${'x'.repeat(4096)}`;
  await pasteKey(big);
  assert.equal(await main.inputValue('#byok-api-key'), `sk-x...xxxx`);

  await pickProvider('custom');
  const before = (await invoke('get_byok_config')).base_url;
  await main.fill('#byok-base-url', 'file:///etc/passwd');
  await main.dispatchEvent('#byok-base-url', 'change');
  await main.waitForFunction(() => !document.querySelector('.byok-field-error').hidden);
  // Nothing is to be saved: a short look that nothing is.
  await sleep(200);
  assert.equal((await invoke('get_byok_config')).base_url, before);
  await main.fill('#byok-base-url', `${peer.origin}/custom/v1`);
  await main.dispatchEvent('#byok-base-url', 'change');
});

test('the model combobox: a stored model off the list, two words, nothing matching, markup in a label', async () => {
  await pickProvider('anthropic');
  await main.evaluate(() => { document.getElementById('byok-custom-model').value = ''; });
  await main.dispatchEvent('#byok-custom-model', 'change');
  await main.fill('#byok-model-search', 'claude son');
  // The provider's list may still be rebuilt from the configuration the
  // pick reloads; the query is kept, and its options come with the list.
  // (A failure says what the page shows instead.)
  const options = await main.waitForFunction(() => {
    const els = [...document.querySelectorAll('#byok-model-list [role="option"]')];
    return els.length > 0 ? els.map((e) => [e.textContent, e.querySelectorAll('mark').length]) : null;
  }).then((h) => h.jsonValue(), async (e) => {
    const shown = await main.evaluate(() => ({
      provider: document.getElementById('byok-provider').value,
      query: document.getElementById('byok-model-search').value,
      open: document.getElementById('byok-model-combo').classList.contains('open'),
      list: document.getElementById('byok-model-list').textContent,
      models: [...document.getElementById('byok-model').options].map((o) => o.value),
      focus: document.activeElement?.id,
    }));
    throw new Error(`${e.message}: ${JSON.stringify(shown)}; calls ${JSON.stringify(answered.slice(-8))}`);
  });
  assert.deepEqual(options, [['Claude Sonnet 4.6 (balanced)', 2]]);
  await main.keyboard.press('Enter');
  await main.waitForFunction(() => document.getElementById('byok-model').value === 'claude-sonnet-4-6');
  await main.fill('#byok-model-search', 'zzz');
  assert.equal(await main.textContent('#byok-model-list'), 'No matching model');
  await main.keyboard.press('Escape');

  await invoke('save_byok_config', { provider: 'anthropic', model: 'claude-9', apiKey: null, baseUrl: null });
  await showPanel('settings');
  await showPanel('provider');
  await main.waitForFunction(() => document.getElementById('byok-model').options[0]?.text === 'claude-9 (custom)');

  // OpenRouter's live list: 500 models, one with markup in its label.
  const models = Array.from({ length: 500 }, (_, i) => ({ id: `vendor${i % 7}/model-${i}`, name: i === 3 ? XSS : `Model ${i}`, pricing: { prompt: '1' } }));
  await peer.script({ method: 'GET', path: '/api/v1/models', replies: [json({ data: models })] });
  await main.evaluate(() => localStorage.removeItem('twk-openrouter-models'));
  await pickProvider('openrouter');
  await main.waitForFunction(() => document.getElementById('byok-model').options.length >= 500);
  await main.fill('#byok-model-search', 'img');
  await main.waitForSelector('#byok-model-list [role="option"]');
  assert.equal(await main.evaluate(() => window.__x), undefined);
  assert.ok((await main.textContent('#byok-model-list')).includes('<img'));
  const cache = JSON.parse(await main.evaluate(() => localStorage.getItem('twk-openrouter-models')));
  assert.equal(cache.models.length, 500);
  await main.keyboard.press('Escape');
});

test('the model list rebuilt by the back end while the person types keeps their query', async () => {
  await pickProvider('anthropic');
  await main.fill('#byok-model-search', 'zzz');
  await main.waitForFunction(() => document.getElementById('byok-model-list').textContent === 'No matching model');
  // Another window saves a model: the panel rebuilds its list under the typing.
  await invoke('save_byok_config', { provider: 'anthropic', model: 'claude-opus-4-6', apiKey: null, baseUrl: null });
  await main.waitForFunction(() => document.getElementById('byok-model').value === 'claude-opus-4-6');
  assert.equal(await main.inputValue('#byok-model-search'), 'zzz');
  assert.equal(await main.textContent('#byok-model-list'), 'No matching model');
  await main.keyboard.press('Escape');
  assert.equal(await main.inputValue('#byok-model-search'), 'Claude Opus 4.6 (most powerful)');
});

// The field selects the model it shows as it takes the focus, so that the
// first key replaces it; a list rebuilt before that key shows the model
// again, still selected.
test('a list rebuilt between the search field\'s focus and the first key: the key replaces the model shown', async () => {
  await pickProvider('anthropic');
  await main.click('#byok-model-search');
  await invoke('save_byok_config', { provider: 'anthropic', model: 'claude-haiku-4-5', apiKey: null, baseUrl: null });
  await main.waitForFunction(() => document.getElementById('byok-model').value === 'claude-haiku-4-5');
  await main.keyboard.type('claude son');
  assert.equal(await main.inputValue('#byok-model-search'), 'claude son');
  await main.waitForFunction(() => document.querySelector('#byok-model-list [role="option"]')?.textContent
    === 'Claude Sonnet 4.6 (balanced)');
  await main.keyboard.press('Escape');
});

test('an OpenRouter list that arrives after the user moved on is dropped', async () => {
  await main.evaluate(() => localStorage.setItem('twk-openrouter-models', JSON.stringify({ at: Date.now() - 86400001, models: [{ id: 'a/b', label: 'Old' }] })));
  await peer.script({ method: 'GET', path: '/api/v1/models', replies: [{ ...json({ data: [{ id: 'late/one', name: 'Late' }] }), delay_ms: 1500 }] });
  const mark = answered.length;
  await pickProvider('openrouter');
  await pickProvider('gemini');
  // The late list has reached the page.
  await answeredSince(mark, 'fetch_openrouter_models', 'the late list');
  assert.equal(await main.evaluate(() => document.getElementById('byok-model').options[0].value.startsWith('gemini')), true);
  const cache = JSON.parse(await main.evaluate(() => localStorage.getItem('twk-openrouter-models')));
  assert.equal(cache.models[0].id, 'a/b', 'the late reply is not cached');
});

// Waits for the page's own reload of the configuration after the mark
// (`answered.length` then): asked, answered and taken.
const reloadedAfter = (mark, what) => answeredSince(mark, 'get_byok_config', what);

test('a key pasted into the focused field: the field never shows the masked key; leaving it without typing saves nothing', async () => {
  await pickProvider('openai');
  const fresh = 'sk-openai-fedcba9876543210';
  const freshMask = 'sk-o...3210';
  await main.click('#byok-api-key');
  assert.equal(await main.inputValue('#byok-api-key'), '', 'the focused field sheds the masked key');
  await main.fill('#byok-api-key', fresh);
  const mark = answered.length;
  await main.dispatchEvent('#byok-api-key', 'paste');
  await until(() => calls('save_byok_config').some((c) => c.args.apiKey === fresh), 'saved on paste');
  await reloadedAfter(mark, 'reloaded after the save');
  assert.equal((await invoke('get_byok_config')).masked_key, freshMask);
  assert.deepEqual(await main.evaluate(() => {
    const f = document.getElementById('byok-api-key');
    return { focused: document.activeElement === f, value: f.value, type: f.type, saved: f.classList.contains('has-saved-key') };
  }), { focused: true, value: '', type: 'password', saved: false }, 'the still-focused field stays empty');
  await screenshots(main, 'provider-key-focused', () => main.evaluate(() => {
    document.getElementById('byok-api-key').scrollIntoView({ block: 'center' });
    document.getElementById('byok-api-key').focus();
  }));

  // Backspace and Tab in the empty field: nothing is saved, the mask returns.
  sent.length = 0;
  await main.focus('#byok-api-key');
  await main.keyboard.press('Backspace');
  await main.keyboard.press('Tab');
  await main.waitForFunction((m) => document.getElementById('byok-api-key').value === m, freshMask);
  // Focus and leave again without typing.
  await main.focus('#byok-api-key');
  await main.evaluate(() => document.getElementById('byok-api-key').blur());
  await main.waitForFunction((m) => document.getElementById('byok-api-key').value === m, freshMask);
  // Nothing is to be saved: a short look that nothing is.
  await sleep(200);
  assert.equal(calls('save_byok_config').length, 0, 'nothing saved');
  assert.equal((await invoke('get_byok_config')).masked_key, freshMask, 'the stored key is the pasted one');
  assert.deepEqual(main.errors, []);
});

test('"Clear key" that the back end could not carry out: its error shown, the key and the panel as they were', async () => {
  await pickProvider('openai');
  const before = await invoke('get_byok_config');
  assert.equal(before.has_key, true);
  const panel = () => main.evaluate(() => ({
    key: document.getElementById('byok-api-key').value,
    status: document.getElementById('byok-key-status').textContent,
    on: document.getElementById('toggle-byok-active').classList.contains('active'),
    mode: document.getElementById('byok-mode-status').textContent,
  }));
  const shown = await panel();
  // The settings file cannot be replaced: a folder stands in its place.
  const file = path.join(app.dataDir, 'byok.json');
  await rm(file, { force: true });
  await mkdir(file);
  await writeFile(path.join(file, 'keep'), '');
  try {
    for (const [theme, language] of [['light', 'en'], ['dark', 'en'], ['dark', 'ar'], ['light', 'ar']]) {
      await look(main, theme, language);
      await clearToasts();
      await main.evaluate(() => document.getElementById('byok-clear-key').scrollIntoView({ block: 'center' }));
      await main.click('#byok-clear-key');
      await until(() => main.evaluate(() => document.querySelector('#toast-container .toast-error .toast-message')?.textContent ?? ''),
        'the error toast');
      const toast = await main.evaluate(() => ({
        title: document.querySelector('#toast-container .toast-error .toast-title').textContent,
        message: document.querySelector('#toast-container .toast-error .toast-message').textContent,
      }));
      assert.match(toast.message, /^Could not save settings: /, 'the back end\'s own text');
      if (language === 'en') {
        assert.equal(toast.title, "Couldn't clear the key");
        assert.ok(!(await toastTitles()).includes('API key cleared'));
      }
      await main.screenshot({ path: path.join(ARTIFACTS, `provider-clear-failed-${theme}-${language}.png`) });
    }
    await look(main, 'dark', 'en');
    assert.deepEqual(await panel(), shown, 'the panel as it was');
    const after = await invoke('get_byok_config');
    assert.equal(after.has_key, true, 'the key is still there');
    assert.equal(after.enabled, before.enabled);
  } finally {
    await rm(file, { recursive: true, force: true });
    await invoke('set_byok_enabled', { enabled: before.enabled });
  }
  assert.deepEqual(main.errors, []);
});

test('the panel follows the back end: "Use local Ollama" switching own-key mode on shows it', async () => {
  await clearToasts();
  await pickProvider('custom');
  if (await main.evaluate(() => document.getElementById('toggle-byok-active').classList.contains('active'))) {
    await main.click('#toggle-byok-active');
    await until(async () => (await invoke('get_byok_config')).enabled === false, 'switched off');
  }
  await main.waitForFunction(() => document.getElementById('byok-mode-status').textContent.startsWith('Using Tarnwick credits'));
  await main.click('#byok-use-ollama');
  await until(async () => (await invoke('get_byok_config')).enabled === true, 'the back end turned own-key mode on');
  await main.waitForFunction(() => document.getElementById('byok-mode-status').textContent === 'Using your API key');
  assert.equal(await main.evaluate(() => document.getElementById('toggle-byok-active').classList.contains('active')), true);
  assert.equal(await main.getAttribute('#pp-card-key', 'aria-pressed'), 'true');
  await screenshots(main, 'provider-panel-ollama', () => main.evaluate(() => document.querySelector('.panels').scrollTo(0, 0)));
  // Another window turns it off: the panel shows credits again.
  await invoke('set_byok_enabled', { enabled: false });
  await main.waitForFunction(() => document.getElementById('byok-mode-status').textContent.startsWith('Using Tarnwick credits'));
  await main.fill('#byok-base-url', `${peer.origin}/custom/v1`);
  await main.dispatchEvent('#byok-base-url', 'change');
  await until(async () => (await invoke('get_byok_config')).base_url === `${peer.origin}/custom/v1`, 'endpoint back');
  // The next test clears a provider's key that needs one.
  await pickProvider('gemini');
  assert.deepEqual(main.errors, []);
});

test('clear key: credits mode; the switch without a key says to add one first', async () => {
  await clearToasts();
  await main.click('#byok-clear-key');
  await main.waitForFunction(() => document.getElementById('byok-mode-status').textContent.startsWith('Using Tarnwick credits'));
  assert.equal(await main.evaluate(() => document.getElementById('toggle-byok-active').classList.contains('active')), false);
  assert.ok((await toastTitles()).includes('API key cleared'));
  sent.length = 0;
  await main.click('#toggle-byok-active');
  await until(async () => (await toastTitles()).includes('Add a key first'), 'toast');
  assert.equal(calls('set_byok_enabled').length, 0);
  assert.deepEqual(main.errors, []);
});

// ---- The AI provider window ----

test('the AI provider window: opened from the settings link, own key focuses the field, the saved key is tested as such, Escape closes', async () => {
  await main.evaluate(() => window.dispatchEvent(new Event('twk-open-ai')));
  await until(async () => (await control.window('ai-provider')).exists, 'the window is built');
  await invoke('save_byok_config', { provider: 'openrouter', model: 'my/odd-model', apiKey: null, baseUrl: null });
  await invoke('clear_byok_key');
  const page = record(await context.newPage());
  await page.goto(app.mainUrl.replace('/index.html', '/ai.html').replace(/\/(\?|$)/, '/ai.html$1'));
  await page.waitForFunction(() => document.getElementById('aiw-custom-model').value !== '');
  assert.equal(await page.inputValue('#aiw-custom-model'), 'my/odd-model', 'a model off the list goes to the custom field');
  assert.equal(await page.getAttribute('#aiw-card-credits', 'aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => document.getElementById('aiw-key').disabled), true);
  await screenshots(page, 'ai-window');

  sent.length = 0;
  await page.click('#aiw-card-key');
  await until(() => calls('set_byok_enabled').some((c) => c.args.enabled === true), 'enabled sent');
  await page.waitForFunction(() => document.activeElement?.id === 'aiw-key');

  await page.fill('#aiw-key', KEYS.openrouter);
  await page.dispatchEvent('#aiw-key', 'change');
  await page.waitForFunction(() => document.getElementById('aiw-key-status').textContent.includes('key saved'));
  assert.equal(await page.inputValue('#aiw-key'), '');
  await peer.script({ method: 'POST', path: '/api/v1/chat/completions', replies: [json(ROUTES.openrouter[1]('hi'))] });
  sent.length = 0;
  await page.click('#aiw-test');
  await page.waitForFunction(() => document.getElementById('aiw-result').textContent.startsWith('✓ '), null, { timeout: 15000 });
  assert.equal(calls('test_byok_key')[0].args.apiKey, '__use_saved__');
  await screenshots(page, 'ai-window-key');

  await page.keyboard.press('Escape');
  await until(() => calls('host:window.close').length > 0 || sent.some((c) => /close/.test(c.cmd)), 'closed');
  assert.deepEqual(page.errors, []);
  await page.close();
});

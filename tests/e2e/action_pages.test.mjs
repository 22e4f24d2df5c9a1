// The actions manager in the main window's settings, the action editor
// window and the result window, against the running program with a
// loopback peer playing the own service. One program, one main page; the
// tests run in order, each leaving the state the next one starts from.
// Screenshots of every view go to tests/e2e/.artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import {
  startApp, startPeer, launchBrowser, openControl, openWindow, withPage, recordWebClipboard, until, painted,
  translated, SOURCE_PAGES,
} from './harness.mjs';

const ARTIFACTS = path.resolve('tests/e2e/.artifacts');
const MARKUP = '<img src=x onerror=window.__x=1>';
const QUICK_KEYS = 'Ctrl+Alt+Q';
const json = (body, status = 200) => ({ status, headers: { 'Content-Type': 'application/json' },
  body: typeof body === 'string' ? body : JSON.stringify(body) });
const mode = (value, label, prompt) => ({ value, label, prompt, tooltip: '', custom: true });
const BUILT_INS = ['fix', 'professional', 'shorten', 'translate', 'summarize', 'reply', 'quick_reply', 'decline_reply',
  'friendly', 'email', 'message', 'elaborate', 'explain', 'bullet_points'];

let peer;
let app;
let control;
let browser;
let context;
let main;
let modes = [
  { value: 'fix', label: 'Fix grammar', prompt: '', tooltip: 'Fix spelling and grammar.', custom: false },
  mode('c1', 'FIX grammar', 'Fix it my way'),
  mode('c2', MARKUP, `Say ${MARKUP}`),
];
const sent = [];

// ---- helpers ----

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const calls = (cmd) => sent.filter((c) => c.cmd === cmd);
const layout = () => main.evaluate(() => JSON.parse(localStorage.getItem('twk-quick-actions')));
const rows = () => main.$$eval('#actions-manage-list .am-row', (els) => els.map((el) => ({
  id: el.dataset.id,
  label: el.querySelector('.am-label').textContent,
  sub: el.querySelector('.am-sub')?.textContent ?? '',
  chip: el.querySelector('.am-chip')?.textContent ?? '',
  star: el.querySelector('.am-star').getAttribute('aria-pressed') === 'true',
  starTitle: el.querySelector('.am-star').title,
  hideTitle: el.querySelector('.am-hide').title,
  del: el.querySelector('.am-del') !== null,
  shown: !el.hidden,
})));
const ids = async () => (await rows()).map((r) => r.id);
const row = async (id) => (await rows()).find((r) => r.id === id);
const clickIn = (id, control) => main.click(`#actions-manage-list .am-row[data-id="${id}"] .${control}`);

async function serveModes(list) {
  modes = list;
  await peer.script({ method: 'GET', path: '/api/modes', always: true, replies: [json({ modes })] });
}

// A window's own page opened in the context once the back end built it.
// `prepare(page)` runs before the page loads; `page.received` holds the
// frames the back end sent it.
async function openBuilt(label, { ctx = context, prepare } = {}) {
  const state = await until(async () => {
    const s = await control.invoke('test_window_state', { label });
    return s.exists && s.url ? s : null;
  });
  const page = await ctx.newPage();
  page.errors = [];
  page.sent = [];
  page.received = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      if (typeof f.payload === 'string') page.sent.push(JSON.parse(f.payload));
    });
    ws.on('framereceived', (f) => {
      if (typeof f.payload === 'string') page.received.push(JSON.parse(f.payload));
    });
  });
  if (prepare) await prepare(page);
  await page.goto(state.url);
  page.windowUrl = state.url;
  return page;
}

const windowGone = (label) => until(async () => !(await control.window(label)).exists);

// Light and dark in English, and Arabic right to left.
async function screenshots(page, name, size) {
  await mkdir(ARTIFACTS, { recursive: true });
  if (size) await page.setViewportSize(size);
  for (const [theme, language] of [['light', 'en'], ['dark', 'en'], ['dark', 'ar']]) {
    await page.evaluate(async ([th, lang]) => {
      localStorage.setItem('twk-theme', th);
      window.dispatchEvent(new Event('twk-appearance-changed'));
      await (await import('/assets/i18n.js')).setLanguage(lang);
    }, [theme, language]);
    await painted(page);
    await page.screenshot({ path: path.join(ARTIFACTS, `${name}-${theme}-${language}.png`) });
  }
  await page.evaluate(async () => {
    localStorage.setItem('twk-theme', 'dark');
    window.dispatchEvent(new Event('twk-appearance-changed'));
    await (await import('/assets/i18n.js')).setLanguage('en');
  });
}

before(async () => {
  peer = await startPeer([
    { method: 'GET', path: '/api/credits', always: true, replies: [json({ credits: 500, email: 'ana@example.test' })] },
    { method: 'GET', path: '/api/modes', always: true, replies: [json({ modes })] },
    { method: 'GET', path: '/api/shortcuts', always: true, replies: [json({ shortcuts: [] })] },
    { method: 'GET', path: '/api/workflows', always: true, replies: [json({ workflows: [] })] },
    { method: 'GET', path: '/api/sync', always: true, replies: [json({ modes: '1', shortcuts: '1', workflows: '1' })] },
    { method: 'POST', path: '/api/events', always: true, replies: [json({})] },
    { method: 'DELETE', path: '/api/modes', always: true, replies: [{ status: 204 }] },
  ], { cors: true });
  app = await startApp([`--ai-origin=${peer.origin}`, `--connect-src=${peer.origin}`, SOURCE_PAGES]);
  control = await openControl(app);
  await control.signIn('e2e-token');
  await control.bindShortcut(QUICK_KEYS, 'actions');
  browser = await launchBrowser();
  context = await browser.newContext({ locale: 'en-US', viewport: { width: 720, height: 900 } });
  await recordWebClipboard(context);
  main = await context.newPage();
  main.errors = [];
  main.on('pageerror', (e) => main.errors.push(String(e)));
  main.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (typeof f.payload !== 'string') return;
    const frame = JSON.parse(f.payload);
    if (frame.kind === 'call') sent.push({ cmd: frame.cmd, args: frame.args ?? {} });
  }));
  await main.goto(app.mainUrl);
  await main.evaluate(() => {
    localStorage.setItem('auth-token', 'e2e-token');
    localStorage.setItem('twk-welcome-done', '1');
    // The settings show one section at a time: these tests work in Actions.
    localStorage.setItem('settings-view', 'actions-settings-section');
  });
  await main.reload();
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'), null, { timeout: 10000 });
  await main.evaluate(async () => (await import('/main/views/shell.js')).switchPanel('settings'));
  await main.waitForFunction(() => document.querySelectorAll('#actions-manage-list .am-row').length === 16);
});

after(async () => {
  await browser?.close();
  assert.equal(await app?.stop(), 0, 'the back end quits cleanly on SIGTERM');
  await peer?.stop();
});

// ---- the manager ----

test('the manager lists every action, own ones captioned, names and instructions shown as text', async () => {
  assert.ok(await main.evaluate(() => {
    const panel = document.getElementById('actions-panel');
    return !panel.hidden && panel.parentElement.id === 'actions-settings-body';
  }));
  const list = await rows();
  assert.deepEqual(list.map((r) => r.id), [...BUILT_INS, 'c1', 'c2']);
  // The stored order holds every current action, in display order.
  assert.deepEqual((await layout()).order, [...BUILT_INS, 'c1', 'c2']);
  const fix = list.find((r) => r.id === 'fix');
  assert.deepEqual({ star: fix.star, starTitle: fix.starTitle, hide: fix.hideTitle, del: fix.del, sub: fix.sub },
    { star: true, starTitle: 'Shown by default', hide: 'Hide from popup', del: false, sub: '' });
  const c1 = list.find((r) => r.id === 'c1');
  assert.deepEqual({ sub: c1.sub, del: c1.del, star: c1.star, starTitle: c1.starTitle },
    { sub: 'Custom · replaces built-in · Fix it my way', del: true, star: false, starTitle: 'Show by default' });
  const c2 = list.find((r) => r.id === 'c2');
  assert.equal(c2.label, MARKUP);
  assert.equal(c2.sub, `Custom · Say ${MARKUP}`);
  assert.equal(await main.evaluate(() => window.__x), undefined);
  assert.equal(await main.$$eval('#actions-manage-list img', (els) => els.length), 0);
  await main.click('.settings-nav-item[data-view="actions-settings-section"]');
  await screenshots(main, 'actions-manager', { width: 720, height: 900 });
  assert.deepEqual(main.errors, []);
});

test('star, hide and search: favourites gather at the top, hidden ones keep their place', async () => {
  // Starring c1 puts it right after the five favourites; unstarring leaves it.
  await clickIn('c1', 'am-star');
  let l = await layout();
  assert.deepEqual(l.order.slice(0, 6), ['fix', 'professional', 'shorten', 'translate', 'summarize', 'c1']);
  assert.deepEqual((await ids()).slice(0, 6), l.order.slice(0, 6));
  assert.ok(l.favorites.includes('c1'));
  assert.equal((await row('c1')).starTitle, 'Shown by default');
  await clickIn('c1', 'am-star');
  l = await layout();
  assert.equal(l.order[5], 'c1');
  assert.ok(!l.favorites.includes('c1'));

  // Hidden: marked, still in its place; shown again.
  await clickIn('shorten', 'am-hide');
  const hidden = await row('shorten');
  assert.deepEqual({ chip: hidden.chip, hide: hidden.hideTitle }, { chip: 'Hidden', hide: 'Show in popup' });
  assert.equal((await ids()).indexOf('shorten'), 2);
  assert.deepEqual((await layout()).hidden, ['shorten']);
  await main.focus('#actions-manage-list .am-row[data-id="shorten"] .am-hide');
  await main.keyboard.press('Enter');
  assert.deepEqual((await layout()).hidden, []);
  assert.equal(await main.evaluate(() => document.activeElement.classList.contains('am-hide')), true,
    'the focus stays on the control after the redraw');

  // The search covers labels, captions and chips.
  const cases = [
    { q: 'my way', shown: ['c1'] },
    { q: '  FIX GRAMMAR ', shown: ['fix', 'c1'] },
    { q: 'zzz', shown: [] },
    { q: '', shown: null },
  ];
  for (const c of cases) {
    await main.fill('#am-search-input', c.q);
    const shown = (await rows()).filter((r) => r.shown).map((r) => r.id);
    if (c.shown) assert.deepEqual(shown, c.shown, c.q);
    else assert.equal(shown.length, 16);
    const state = await main.evaluate(() => ({
      empty: !document.getElementById('am-empty').hidden,
      filtering: document.getElementById('actions-manage-list').classList.contains('is-filtering'),
    }));
    assert.deepEqual(state, { empty: c.shown !== null && c.shown.length === 0, filtering: c.q.trim() !== '' }, c.q);
    if (c.q === 'zzz') await screenshots(main, 'actions-manager-empty');
  }
});

test('reordering: a mouse drag moves the row and stores the order; Alt+Down moves one place', async () => {
  const before = await ids();
  const box = async (id) => main.locator(`#actions-manage-list .am-row[data-id="${id}"] .am-label`).boundingBox();
  // Dropped back on its own place: the same order.
  const own = await box('fix');
  await main.mouse.move(own.x + 5, own.y + own.height / 2);
  await main.mouse.down();
  await main.mouse.move(own.x + 5, own.y + own.height / 2 + 3, { steps: 2 });
  await main.mouse.up();
  assert.deepEqual((await layout()).order, before);
  // The drop settled: the row loses its drag look once it has slid home (a
  // timer that, late on a busy machine, would take it off the next drag).
  await main.waitForFunction(() => !document.querySelector('.am-row.dragging'));

  // Fix dragged below Translate.
  const from = await box('fix');
  const to = await box('translate');
  await main.mouse.move(from.x + 5, from.y + from.height / 2);
  await main.mouse.down();
  assert.ok(await main.evaluate(() => document.querySelector('.am-row[data-id="fix"]').classList.contains('dragging')));
  await main.mouse.move(to.x + 5, to.y + to.height + 6, { steps: 8 });
  await main.mouse.up();
  const expected = ['professional', 'shorten', 'translate', 'fix', ...before.slice(4)];
  assert.deepEqual(await ids(), expected);
  assert.deepEqual((await layout()).order, expected);
  await main.waitForFunction(() => !document.querySelector('.am-row.dragging'));
  // Favourites and hidden ids did not change.
  assert.deepEqual((await layout()).favorites, ['fix', 'professional', 'shorten', 'translate', 'summarize']);

  // From the keyboard: back up one place.
  await main.focus('#actions-manage-list .am-row[data-id="fix"] .am-handle');
  await main.keyboard.press('Alt+ArrowUp');
  assert.deepEqual((await layout()).order.slice(0, 4), ['professional', 'shorten', 'fix', 'translate']);
  assert.ok(await main.evaluate(() => document.activeElement.closest('.am-row').dataset.id === 'fix'));
});

// ---- the editor ----

test('a new action from the editor: limits, a starter, saved starred, listed, and run from Quick Actions', async () => {
  sent.length = 0;
  await main.click('#am-new-btn');
  assert.ok(calls('show_action_editor').some((c) => c.args.actionId === null));
  const editor = await openBuilt('action-editor');
  await editor.waitForFunction(() => document.querySelectorAll('.starter').length === 5);
  assert.equal(await editor.evaluate(() => document.activeElement.id), 'name');
  assert.equal(await editor.title(), 'New action');
  await screenshots(editor, 'action-editor-new', { width: 460, height: 535 });

  // A starter fills both fields.
  await editor.click('.starter >> nth=0');
  assert.deepEqual(await editor.evaluate(() => [document.getElementById('name').value,
    document.getElementById('prompt').value, document.activeElement.id]),
  ['Make it funny', 'Rewrite the text to be witty and playful while keeping the meaning.', 'prompt']);

  // Limits: the fields refuse what is longer, typed or set.
  const counter = () => editor.evaluate(() => ({ text: document.getElementById('counter').textContent,
    near: document.getElementById('counter').classList.contains('is-near') }));
  for (const [length, near] of [[2700, false], [2701, true]]) {
    await editor.fill('#prompt', 'x'.repeat(length));
    assert.deepEqual(await counter(), { text: `${length} / 3000`, near });
  }
  await editor.fill('#prompt', 'y'.repeat(3001));
  assert.equal(await editor.evaluate(() => document.getElementById('prompt').value.length), 3000);
  await editor.fill('#name', 'n'.repeat(51));
  assert.equal(await editor.evaluate(() => document.getElementById('name').value.length), 50);
  const refused = [
    { name: 'n'.repeat(51), prompt: 'ok', message: 'Keep the name to 50 characters.' },
    { name: 'ok', prompt: 'p'.repeat(3001), message: 'Keep the instruction to 3000 characters.' },
    { name: '  ', prompt: 'ok', message: 'Give the action a name.' },
    { name: 'ok', prompt: ' ', message: 'Add an instruction for the AI.' },
  ];
  for (const c of refused) {
    await editor.evaluate(([n, p]) => {
      document.getElementById('name').value = n;
      document.getElementById('prompt').value = p;
    }, [c.name, c.prompt]);
    await editor.click('#save');
    assert.equal(await editor.textContent('#message'), c.message);
  }
  assert.equal((await peer.requests()).filter((r) => r.method === 'POST' && r.path === '/api/modes').length, 0);

  // A refusal of the service is shown and the window stays.
  await peer.script({ method: 'POST', path: '/api/modes', replies: [json({ error: 'Please sign in to Tarnwick first.' }, 401)] });
  await editor.fill('#name', 'Pirate');
  await editor.fill('#prompt', `Talk like a pirate ${MARKUP}`);
  await editor.keyboard.press('Control+Enter');
  await editor.waitForFunction(() => document.getElementById('message').textContent === 'Please sign in to Tarnwick first.');
  assert.equal(await editor.evaluate(() => document.getElementById('save').disabled), false);
  await screenshots(editor, 'action-editor-error');

  await peer.script({ method: 'POST', path: '/api/modes', replies: [json({ mode: mode('c9', 'Pirate', 'Arr') })] });
  await serveModes([...modes, mode('c9', 'Pirate', `Talk like a pirate ${MARKUP}`)]);
  sent.length = 0;
  await editor.click('#save');
  await windowGone('action-editor');
  const post = (await peer.requests()).filter((r) => r.method === 'POST' && r.path === '/api/modes').at(-1);
  assert.deepEqual(JSON.parse(post.body), { label: 'Pirate', prompt: `Talk like a pirate ${MARKUP}` });
  // Main heard the editor and refreshed: the new action is listed, starred.
  await until(async () => (await row('c9'))?.star === true);
  assert.ok(calls('fetch_modes').some((c) => c.args.refresh === true));
  assert.ok((await layout()).favorites.includes('c9'));
  assert.equal((await row('c9')).sub, `Custom · Talk like a pirate ${MARKUP}`);

  // The quick-actions pop-up lists it among the favourites and runs it.
  await peer.script({ method: 'POST', path: '/api/process', always: true, replies: [json({ result: 'Ahoy cat', creditsRemaining: 40 })] });
  await main.evaluate(() => localStorage.setItem('actions-output-mode', 'paste'));
  await control.launch('notepad', { text: 'hello cat', name: 'pad' });
  await control.focus('pad');
  await control.select('pad', 'hello cat');
  assert.deepEqual(await control.press(QUICK_KEYS), { registered: true });
  const popup = await openBuilt('actions');
  await popup.waitForFunction(() => document.getElementById('panel')?.dataset.view === 'input', null, { timeout: 10000 });
  const listed = await popup.$$eval('#action-list .row', (els) => els.map((e) => [e.dataset.id, e.classList.contains('is-fav')]));
  assert.deepEqual(listed.find(([id]) => id === 'c9'), ['c9', true]);
  await popup.click('#action-list .row[data-id="c9"]');
  await until(async () => (await control.field('pad')).text === 'Ahoy cat', { timeout: 15000 });
  const run = (await peer.requests()).filter((r) => r.path === '/api/process').map((r) => JSON.parse(r.body)).at(-1);
  // The own action's instruction travels with the selected text.
  assert.match(run.text, /Talk like a pirate[\s\S]*hello cat$/);
  await windowGone('actions');
  await control.idle();
  await control.closeApp('pad');
  if (!popup.isClosed()) await popup.close();
  assert.deepEqual(editor.errors, []);
});

test('editing: an own action is updated in place; a built-in is saved as an own action that replaces it', async () => {
  const favoritesBefore = (await layout()).favorites;
  await clickIn('c9', 'am-edit');
  let editor = await openBuilt('action-editor');
  await editor.waitForFunction(() => document.getElementById('name').value === 'Pirate');
  assert.deepEqual(await editor.evaluate(() => ({
    title: document.title, heading: document.getElementById('heading').textContent,
    starters: document.getElementById('starters').hidden, save: document.getElementById('save-label').textContent,
    focus: document.activeElement.id,
  })), { title: 'Edit action', heading: 'Edit action', starters: true, save: 'Save changes', focus: 'prompt' });
  await screenshots(editor, 'action-editor-edit', { width: 460, height: 535 });
  await peer.script({ method: 'PATCH', path: '/api/modes', replies: [json({ ok: true })] });
  await editor.fill('#name', 'Pirate talk');
  await editor.click('#save');
  await windowGone('action-editor');
  const patch = (await peer.requests()).filter((r) => r.method === 'PATCH').at(-1);
  assert.deepEqual(JSON.parse(patch.body), { id: 'c9', label: 'Pirate talk', prompt: `Talk like a pirate ${MARKUP}` });
  assert.deepEqual((await layout()).favorites, favoritesBefore);
  assert.deepEqual((await layout()).hidden, []);

  // Customising Fix grammar: the service's description is the starting
  // instruction; the new action is starred and fix hidden.
  await clickIn('fix', 'am-edit');
  editor = await openBuilt('action-editor');
  await editor.waitForFunction(() => document.getElementById('prompt').value === 'Fix spelling and grammar.');
  assert.equal(await editor.textContent('#sub'), 'Saved as your own action and shown instead of the built-in one.');
  await peer.script({ method: 'POST', path: '/api/modes', replies: [json({ mode: mode('c10', 'Fix grammar', 'x') })] });
  await editor.click('#save');
  await windowGone('action-editor');
  // The editor's page wrote the layout; it reaches the main page's storage
  // a moment later (pages share storage through the browser process).
  const l = await until(async () => {
    const now = await layout();
    return now.favorites.includes('c10') ? now : null;
  }).catch(async () => assert.fail(`the new action is not starred: ${JSON.stringify(await layout())}`));
  assert.deepEqual(l.hidden, ['fix']);
  await until(async () => (await row('fix'))?.chip === 'Hidden');

  // An unreadable reply still closes the window and leaves the layout.
  await clickIn('translate', 'am-edit');
  editor = await openBuilt('action-editor');
  await editor.waitForFunction(() => document.getElementById('name').value === 'Translate');
  // No instruction is known for it: the field starts empty.
  assert.equal(await editor.inputValue('#prompt'), '');
  await editor.fill('#prompt', 'Translate into French.');
  await peer.script({ method: 'POST', path: '/api/modes', replies: [json('not json')] });
  await editor.click('#save');
  await windowGone('action-editor');
  assert.deepEqual(await layout().then((x) => x.hidden), ['fix']);
});

test('an own provider key lifts the instruction limit: the counter shows the length alone', async () => {
  await control.invoke('save_byok_config', { provider: 'openai', model: 'gpt-4o-mini', apiKey: 'sk-test-key' });
  await control.invoke('set_byok_enabled', { enabled: true });
  const config = await control.invoke('get_byok_config', {});
  assert.deepEqual([config.enabled, config.has_key], [true, true]);
  try {
  await main.click('#am-new-btn');
  const editor = await openBuilt('action-editor');
  await editor.waitForFunction(() => !document.getElementById('prompt').hasAttribute('maxlength'));
  await editor.fill('#prompt', 'z'.repeat(3001));
  assert.equal(await editor.textContent('#counter'), '3001');
  await editor.fill('#prompt', '');
  assert.equal(await editor.textContent('#counter'), '');
  await editor.keyboard.press('Escape');
  await windowGone('action-editor');
  } finally {
    await control.invoke('set_byok_enabled', { enabled: false });
    await control.invoke('clear_byok_key', {});
  }
});

test('deleting: the action leaves the list and the layout; a refusal keeps it and says why', async () => {
  await peer.script({ method: 'DELETE', path: '/api/modes', replies: [{ status: 500 }] });
  await clickIn('c2', 'am-del');
  await main.waitForFunction(() => [...document.querySelectorAll('#toast-container .toast-title')]
    .some((el) => el.textContent === "Couldn't delete action"));
  assert.ok(await row('c2'));

  await serveModes(modes.filter((m) => m.value !== 'c9'));
  await clickIn('c9', 'am-del');
  await until(async () => !(await row('c9')));
  const del = (await peer.requests()).filter((r) => r.method === 'DELETE').at(-1);
  assert.match(del.target ?? del.path, /id=c9|\/api\/modes/);
  const l = await layout();
  assert.ok(!l.favorites.includes('c9') && !l.order.includes('c9'));
});

// ---- events between windows ----

test('the main window acts on the editor and result events only from their own windows', async () => {
  await control.invoke('show_action_editor', { actionId: null });
  const editorUrl = await until(async () => (await control.invoke('test_window_state', { label: 'action-editor' })).url);
  await control.invoke('test_window_state', { label: 'ai-result' });
  // A stranger: the bridge test page under the quick-actions window's address.
  assert.deepEqual(await control.press('Ctrl+Alt+Q'), { registered: true });
  const strangerUrl = await until(async () => (await control.invoke('test_window_state', { label: 'actions' })).url);
  const stranger = await openWindow(context, withPage(strangerUrl, '/test/bridge.html'));
  const editorBridge = await openWindow(context, withPage(editorUrl, '/test/bridge.html'));
  const emit = (page, event, payload) => page.evaluate(([e, p]) => window.host.emitTo('main', e, p), [event, payload]);

  const cases = [
    { from: stranger, event: 'am-editor-saved', payload: { favorite: 'evil', hides: 'fix' }, acts: false, sign: 'fetch_modes' },
    { from: stranger, event: 'ai-result-insert', payload: { prompt: 'a', result: 'b', mode: 'fix' }, acts: false, sign: 'close_typing_popup' },
    { from: stranger, event: 'ai-result-dismiss', payload: {}, acts: false, sign: 'close_ai_result_window' },
    { from: editorBridge, event: 'ai-result-dismiss', payload: {}, acts: false, sign: 'close_ai_result_window' },
    { from: editorBridge, event: 'am-editor-saved', payload: {}, acts: true, sign: 'fetch_modes' },
  ];
  for (const c of cases) {
    sent.length = 0;
    await emit(c.from, c.event, c.payload);
    const what = `${c.event} from ${c.from === stranger ? 'actions' : 'action-editor'}`;
    if (c.acts) {
      await until(() => calls(c.sign).length > 0).catch(() => assert.fail(`${what}: ${c.sign} never came`));
    } else {
      // Nothing is to come: a short look that it does not.
      await sleep(400);
      assert.equal(calls(c.sign).length, 0, what);
    }
  }
  assert.ok(!(await layout()).favorites.includes('evil'), "a stranger's star is not applied");

  // The editor's change comes with its event too: the main window applies it
  // even when the editor's own write to the shared storage has not reached it.
  await emit(editorBridge, 'am-editor-saved', { favorite: 'c77', hides: 'shorten' });
  const l = await until(async () => {
    const now = await layout();
    return now.favorites.includes('c77') && now.hidden.includes('shorten') ? now : null;
  });
  assert.equal(l.favorites.filter((id) => id === 'c77').length, 1);
  await main.evaluate(() => {
    const now = JSON.parse(localStorage.getItem('twk-quick-actions'));
    now.favorites = now.favorites.filter((id) => id !== 'c77');
    now.hidden = now.hidden.filter((id) => id !== 'shorten');
    localStorage.setItem('twk-quick-actions', JSON.stringify(now));
  });
  await stranger.close();
  await editorBridge.close();
  await control.invoke('test_close_window', { label: 'actions' }).catch(() => null);
  await control.invoke('test_close_window', { label: 'action-editor' }).catch(() => null);
});

// ---- the result window ----

test('the result window: a review-mode answer streams in, is refined and inserted into the editor', async () => {
  await control.invoke('set_review_before_insert', { enabled: true });
  await control.bindShortcut('Ctrl+Alt+F', 'fix');
  const answer = 'The cat sat on the mat.';
  const pieces = ['The ', 'cat ', 'sat on ', 'the mat.'].map((chunk) => ({
    data: `data: ${JSON.stringify({ chunk })}\n\n`, delay_ms: 250 }));
  await peer.script(
    { method: 'POST', path: '/api/process', replies: [{ status: 200, headers: { 'Content-Type': 'text/event-stream' },
      pieces: [...pieces, { data: 'data: {"done":true,"creditsRemaining":39}\n\n' }] }] },
    { method: 'POST', path: '/api/process', always: true, replies: [json({ result: `The cat sat on the mat. ${MARKUP}`, creditsRemaining: 38 })] },
  );
  try {
    await control.launch('notepad', { text: 'Intro. teh cat sat on teh mat', name: 'doc' });
    await control.focus('doc');
    await control.actionAllowed();
    await control.select('doc', 'teh cat sat on teh mat');
    sent.length = 0;
    assert.deepEqual(await control.press('Ctrl+Alt+F'), { registered: true });
    const page = await openBuilt('ai-result');
    await page.waitForFunction((t) => document.getElementById('result').textContent === t
      && !document.getElementById('result').classList.contains('streaming'), answer, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => ({
      badge: document.getElementById('badge').textContent,
      label: document.getElementById('prompt-label').textContent,
      prompt: document.getElementById('prompt-text').textContent,
      title: document.title,
    })), { badge: 'Fix grammar', label: 'Original', prompt: 'teh cat sat on teh mat', title: 'Result' });
    await screenshots(page, 'ai-result', { width: 820, height: 660 });

    // Refine: the answer is replaced, shown as text.
    await page.fill('#refine-input', 'add a greeting');
    await page.keyboard.press('Enter');
    await page.waitForFunction((t) => document.getElementById('result').textContent === t,
      `The cat sat on the mat. ${MARKUP}`);
    assert.equal(await page.evaluate(() => window.__x), undefined);
    assert.equal(await page.$$eval('#result img', (els) => els.length), 0);
    assert.equal(await page.inputValue('#refine-input'), '');

    // Copy: the whole answer, and "Copied!" for a moment.
    await page.click('#copy');
    await page.waitForFunction(() => document.getElementById('copy').classList.contains('copied'));
    assert.equal(await page.evaluate(() => window.__written.at(-1)), `The cat sat on the mat. ${MARKUP}`);

    await page.click('#insert');
    await windowGone('ai-result');
    await until(async () => (await control.field('doc')).text === `Intro. The cat sat on the mat. ${MARKUP}`);
    // Main heard of the insertion: the success path ran.
    await until(() => calls('close_typing_popup').length > 0);
    await until(() => calls('fetch_credits').length > 0, { timeout: 30000 });
    await control.closeApp('doc');
    assert.deepEqual(page.errors, []);
  } finally {
    await control.invoke('set_review_before_insert', { enabled: false });
  }
});

test('the result window: a stream that fails half-way shows the error and Dismiss closes the window', async () => {
  await control.invoke('set_review_before_insert', { enabled: true });
  await control.bindShortcut('Ctrl+Alt+F', 'fix');
  await peer.script({ method: 'POST', path: '/api/process', replies: [{ status: 200, headers: { 'Content-Type': 'text/event-stream' },
    // The failure comes late enough for the window's page to be listening
    // (a page that loads after it: the next case).
    pieces: [{ data: `data: ${JSON.stringify({ chunk: 'The cat ' })}\n\n`, delay_ms: 3000 },
      { data: 'data: {"error":"Model overloaded"}\n\n', delay_ms: 1000 }] }] });
  try {
    await control.launch('notepad', { text: 'teh cat sat', name: 'broken' });
    await control.focus('broken');
    await control.actionAllowed();
    await control.select('broken', 'teh cat sat');
    assert.deepEqual(await control.press('Ctrl+Alt+F'), { registered: true });
    const page = await openBuilt('ai-result');
    await page.waitForFunction(() => document.getElementById('result').classList.contains('failed'), null, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => ({
      body: document.getElementById('result').textContent,
      busy: document.getElementById('result').getAttribute('aria-busy'),
      dots: document.querySelectorAll('#result .dots').length,
      insert: document.getElementById('insert').disabled,
      focused: document.activeElement?.id,
    })), { body: "Couldn't finish the answer" + 'Model overloaded', busy: 'false', dots: 0, insert: true, focused: 'dismiss' });
    await screenshots(page, 'ai-result-failed', { width: 820, height: 660 });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#result, .footer button')]
      .filter((e) => { const r = e.getBoundingClientRect(); return r.left < 0 || r.right > innerWidth || r.bottom > innerHeight; })
      .map((e) => e.id)), [], 'inside the window');
    sent.length = 0;
    await page.click('#dismiss');
    await windowGone('ai-result');
    assert.equal((await control.field('broken')).text, 'teh cat sat', 'the text stays as it was');
    await control.closeApp('broken');
    assert.deepEqual(page.errors, []);
  } finally {
    await control.invoke('set_review_before_insert', { enabled: false });
    // A window a failed run of this test left open is not the next test's.
    if ((await control.window('ai-result')).exists) await control.invoke('test_close_window', { label: 'ai-result' });
  }
});

test('the result window: a page that loads after its stream failed shows the error, not its loading dots', async () => {
  await control.invoke('set_review_before_insert', { enabled: true });
  await control.bindShortcut('Ctrl+Alt+F', 'fix');
  await peer.script({ method: 'POST', path: '/api/process', replies: [{ status: 200, headers: { 'Content-Type': 'text/event-stream' },
    pieces: [{ data: 'data: {"error":"Model overloaded"}\n\n' }] }] });
  try {
    await control.launch('notepad', { text: 'teh cat sat', name: 'early' });
    await control.focus('early');
    await control.until(async () => /notepad/i.test((await control.state()).trackedApp), 'the editor tracked');
    await control.actionAllowed();
    await control.select('early', 'teh cat sat');
    const asked = async () => (await peer.requests()).filter((r) => r.path === '/api/process').length;
    const before = await asked();
    assert.deepEqual(await control.press('Ctrl+Alt+F'), { registered: true });
    // The run has failed before the window's page is opened.
    await control.until(async () => (await asked()) > before && !(await control.state()).actionRunning, 'the failed run');
    const page = await openBuilt('ai-result');
    await page.waitForFunction(() => document.getElementById('result').classList.contains('failed'), null, { timeout: 15000 });
    assert.equal(await page.evaluate(() => document.getElementById('result').textContent),
      "Couldn't finish the answer" + 'Model overloaded');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#result .dots').length), 0);
    await page.click('#dismiss');
    await windowGone('ai-result');
    await control.closeApp('early');
    assert.deepEqual(page.errors, []);
  } finally {
    await control.invoke('set_review_before_insert', { enabled: false });
    if ((await control.window('ai-result')).exists) await control.invoke('test_close_window', { label: 'ai-result' });
  }
});

test('the result window page: events sent while the language table loads are kept', async () => {
  const emitTo = (event, payload) => control.invoke('test_emit', { event, payload, label: 'ai-result' });
  await control.invoke('test_build_window', { label: 'ai-result', page: 'ai-result.html' });
  const arabic = await browser.newContext({ locale: 'ar-EG', viewport: { width: 820, height: 660 } });
  await recordWebClipboard(arabic);
  let release;
  const held = new Promise((r) => { release = r; });
  const page = await openBuilt('ai-result', {
    ctx: arabic,
    prepare: (p) => p.route(/\/assets\/locales\/ar\.js/, async (route) => { await held; await route.continue(); }),
  });
  try {
    // Every subscription answered by the back end, the Arabic table still held back.
    await until(() => {
      const asked = page.sent.filter((f) => f.kind === 'listen').map((f) => f.id);
      const answered = new Set(page.received.map((f) => f.id));
      return asked.length >= 6 && asked.every((id) => answered.has(id));
    });
    await emitTo('ai-result-stream-start', { prompt: 'why', mode: 'ask' });
    await emitTo('stream-chunk', { accumulated: 'Because' });
    await emitTo('ai-result-error', { message: 'Rate limited' });
    release();
    await translated(page, 'ar');
    await page.waitForFunction(() => document.getElementById('result').classList.contains('failed'));
    const arabicTitle = (await import('../../ui/assets/locales/ar.js')).default.result.streamFailed;
    assert.equal(await page.textContent('#result'), `${arabicTitle}Rate limited`);
    assert.notEqual(await page.textContent('#badge'), 'Ask AI');
    await page.screenshot({ path: path.join(ARTIFACTS, 'ai-result-failed-late-ar.png') });
    assert.deepEqual(page.errors, []);
  } finally {
    release();
    if ((await control.window('ai-result')).exists) await control.invoke('test_close_window', { label: 'ai-result' });
    await windowGone('ai-result');
    await arabic.close();
  }
});

test('the result window page: new data is not overwritten by the reveal of an earlier stream', async () => {
  const emitTo = (event, payload) => control.invoke('test_emit', { event, payload, label: 'ai-result' });
  await control.invoke('test_build_window', { label: 'ai-result', page: 'ai-result.html' });
  const page = await openBuilt('ai-result');
  try {
    await page.waitForFunction(() => document.getElementById('copy').textContent.startsWith('Copy'));
    // A long stream still being revealed, then whole new data: the reveal's
    // next frame must not put the old stream back.
    await emitTo('ai-result-stream-start', { prompt: 'x', mode: 'fix' });
    await emitTo('stream-chunk', { accumulated: 'old '.repeat(4000) });
    await page.waitForFunction(() => document.getElementById('result').textContent.length > 0);
    await emitTo('ai-result-data', { prompt: 'p', result: 'brand new', mode: 'fix' });
    await page.waitForFunction(() => document.getElementById('result').textContent === 'brand new');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.textContent('#result'), 'brand new');
    assert.equal(await page.evaluate(() => document.getElementById('insert').disabled), false);
    assert.deepEqual(page.errors, []);
  } finally {
    if ((await control.window('ai-result')).exists) await control.invoke('test_close_window', { label: 'ai-result' });
    await windowGone('ai-result');
    await page.close();
  }
});

test('the result window page: badges, a late stream end, the paste notice and Escape', async () => {
  const emitTo = (event, payload) => control.invoke('test_emit', { event, payload, label: 'ai-result' });
  await control.invoke('test_build_window', { label: 'ai-result', page: 'ai-result.html' });
  const page = await openBuilt('ai-result');
  await page.waitForFunction(() => document.getElementById('copy').textContent.startsWith('Copy'));
  const look = () => page.evaluate(() => ({
    badge: document.getElementById('badge').textContent,
    ask: document.getElementById('badge').classList.contains('ask'),
    label: document.getElementById('prompt-label').textContent,
    promptShown: !document.getElementById('prompt-area').hidden,
  }));
  const badges = [
    { mode: 'quick_reply', prompt: 'hi', want: { badge: 'Quick Reply', ask: false, label: 'Original', promptShown: true } },
    { mode: 'ask', prompt: '  ', want: { badge: 'Ask AI', ask: true, label: 'Prompt', promptShown: false } },
    { mode: 'bullet_points', prompt: 'x', want: { badge: 'Bullet points', ask: false, label: 'Original', promptShown: true } },
    // Any other mode reads as words: underscores become spaces, each word capitalised.
    { mode: MARKUP, prompt: MARKUP, want: { badge: '<img Src=x Onerror=window.  X=1>', ask: false, label: 'Original', promptShown: true } },
  ];
  for (const [i, c] of badges.entries()) {
    // Each answer its own, so that the wait is for this one's arrival.
    const result = `answer ${i} ${MARKUP}`;
    await emitTo('ai-result-data', { prompt: c.prompt, result, mode: c.mode });
    await page.waitForFunction((m) => document.getElementById('result').textContent === m, result);
    assert.deepEqual(await look(), c.want, c.mode);
  }
  assert.equal(await page.evaluate(() => window.__x), undefined);

  // A stream: refine does nothing while it runs; an end arriving once all is
  // revealed finishes at once.
  await emitTo('ai-result-stream-start', { prompt: 'why', mode: 'ask' });
  await emitTo('stream-chunk', { accumulated: 'Because' });
  await page.fill('#refine-input', 'shorter').catch(() => null);
  assert.equal(await page.evaluate(() => document.getElementById('refine-input').disabled), true);
  await page.waitForFunction(() => document.getElementById('result').textContent === 'Because');
  await emitTo('ai-result-stream-done', { prompt: 'why', result: 'Because', mode: 'ask' });
  await page.waitForFunction(() => !document.getElementById('result').classList.contains('streaming'));
  assert.equal(await page.evaluate(() => document.getElementById('refine-input').disabled), false);

  // Ctrl+C: a selection copies itself; without one the whole answer.
  const written = await page.evaluate(() => window.__written.length);
  await page.evaluate(() => {
    const r = document.createRange();
    r.selectNodeContents(document.getElementById('result'));
    r.setEnd(r.endContainer, 1);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  });
  await page.keyboard.press('Control+c');
  assert.equal(await page.evaluate(() => window.__written.length), written);
  await page.evaluate(() => getSelection().removeAllRanges());
  await page.focus('#result');
  await page.keyboard.press('Control+c');
  assert.equal(await page.evaluate(() => window.__written.at(-1)), 'Because');
  assert.ok(await page.evaluate(() => document.getElementById('copy').classList.contains('copied')));

  // The paste notice: the back end's hint, or the default text.
  await emitTo('ai-result-paste-failed', { hint: `Paste it yourself ${MARKUP}` });
  await page.waitForFunction(() => !document.getElementById('paste-notice').hidden);
  assert.equal(await page.textContent('#notice-message'), `Paste it yourself ${MARKUP}`);
  await emitTo('ai-result-paste-failed', { hint: '' });
  await page.waitForFunction(() => document.getElementById('notice-message').textContent.startsWith('Switch to your app'));
  assert.equal(await page.textContent('#notice-message'),
    "Switch to your app, click where you want the text, then press Ctrl+V. It's on your clipboard.");
  // Our own line follows a language chosen while it stands; a hint stays as given.
  await page.evaluate(async () => (await import('/assets/i18n.js')).setLanguage('ar'));
  await page.waitForFunction(() => !document.getElementById('notice-message').textContent.startsWith('Switch'));
  assert.match(await page.textContent('#notice-message'), /[\u0600-\u06ff].*Ctrl\+V/);
  assert.notEqual(await page.title(), 'Result');
  await page.evaluate(async () => (await import('/assets/i18n.js')).setLanguage('en'));
  await page.waitForFunction(() => document.getElementById('notice-message').textContent.startsWith('Switch'));
  await screenshots(page, 'ai-result-notice');

  // Escape dismisses: main hears it from the result window and closes it.
  sent.length = 0;
  await page.focus('#result');
  await page.keyboard.press('Escape');
  await until(() => calls('close_ai_result_window').length > 0);
  await windowGone('ai-result');
  assert.deepEqual(page.errors, []);
});

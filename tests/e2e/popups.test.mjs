// The pop-ups opened by their commands in the running program: each is
// built by the back end, its placeholder page opens in headless Chromium
// from the window's own address and reports its load, and the window is
// shown as its rules say. Outside text reaches the notification page as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { useBridgePage, openWindow, SOURCE_PAGES, tamperedBridge, painted } from './harness.mjs';

// Served from ui/: the screenshots switch each page's language in place
// through its i18n module.
const s = useBridgePage([SOURCE_PAGES]);

async function windowState(label) {
  const reply = await s.call('test_window_state', { label });
  assert.ok(reply.ok, `state of ${label}: ${reply.err}`);
  return reply.ok;
}

async function until(probe, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error('the condition did not hold in time');
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Screenshots in light and dark English and in Arabic, at the window's size.
async function looks(page, name, size) {
  await mkdir('tests/e2e/.artifacts', { recursive: true });
  await page.setViewportSize(size);
  for (const [theme, language] of [['light', 'en'], ['dark', 'en'], ['dark', 'ar']]) {
    await page.evaluate(async ([th, lang]) => {
      localStorage.setItem('twk-theme', th);
      window.dispatchEvent(new Event('twk-appearance-changed'));
      await (await import('/assets/i18n.js')).setLanguage(lang);
    }, [theme, language]);
    await painted(page);
    await page.screenshot({ path: `tests/e2e/.artifacts/${name}-${theme}-${language}.png` });
  }
  await page.evaluate(async () => (await import('/assets/i18n.js')).setLanguage('en'));
}

// Opens the page of a window the back end built and waits for its load:
// this page's own (it has told its listeners first), then the model's.
async function openPopup(label) {
  const state = await windowState(label);
  assert.equal(state.exists, true, `${label} was built`);
  const page = await s.main.context().newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  let loaded = false;
  page.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (typeof f.payload !== 'string') return;
    const frame = JSON.parse(f.payload);
    if (frame.kind === 'page-load' && frame.event === 'finished') loaded = true;
  }));
  await page.goto(state.url);
  await until(async () => loaded && (await windowState(label)).pageFinished);
  return page;
}

test('each pop-up opens with its page and reports its load', async () => {
  const rows = [
    { label: 'typing', cmd: 'show_typing_popup', args: { label: 'Working' }, focused: false },
    { label: 'clipboard', cmd: 'show_clipboard_panel', args: {}, focused: true },
    { label: 'voice', cmd: 'show_voice_popup', args: {}, focused: true },
    { label: 'update', cmd: 'show_update_window', args: { version: '9.9.9', notes: 'notes' }, focused: false },
  ];
  for (const row of rows) {
    assert.deepEqual(await s.call(row.cmd, row.args), { ok: null }, row.label);
    const page = await openPopup(row.label);
    const state = await until(async () => {
      const st = await windowState(row.label);
      return st.visible ? st : null;
    });
    assert.equal(state.focused, row.focused, `${row.label} focus`);
    assert.deepEqual(page.errors, [], row.label);
    await page.close();
    // Not left to the next case, whose window of the same label is new.
    await s.call('test_close_window', { label: row.label });
    await until(async () => !(await windowState(row.label)).exists);
  }
  assert.match(await s.app.log(), /\[update\] card for v9\.9\.9/);
});

test('the typing page shows the label of a show while it is open', async () => {
  assert.deepEqual(await s.call('show_typing_popup', { label: 'First' }), { ok: null });
  const page = await openPopup('typing');
  assert.deepEqual(await s.call('show_typing_popup', { label: '<b>Second</b>' }), { ok: null });
  await page.waitForFunction(() => document.getElementById('typing-label').textContent === '<b>Second</b>');
  assert.equal(await page.evaluate(() => document.querySelector('b')), null);
  assert.deepEqual(await s.call('close_typing_popup', {}), { ok: null });
  await until(async () => !(await windowState('typing')).exists);
});

// The back end answers a page's load at once (the typing pop-up's load hook
// sends its lines), so the page's listeners must reach it first.
test('a page tells its listeners before its load', async () => {
  assert.deepEqual(await s.call('show_typing_popup', { label: 'Order' }), { ok: null });
  const state = await windowState('typing');
  const page = await s.main.context().newPage();
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (typeof f.payload === 'string') sent.push(JSON.parse(f.payload));
  }));
  await page.goto(state.url);
  const isFinished = (f) => f.kind === 'page-load' && f.event === 'finished';
  await until(async () => sent.some(isFinished));
  const finished = sent.findIndex(isFinished);
  for (const event of ['typing-label', 'typing-outcome']) {
    const listen = sent.findIndex((f) => f.kind === 'listen' && f.event === event);
    assert.ok(listen >= 0 && listen < finished, `${event} listened before the load: ${JSON.stringify(sent)}`);
  }
  await page.close();
  assert.deepEqual(await s.call('close_typing_popup', {}), { ok: null });
  await until(async () => !(await windowState('typing')).exists);
});

test('the notification page gets title and message as text, then the window closes itself', async () => {
  const title = '<img src=x onerror=window.__x=1> "quoted" \\ back';
  const message = "it's </script><script>window.__x=2</script>";
  assert.deepEqual(await s.call('show_notification_popup', { title, message, notifType: 'error' }), { ok: null });
  const page = await openPopup('notification');
  await page.waitForFunction((t) => document.getElementById('notif-title').textContent === t, title);
  assert.equal(await page.evaluate(() => document.getElementById('notif-message').textContent), message);
  assert.equal(await page.evaluate(() => document.getElementById('notif-progress').style.animationDuration), '5s');
  assert.equal(await page.evaluate(() => document.getElementById('notif').className), 'notification error');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.equal((await windowState('notification')).visible, true);
  assert.equal((await windowState('notification')).focused, false);
  await page.waitForFunction(() => document.getElementById('notif').classList.contains('hiding'), null,
    { timeout: 30000 });
  await until(async () => !(await windowState('notification')).exists, 30000);
});

test('the typing strip with every listen refused keeps its first label and leaves no error', async () => {
  assert.deepEqual(await s.call('show_typing_popup', { label: 'Fixing' }), { ok: null });
  const state = await windowState('typing');
  const context = await s.browser.newContext();
  const refused = 'refused';
  await context.addInitScript(tamperedBridge({ listens: {
    'typing-label': refused, 'typing-outcome': refused, 'typing-persona': refused, 'typing-hint': refused,
  } }));
  const handled = [];
  context.on('console', (m) => { if (m.text().startsWith('[typing]')) handled.push(m.text()); });
  const page = await openWindow(context, state.url, { waitForHello: false });
  await until(async () => (await windowState('typing')).pageFinished);
  await page.waitForFunction(() => document.getElementById('typing-label').textContent === 'Working…');
  // Each refusal is the page's to handle; none is left unhandled.
  await until(() => handled.length === 4, 10000);
  assert.deepEqual(handled.sort(), ['[typing] typing-hint: refused', '[typing] typing-label: refused',
    '[typing] typing-outcome: refused', '[typing] typing-persona: refused']);
  assert.deepEqual(page.errors, []);
  await context.close();
  assert.deepEqual(await s.call('close_typing_popup', {}), { ok: null });
  await until(async () => !(await windowState('typing')).exists);
});

test('the typing strip follows its events; empty texts keep or hide as they should', async () => {
  await s.main.evaluate(async () => {
    window.received.length = 0;
    await window.listenAndRecord('typing-label');
  });
  assert.deepEqual(await s.call('show_typing_popup', { label: 'Fixing' }), { ok: null });
  const page = await openPopup('typing');
  const strip = () => page.evaluate(() => ({
    label: document.getElementById('typing-label').textContent,
    outcome: document.getElementById('typing-outcome').hidden ? null : document.getElementById('typing-outcome').textContent,
    persona: document.getElementById('typing-persona').hidden ? null : document.getElementById('typing-persona').textContent,
    armed: document.getElementById('typing').classList.contains('hint'),
  }));
  const emit = (event, payload) => s.call('test_emit', { event, payload, label: 'typing' });
  const labelIs = (text) => page.waitForFunction((t) => document.getElementById('typing-label').textContent === t, text);
  // The show's label follows 200 ms after the show, to every page open
  // then: this one, opened by the case, may have been or not. Once it went
  // (the main page heard it), the strip shows the page's first label or
  // that one; a show while it is open sends the label again.
  await until(() => s.main.evaluate(() => window.received.some((e) => e.event === 'typing-label' && e.payload === 'Fixing')),
    30000);
  assert.ok(['Working…', 'Fixing'].includes((await strip()).label), (await strip()).label);
  await emit('typing-label', 'Summarising');
  await labelIs('Summarising');
  assert.deepEqual(await s.call('show_typing_popup', { label: 'Fixing' }), { ok: null });
  await labelIs('Fixing');
  const rows = [
    ['typing-label', '', { label: 'Fixing', outcome: null, persona: null, armed: false }],
    ['typing-outcome', 'Replaces the text above', { label: 'Fixing', outcome: 'Replaces the text above', persona: null, armed: false }],
    ['typing-persona', '<i>Formal</i>', { label: 'Fixing', outcome: 'Replaces the text above', persona: '<i>Formal</i>', armed: false }],
    ['typing-hint', true, { label: 'Fixing', outcome: 'Replaces the text above', persona: '<i>Formal</i>', armed: true }],
    ['typing-outcome', null, { label: 'Fixing', outcome: null, persona: '<i>Formal</i>', armed: true }],
    ['typing-persona', '', { label: 'Fixing', outcome: null, persona: null, armed: true }],
    ['typing-hint', false, { label: 'Fixing', outcome: null, persona: null, armed: false }],
  ];
  for (const [event, payload, want] of rows) {
    await emit(event, payload);
    await page.waitForFunction((w) => {
      const el = (id) => document.getElementById(id);
      return el('typing').classList.contains('hint') === w.armed &&
        (w.outcome === null ? el('typing-outcome').hidden : el('typing-outcome').textContent === w.outcome);
    }, want);
    assert.deepEqual(await strip(), want, `${event} ${JSON.stringify(payload)}`);
  }
  // The armed look: the ring instead of the dots.
  await emit('typing-hint', true);
  await page.waitForFunction(() => document.getElementById('typing').classList.contains('hint'));
  assert.deepEqual(await page.evaluate(() => [getComputedStyle(document.querySelector('.dots')).display,
    getComputedStyle(document.querySelector('.ring')).display]), ['none', 'block']);
  await emit('typing-outcome', 'Replaces the text above');
  await looks(page, 'typing-armed', { width: 370, height: 64 });
  assert.deepEqual(page.errors, []);
  await page.close();
  assert.deepEqual(await s.call('close_typing_popup', {}), { ok: null });
  await until(async () => !(await windowState('typing')).exists);
});

test('the notification card: types, titles, Undo and the bar, call after call in one page', async () => {
  // Built here, so no timer of the back end hides it between the calls.
  const built = await s.call('test_build_window', { label: 'notification', page: 'notification.html' });
  assert.ok(built.ok, built.err);
  const page = await openPopup('notification');
  assert.equal(await page.evaluate(() => document.getElementById('notif-title').textContent), 'Done');
  const update = (...args) => s.call('test_call_page', { label: 'notification', name: 'updateNotification', args });
  const card = () => page.evaluate(() => ({
    cls: document.getElementById('notif').className,
    icon: document.querySelector('#notif-icon svg') !== null,
    title: document.getElementById('notif-title').textContent,
    message: document.getElementById('notif-message').hidden ? null : document.getElementById('notif-message').textContent,
    undo: !document.getElementById('notif-undo').hidden,
    bar: document.getElementById('notif-progress').style.animationDuration,
  }));
  const rows = [
    [['Saved', 'with undo', 'warning', true, 5000],
      { cls: 'notification warning', icon: true, title: 'Saved', message: 'with undo', undo: true, bar: '5s' }],
    [['', '', 'info', false, 0],
      { cls: 'notification info', icon: true, title: 'Saved', message: null, undo: false, bar: '5s' }],
    [['Odd', '<b>x</b>', 'odd', false, 2000],
      { cls: 'notification odd', icon: false, title: 'Odd', message: '<b>x</b>', undo: false, bar: '2s' }],
    [['Plain', 'p', '', false, 3500],
      { cls: 'notification success', icon: true, title: 'Plain', message: 'p', undo: false, bar: '3.5s' }],
  ];
  for (const [args, want] of rows) {
    assert.deepEqual(await update(...args), { ok: null });
    await page.waitForFunction((w) => document.getElementById('notif').className === w.cls, want);
    assert.deepEqual(await card(), want, JSON.stringify(args));
  }
  await update('Text replaced', 'Press Ctrl+Shift+Z to put it back.', 'success', true, 0);
  await looks(page, 'notification-undo', { width: 330, height: 70 });
  await page.close();
  assert.deepEqual(await s.call('test_close_window', { label: 'notification' }), { ok: null });
});

test('a hundred notifications in a second leave one window showing the last', async () => {
  const sends = [];
  for (let i = 0; i < 100; i++) {
    sends.push(s.call('show_notification_popup', { title: `N${i}`, message: 'burst', notifType: 'info' }));
    // Ten at a time, a tenth of a second apart: a hundred in a second.
    if (i % 10 === 9) await new Promise((r) => setTimeout(r, 100));
  }
  for (const reply of await Promise.all(sends)) assert.deepEqual(reply, { ok: null });
  const page = await openPopup('notification');
  // The newest of the last burst (the ten of it reach the back end together).
  await page.waitForFunction(() => /^N9\d$/.test(document.getElementById('notif-title').textContent), null,
    { timeout: 30000 });
  const state = await windowState('notification');
  assert.equal(state.exists, true);
  assert.equal(state.visible, true);
  await page.close();
  await until(async () => !(await windowState('notification')).exists, 8000);
});

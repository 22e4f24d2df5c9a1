// The pop-ups opened by their commands in the running program: each is
// built by the back end, its placeholder page opens in headless Chromium
// from the window's own address and reports its load, and the window is
// shown as its rules say. Outside text reaches the notification page as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBridgePage, openWindow } from './harness.mjs';

const s = useBridgePage();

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

// Opens the page of a window the back end built and waits for its load.
async function openPopup(label) {
  const state = await windowState(label);
  assert.equal(state.exists, true, `${label} was built`);
  const page = await openWindow(s.main.context(), state.url, { waitForHello: false });
  await until(async () => (await windowState(label)).pageFinished);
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
  assert.equal(await page.evaluate(() => document.getElementById('notif').dataset.durationMs), '5000');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.equal((await windowState('notification')).visible, true);
  assert.equal((await windowState('notification')).focused, false);
  await page.waitForFunction(() => document.getElementById('notif').classList.contains('hiding'), null,
    { timeout: 8000 });
  await until(async () => !(await windowState('notification')).exists, 8000);
});

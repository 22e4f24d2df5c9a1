// The quick-actions road against the running program: text selected in an
// editor of the simulated desktop, the quick-actions shortcut pressed through
// the control channel, the pop-up built and the selection handed to the
// pages, then a page that runs the action in paste mode (the editor gets the
// answer) and in window mode (the answer streams to the pop-up). The loopback
// peer plays the own AI service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRoad } from './harness.mjs';

let road;
let peer;
let app;
let control;
let main;

before(async () => {
  road = await startRoad([{
    method: 'POST', path: '/api/process',
    replies: [
      { status: 200, headers: { 'Content-Type': 'application/json' },
        body: '{"result":"the cat","creditsRemaining":41}' },
      { status: 200, headers: { 'Content-Type': 'text/event-stream' },
        pieces: [{ data: 'data: {"chunk":"The "}\n\n' },
          { data: 'data: {"chunk":"dog."}\n\ndata: {"done":true,"creditsRemaining":40}\n\n' }] },
    ],
  }]);
  ({ peer, app, control, main } = road);
});

after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

const invoke = (cmd, args) => main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

test('the quick-actions shortcut captures the selection and a page runs the action', async () => {
  for (const event of ['actions-capture-start', 'actions-context', 'credits-update', 'action-done', 'action-error']) {
    await main.evaluate((e) => window.listenAndRecord(e), event);
  }
  await control.signIn('e2e-token');
  await control.bindShortcut('Ctrl+Alt+Q', 'actions');
  await control.launch('notepad', { text: 'teh cat', name: 'editor' });
  await control.focus('editor');
  assert.equal((await control.select('editor', 'teh cat')).selected, 'teh cat');

  assert.deepEqual(await control.press('Ctrl+Alt+Q'), { registered: true });
  const context = await main.evaluate(() => window.waitForEvent('actions-context', 10000));
  assert.deepEqual(context.payload.text, 'teh cat');
  assert.equal(typeof context.payload.textScale, 'number');
  assert.deepEqual((await invoke('get_actions_capture_status', {})).ok, { text: 'teh cat', done: true, inProgress: false });
  assert.deepEqual((await invoke('get_actions_text', {})).ok, 'teh cat');
  const starts = await main.evaluate(() => window.received.filter((e) => e.event === 'actions-capture-start').length);
  assert.equal(starts, 1);
  assert.match(await app.log(), /\[capture\] .*7ch/);

  // Paste mode: the pop-up goes away and the answer lands in the editor.
  assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: 'teh cat', showInWindow: false }),
    { ok: { mode: 'paste' } });
  await control.until(async () => (await control.field('editor')).text === 'the cat');
  const done = await main.evaluate(() => window.waitForEvent('action-done', 10000));
  assert.deepEqual(done.payload,
    { message: 'Text fixed', type: 'fix', original: 'teh cat', result: 'the cat', source: 'actions' });

  // The refusals answer the page's own sentences.
  assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: '   ', showInWindow: true }),
    { err: 'Highlight the text you want to change in your app, then run the action again.' });

  // Window mode: the answer streams to the pop-up's listeners.
  assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: 'teh dog', showInWindow: true }),
    { ok: { streaming: true } });
  await main.evaluate(() => new Promise((resolve) => {
    const poll = () => (window.received.filter((e) => e.event === 'action-done').length >= 2 ? resolve() : setTimeout(poll, 10));
    poll();
  }));
  const streamed = await main.evaluate(() => window.received.filter((e) => e.event === 'action-done')[1]);
  assert.deepEqual(streamed.payload,
    { message: 'Done', type: 'fix', original: 'teh dog', result: 'The dog.', source: 'actions' });

  // The result window's hand-over is one-shot.
  assert.equal((await invoke('get_ai_result_data', {})).ok.result, 'The dog.');
  assert.deepEqual(await invoke('get_ai_result_data', {}), { err: 'No pending AI result data' });
  assert.deepEqual(await invoke('actions_insert_result', { result: ' \n ' }),
    { err: 'Nothing to insert - run the action again.' });

  const sent = (await peer.requests()).filter((r) => r.path === '/api/process');
  assert.equal(sent.length, 2);
  assert.deepEqual(JSON.parse(sent[0].body), { mode: 'fix', text: 'teh cat' });
});

// A stream the previous opening started ends only after the next opening's
// page is up (the service answers late, or a reset cuts it): its failure
// must not put the fresh page on a result view. Each opening, back to back,
// starts at its own capture, and typing there filters its own action list.
// The service holds each answer until the next opening's page is up, so the
// failure meets a fresh page every time, however slow the machine.
test('many openings back to back: each starts at its own capture, whatever the previous run left', async () => {
  const KEYS = 'Ctrl+Alt+W';
  await control.bindShortcut(KEYS, 'actions');
  await main.evaluate(async () => {
    window.lateFailures = 0;
    await window.host.listen('action-error', () => { window.lateFailures += 1; });
  });
  const context = await road.browser.newContext({ viewport: { width: 400, height: 640 } });
  const errors = () => main.evaluate(() => window.lateFailures);
  const state = async () => (await invoke('test_window_state', { label: 'actions' })).ok;
  const asked = async () => (await peer.requests()).filter((r) => r.path === '/api/process').length;
  const askedBefore = await asked();
  let previous = null;
  for (let i = 0; i < 6; i += 1) {
    const text = `draft ${i} of the letter`;
    const name = `draft${i}`;
    await control.launch('notepad', { text, name });
    await control.focus(name);
    await control.select(name, text);
    const before = (await state()).url;
    assert.deepEqual(await control.press(KEYS), { registered: true });
    const url = await control.until(async () => {
      const s = await state();
      return s.exists && s.url && s.url !== before ? s.url : null;
    });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('panel').dataset.view === 'input', null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => document.getElementById('text-card').value), text, `opening ${i}`);
    if (previous) {
      // The previous opening's stream fails now, with this page up: the
      // i-th failure.
      assert.equal(await errors(), i - 1, `opening ${i}: the previous run's answer is still held`);
      await control.until(async () => (await asked()) - askedBefore >= i);
      await peer.release();
      await control.until(async () => (await errors()) >= i);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      const seen = await page.evaluate(() => ({
        view: document.getElementById('panel').dataset.view,
        error: document.getElementById('panel').hasAttribute('data-error'),
      }));
      assert.deepEqual(seen, { view: 'input', error: false }, `opening ${i} after the previous run's failure`);
      await previous.close();
    }
    await page.keyboard.type('bull');
    assert.equal(await page.evaluate(() => document.querySelector('.row.is-selected .row-label')?.textContent),
      'Bullet points', `opening ${i}: typing filters its own list`);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    // This opening's run: the service answers only after the next opening
    // is up, and then with a failure.
    await peer.script({ method: 'POST', path: '/api/process',
      replies: [{ status: 500, held: true, headers: { 'Content-Type': 'application/json' }, body: '{"error":"late"}' }] });
    await page.keyboard.press('Enter');
    // The stream has started; its answer is still to come.
    await page.waitForFunction(() => document.getElementById('panel').hasAttribute('data-streaming'));
    await page.keyboard.press('Escape');
    await control.until(async () => !(await state()).exists);
    previous = page;
  }
  await control.until(async () => (await asked()) - askedBefore >= 6);
  await peer.release();
  await control.until(async () => (await errors()) >= 6, { timeout: 15000 });
  await context.close();
});

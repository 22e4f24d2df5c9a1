// The main road as a user takes it, against the running program: text
// selected in an editor of the simulated desktop, the fix shortcut pressed,
// the fixed text back in the field, and the events at a page in headless
// Chromium. The loopback peer plays the own AI service.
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
    method: 'POST', path: '/api/process', always: true,
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
      body: '{"result":"the cat","creditsRemaining":41}' }],
  }]);
  ({ peer, app, control, main } = road);
});

after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

test('the fix shortcut turns the selected "teh cat" into "the cat"', async () => {
  for (const event of ['action-start', 'credits-update', 'action-done', 'action-error']) {
    await main.evaluate((e) => window.listenAndRecord(e), event);
  }
  await control.signIn('e2e-token');
  await control.bindShortcut('Ctrl+Alt+F', 'fix');
  await control.launch('notepad', { text: 'teh cat', name: 'editor' });
  await control.focus('editor');
  assert.equal((await control.select('editor', 'teh cat')).selected, 'teh cat');
  // The request names the category of the application the tracker saw last.
  await control.until(async () => /notepad/i.test((await control.state()).trackedApp), 'the editor tracked');
  const { next } = await control.journal();

  assert.deepEqual(await control.press('Ctrl+Alt+F'), { registered: true });
  await control.until(async () => (await control.field('editor')).text === 'the cat');
  await control.until(async () => !(await control.state()).actionRunning);

  const done = await main.evaluate(() => window.waitForEvent('action-done'));
  assert.deepEqual(done.payload, { message: 'Text fixed', type: 'fix', original: 'teh cat', result: 'the cat' });
  const names = await main.evaluate(() => window.received.map((e) => e.event));
  assert.deepEqual(names, ['action-start', 'credits-update', 'action-done']);

  const keys = (await control.journal(next)).lines.filter((l) => l.startsWith('keys '));
  const del = keys.indexOf('keys +Delete -Delete');
  const paste = keys.indexOf('keys +Ctrl +V -V -Ctrl');
  assert.ok(del >= 0 && paste > del, keys.join('\n'));

  const state = await control.state();
  assert.equal(state.undoDepth, 1);
  assert.equal(state.credits, 41);
  const sent = (await peer.requests()).filter((r) => r.path === '/api/process');
  assert.equal(sent.length, 1);
  // The foreground application's category goes with the request.
  const { app_category: category, ...body } = JSON.parse(sent[0].body);
  assert.deepEqual(body, { mode: 'fix', text: 'teh cat' });
  assert.equal(typeof category, 'string');
  assert.ok(sent[0].headers.some(([k, v]) => k.toLowerCase() === 'x-desktop-token' && v === 'e2e-token'));

  const log = await app.log();
  assert.match(log, /\[capture\] uia 7ch/);
  assert.match(log, /\[deliver\] verified 7ch/);
});

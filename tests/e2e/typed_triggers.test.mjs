// Typed triggers as a user types them, against the running program: the
// keys reach the trigger engine through the input hooks of the simulated
// desktop, the consumer runs the fired match, and the answer lands in the
// editor in place of what was typed. The loopback peer plays the own AI
// service; a page in headless Chromium records the events.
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
      body: '{"result":"Hello there!","creditsRemaining":12}' }],
  }]);
  ({ peer, app, control, main } = road);
  for (const event of ['trigger-fired', 'action-done', 'action-error']) {
    await main.evaluate((e) => window.listenAndRecord(e), event);
  }
  await control.signIn('e2e-token');
});

after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

test('typing "/calc 20% of 50=" after text leaves the value in the editor', async () => {
  await control.launch('notepad', { text: 'Total: ', name: 'calc' });
  await control.focus('calc');
  // The tracker has seen the switch (it empties what was typed before it).
  await control.seenInFront('calc');
  await control.type('/calc 20% of 50=');
  await control.until(async () => (await control.field('calc')).text === 'Total: 10');
  const done = await main.evaluate(() => window.waitForEvent('action-done'));
  assert.deepEqual(done.payload, { message: '20% of 50 = 10', trigger: true });
  const fired = await main.evaluate(() => window.received.filter((e) => e.event === 'trigger-fired'));
  assert.deepEqual(fired[0].payload, { id: 'calc', pattern: '/calc ' });
});

test('the trigger word with typed context asks the service and pastes the answer after it', async () => {
  await control.launch('notepad', { text: '', name: 'note' });
  await control.focus('note');
  // The foreground tracker empties the typed text when it sees the switch
  // to this editor; type once it has, and once the run before has ended.
  await control.seenInFront('note');
  await control.idle();
  await control.type('Dear Ann, tarnwick write a greeting  ');
  await control.until(async () => (await control.field('note')).text === 'Dear Ann,Hello there!', { timeout: 15000 });
  const sent = (await peer.requests()).filter((r) => r.path === '/api/process');
  assert.equal(sent.length, 1);
  const body = JSON.parse(sent[0].body);
  assert.equal(body.mode, 'natural');
  assert.equal(body.text, 'INSTRUCTION: write a greeting\n---\nTEXT: Dear Ann,');
  await control.until(async () => (await control.state()).undoDepth === 1);
});

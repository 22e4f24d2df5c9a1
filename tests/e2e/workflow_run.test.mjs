// A workflow run as a user starts it, against the running program: text
// selected in an editor of the simulated desktop, a page calls
// execute_workflow without a text, the program captures the selection (and
// gives the clipboard back), runs the built-in "Email Responder" over the
// loopback peer as the own service, and the page receives the step events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRoad } from './harness.mjs';

let road;
let peer;
let app;
let control;
let main;

const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

before(async () => {
  road = await startRoad([{
    method: 'POST', path: '/api/process',
    replies: [json({ result: 'Bob asks to ship on Friday.', creditsRemaining: 30 }),
      json({ result: 'Hi Bob, Friday works.', creditsRemaining: 29 })],
  }]);
  ({ peer, app, control, main } = road);
});

after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

const events = ['workflow-started', 'workflow-progress', 'workflow-step-complete', 'workflow-partial-error',
  'workflow-result', 'workflow-error', 'credits-update'];

test('execute_workflow runs a built-in over the selection and the page receives every step', async () => {
  for (const event of events) await main.evaluate((e) => window.listenAndRecord(e), event);
  await control.signIn('e2e-token');
  const thread = 'Can we ship on Friday? - Bob';
  await control.launch('notepad', { text: `Re: release\n${thread}`, name: 'mail' });
  await control.focus('mail');
  assert.equal((await control.select('mail', thread)).selected, thread);
  await control.setClipboard('keep me');

  const reply = await main.evaluate(() => window.settle(
    window.host.invoke('execute_workflow', { workflowId: 'email_responder', text: null })));
  assert.deepEqual(reply, { ok: null });

  const received = await main.evaluate(() => window.received.map((e) => ({ event: e.event, payload: e.payload })));
  const names = received.map((e) => e.event);
  assert.deepEqual(names, ['workflow-started', 'workflow-progress', 'credits-update', 'workflow-step-complete',
    'workflow-progress', 'credits-update', 'workflow-step-complete', 'workflow-result']);
  const started = received[0].payload;
  assert.equal(started.workflow_id, 'email_responder');
  assert.equal(started.source_text, thread);
  assert.deepEqual(started.steps, ['Thread Summary', 'Draft Reply']);
  const runId = started.run_id;
  assert.deepEqual(received[3].payload,
    { run_id: runId, label: 'Thread Summary', text: 'Bob asks to ship on Friday.', step_index: 0 });
  assert.deepEqual(received[7].payload, {
    workflow_id: 'email_responder', workflow_name: 'Email Responder',
    steps: [{ label: 'Thread Summary', text: 'Bob asks to ship on Friday.', step_index: 0 },
      { label: 'Draft Reply', text: 'Hi Bob, Friday works.', step_index: 1 }],
  });

  // The capture gave the user's clipboard back and left the text alone.
  assert.equal(await control.clipboard(), 'keep me');
  assert.equal((await control.field('mail')).text, `Re: release\n${thread}`);
  const sent = (await peer.requests()).filter((r) => r.path === '/api/process').map((r) => JSON.parse(r.body));
  assert.deepEqual(sent[0], { mode: 'summarize', text: thread });
  assert.equal(sent[1].mode, 'natural');
  assert.ok(sent[1].text.includes(`Original text:\n${thread}\n\nPrevious result:\nBob asks to ship on Friday.`));

  const log = await app.log();
  assert.match(log, new RegExp(`\\[workflow\\] opening results window, ${Buffer.byteLength(thread)}ch`));
  assert.match(log, /\[window\] workflow-results created/);
  assert.match(log, /\[workflow\] results window ready=(true|false)/);
});

test('a run with nothing to work on opens no window and answers "No text captured"', async () => {
  await control.launch('notepad', { text: '', name: 'empty' });
  await control.focus('empty');
  // The run's source is the last application the program saw in front
  // when one of its own windows is (the results window of the case before
  // may come forward late): the empty editor, once seen.
  await control.seenInFront('empty');
  const reply = await main.evaluate(() => window.settle(
    window.host.invoke('execute_workflow', { workflowId: 'meeting_notes', text: '   ' })));
  assert.deepEqual(reply, { err: 'No text captured' });
  assert.match(await app.log(), /\[workflow\] no text captured/);
});

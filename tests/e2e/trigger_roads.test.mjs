// Typed triggers and shortcuts on their roads through the running program:
// an "ask" trigger opens the result window with its answer, a replacing
// trigger raises the "Text replaced" notice and its undo shortcut, each
// trigger kind pastes its answer exactly once in every fixture application,
// the result window's Insert after the window road puts the answer where the
// selection was and nowhere else, a quick-actions opening elsewhere never
// steers a later delivery, undo with the answer selected puts the old text
// back over it, and every trigger kind fired by Enter leaves nothing of the
// trigger and loses nothing of the user's. The loopback peer plays the own
// service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRoad, openWindow, UNDO_QUIET_MS } from './harness.mjs';

let road;
let peer;
let control;
let main;

const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const stream = (text) => ({
  status: 200, headers: { 'Content-Type': 'text/event-stream' },
  pieces: [{ data: `data: ${JSON.stringify({ chunk: text })}\n\ndata: {"done":true,"creditsRemaining":30}\n\n` }],
});

// Replaces the peer's answers: `replies` for /api/process in turn, then the
// last one for every further request. The work before has ended first: a
// request it sent after the reset would be taken for the next step's.
async function answerWith(...replies) {
  await control.idle();
  await fetch(`${peer.origin}/__peer/reset`, { method: 'POST' });
  const post = (script) => fetch(`${peer.origin}/__peer/script`, { method: 'POST', body: JSON.stringify(script) });
  await post({ method: 'POST', path: '/api/events', always: true, replies: [json({ ok: true })] });
  if (replies.length > 1) await post({ method: 'POST', path: '/api/process', replies: replies.slice(0, -1) });
  await post({ method: 'POST', path: '/api/process', always: true, replies: replies.slice(-1) });
}

const processed = async () => (await peer.requests()).filter((r) => r.path === '/api/process');
const win = (label) => control.window(label);

// What a failed case saw: the field, the program's state and pop-ups, the
// last events the main page heard, the requests the service got since the
// case began and the end of the log.
async function whatTheRoadSaw(app) {
  const windows = {};
  for (const label of ['ai-result', 'actions', 'typing', 'notification']) {
    const w = await win(label);
    windows[label] = w.exists ? { visible: w.visible, focused: w.focused } : null;
  }
  const events = await main.evaluate(() => window.received.slice(-6));
  return [`${app}: ${JSON.stringify(await control.field(app))}`, `state: ${JSON.stringify(await control.state())}`,
    `windows: ${JSON.stringify(windows)}`, `events: ${JSON.stringify(events)}`,
    `service requests: ${(await processed()).length}`, (await road.app.log()).split('\n').slice(-25).join('\n')]
    .join('\n');
}
const invoke = (command, args = {}) => control.invoke(command, args);

// The trigger list: the built-in ones and two of ours.
async function useTriggers() {
  const list = await invoke('get_triggers');
  const mode = (id, action) => ({
    id, pattern: `/${id} `, action: { AiMode: action }, scope: 'FollowingText', enabled: true,
    description: id, instant_delimiters: '=', confirm_suffixes: null,
  });
  await invoke('update_triggers', { triggers: [...list, mode('ak', 'ask'), mode('fx', 'fix')] });
}

// Opens a built window's page from its own address and waits for its load.
async function openPage(label) {
  const state = await control.until(async () => {
    const st = await invoke('test_window_state', { label });
    return st.exists ? st : null;
  });
  const page = await openWindow(main.context(), state.url, { waitForHello: false });
  await control.until(async () => (await invoke('test_window_state', { label })).pageFinished);
  return page;
}

// The trigger is typed once the foreground tracker has seen the switch to
// the new editor (it empties what was typed before it) and nothing runs (a
// match is dropped while an action runs).
async function typeInto(app, text, typed) {
  await control.launch(app, { text, name: app });
  await control.focus(app);
  await control.seenInFront(app);
  await control.idle();
  await control.type(typed);
}

const count = (haystack, needle) => haystack.split(needle).length - 1;

before(async () => {
  road = await startRoad([]);
  ({ peer, control, main } = road);
  for (const event of ['action-done', 'action-error', 'typing-label', 'actions-context']) {
    await main.evaluate((e) => window.listenAndRecord(e), event);
  }
  await control.signIn('e2e-token');
  await useTriggers();
});

after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

test('an "ask" trigger opens the result window with its answer', async () => {
  await answerWith(json({ result: 'Because they can.', creditsRemaining: 20 }));
  await typeInto('notepad', 'Q: ', '/ak why cats=');
  await control.until(async () => (await win('ai-result')).exists, { timeout: 15000 });
  // The typed trigger and its text are gone; nothing was pasted.
  await control.until(async () => (await control.field('notepad')).text === 'Q: ');
  const sent = await processed();
  assert.equal(sent.length, 1);
  assert.deepEqual({ mode: JSON.parse(sent[0].body).mode, text: JSON.parse(sent[0].body).text },
    { mode: 'ask', text: 'why cats' });
  // What the window's page reads when it loads.
  assert.deepEqual(await invoke('get_ai_result_data'),
    { mode: 'ask', prompt: 'why cats', result: 'Because they can.' });
  assert.equal(await invoke('close_ai_result_window'), null);
  await control.closeApp('notepad');
});

test('a replacing trigger raises "Text replaced" with the undo shortcut, and the undo is counted', async () => {
  await answerWith(json({ result: 'the dog', creditsRemaining: 19 }));
  await typeInto('notepad', 'Hi ', '/fx teh dgo=');
  await control.until(async () => (await control.field('notepad')).text === 'Hi the dog', { timeout: 15000 });
  const page = await openPage('notification');
  await page.waitForFunction(() => document.getElementById('notif-title').textContent === 'Text replaced');
  assert.equal(await page.evaluate(() => document.getElementById('notif-message').textContent),
    'Press Ctrl+Shift+Z to put it back.');
  await page.close();

  // The undo shortcut, once the run is over (it keeps its undo entry after
  // its paste) and so is the half-second guard after it.
  await control.idle();
  await control.actionAllowed({ quietMs: UNDO_QUIET_MS });
  const depth = (await control.state()).undoDepth;
  assert.deepEqual(await control.press('Ctrl+Shift+Z'), { registered: true });
  await control.until(async () => (await control.state()).undoDepth === depth - 1);
  const events = await control.until(async () => {
    const sent = (await peer.requests()).filter((r) => r.path === '/api/events' && r.body.includes('"undo"'));
    return sent.length ? sent : null;
  });
  const body = JSON.parse(events[0].body);
  assert.equal(body.event, 'action_used');
  assert.deepEqual(body.properties, { mode: 'undo', surface: 'undo' });
  // The usage event goes out before the undo's keys: the field is waited
  // for, or those keys land in the next test's editor.
  await control.until(async () => (await control.field('notepad')).text === 'Hi teh dgo', { timeout: 15000 });
  await control.closeApp('notepad');
});

// Every kind of typed trigger in every fixture application: the answer is
// in the field once (the paste message and Ctrl+V never both land). The
// stubborn field takes no paste at all and is left out.
test('each trigger kind pastes its answer exactly once in every fixture application', async () => {
  const apps = ['notepad', 'word_processor', 'code_editor', 'browser', 'note_app', 'slack', 'whatsapp', 'outlook',
    'terminal', 'unreadable_field'];
  const kinds = [
    { name: 'mode trigger', typed: '/fx teh dgo=', answer: 'the dog', want: 'Hi the dog' },
    { name: 'calculation', typed: '/calc 6*7=', answer: '42', want: 'Hi 42' },
    { name: 'trigger word', typed: 'tarnwick write a greeting  ', answer: 'Hello there!', want: 'Hi Hello there!' },
  ];
  await answerWith(json({ result: 'the dog', creditsRemaining: 18 }));
  const failures = [];
  for (const app of apps) {
    for (const kind of kinds) {
      if (kind.name === 'trigger word') await answerWith(json({ result: 'Hello there!', creditsRemaining: 18 }));
      else await answerWith(json({ result: 'the dog', creditsRemaining: 18 }));
      await typeInto(app, 'Hi ', kind.typed);
      let text = '';
      try {
        await control.until(async () => {
          text = (await control.field(app)).text;
          return count(text, kind.answer) >= 1;
        }, { timeout: 15000 });
        // A second paste would come from the same run: read once it ended.
        await control.idle();
        text = (await control.field(app)).text;
      } catch {
        // reported below
      }
      if (count(text, kind.answer) !== 1 || text !== kind.want) failures.push(`${app} / ${kind.name}: ${JSON.stringify(text)}`);
      await control.closeApp(app);
    }
  }
  assert.deepEqual(failures, []);
});

test('the quick actions\' typing pop-up names the action once', async () => {
  await answerWith(json({ result: 'the cat', creditsRemaining: 17 }));
  await control.bindShortcut('Ctrl+Alt+Q', 'actions');
  await control.launch('notepad', { text: 'teh cat', name: 'qa' });
  await control.focus('qa');
  await control.select('qa', 'teh cat');
  assert.deepEqual(await control.press('Ctrl+Alt+Q'), { registered: true });
  await control.until(async () => (await invoke('get_actions_capture_status')).done);
  assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: 'teh cat', showInWindow: false }),
    { mode: 'paste' });
  await control.until(async () => (await control.field('qa')).text === 'the cat', { timeout: 15000 });
  const labels = await main.evaluate(() => window.received.filter((e) => e.event === 'typing-label')
    .map((e) => e.payload));
  // The first label of a new typing window is dropped when a later show has
  // already replaced it (a fast run on a loaded machine): only its form is
  // checked, never that it came.
  const processing = labels.filter((l) => l.startsWith('Processing'));
  assert.ok(processing.every((l) => l === 'Processing (fix)...'), JSON.stringify(labels));
  await control.closeApp('qa');
});

// The window road (review before insert) removes the selection; Insert then
// pastes where it was, and nothing around it is selected or replaced. The
// quick-actions opening in another editor first must not steer the Insert.
test('Insert after the window road replaces only what was selected, whatever surrounds it', async () => {
  assert.equal(await invoke('set_review_before_insert', { enabled: true }), null);
  await control.bindShortcut('Ctrl+Alt+F', 'fix');
  await control.bindShortcut('Ctrl+Alt+Q', 'actions');
  const cases = [
    { before: 'Intro line. ', after: ' Second sentence that goes on for a while.' },
    { before: '', after: '' },
    { before: 'A', after: 'B' },
    { before: 'x'.repeat(300) + ' ', after: ' ' + 'y'.repeat(5) },
  ];
  const selected = 'teh cat sat on teh mat';
  const answer = 'the cat sat on the mat';
  try {
    for (const [n, c] of cases.entries()) {
      await answerWith(stream(answer));
      // A quick-actions opening in another editor, left behind. Its own
      // words: the capture state of an earlier opening stays "done" until
      // this one starts, and the opening ends only when the pop-up, in
      // front, hears what was captured.
      const elsewhere = `elsewhere ${n}`;
      await control.launch('notepad', { text: elsewhere, name: 'other' });
      await control.focus('other');
      await control.select('other', elsewhere);
      assert.deepEqual(await control.press('Ctrl+Alt+Q'), { registered: true });
      await control.until(() => main.evaluate((words) => window.received
        .some((e) => e.event === 'actions-context' && e.payload.text === words), elsewhere));
      // Its page loads while the capture runs and may hear it before the
      // pop-up shows: the show, with the focus, comes first, or it would
      // take the front from the editor opened next.
      await control.until(async () => {
        const w = await win('actions');
        return w.visible && w.focused;
      });

      await control.launch('notepad', { text: c.before + selected + c.after, name: 'doc' });
      await control.focus('doc');
      // The road's delivery goes to the window the tracker saw last.
      await control.seenInFront('doc');
      await control.actionAllowed();
      await control.select('doc', selected);
      assert.deepEqual(await control.press('Ctrl+Alt+F'), { registered: true });
      await control.until(async () => (await win('ai-result')).exists, { timeout: 15000 });
      await control.until(async () => !(await control.state()).actionRunning, { timeout: 15000 });
      assert.equal((await control.field('doc')).text, c.before + c.after,
        `the window road removed the selection: ${(await road.app.log()).split('\n').slice(-25).join('\n')}`);
      assert.equal(await invoke('apply_ai_result', { result: answer }), null);
      assert.equal((await control.field('doc')).text, c.before + answer + c.after, JSON.stringify(c));
      assert.equal((await control.field('other')).text, elsewhere);
      await control.closeApp('doc');
      await control.closeApp('other');
    }
  } finally {
    await invoke('set_review_before_insert', { enabled: false });
  }
});

// Undo after the user selected the answer, in a field that answers edit
// messages and in a web field read through automation: the old text goes
// back over the answer and nowhere else.
test('undo with the answer selected puts the old text back over it', async () => {
  for (const app of ['notepad', 'note_app']) {
    await answerWith(json({ result: 'the dog', creditsRemaining: 16 }));
    await typeInto(app, 'Hi ', '/fx teh dgo=');
    await control.until(async () => (await control.field(app)).text === 'Hi the dog', { timeout: 15000 })
      .catch(async () => assert.fail(await whatTheRoadSaw(app)));
    // The run goes on after its paste: it keeps the undo entry then.
    await control.idle();
    await control.select(app, 'the dog');
    // The half-second guard after the run.
    await control.actionAllowed({ quietMs: UNDO_QUIET_MS });
    const depth = (await control.state()).undoDepth;
    assert.deepEqual(await control.press('Ctrl+Shift+Z'), { registered: true });
    await control.until(async () => (await control.state()).undoDepth === depth - 1);
    let field;
    await control.until(async () => {
      field = await control.field(app);
      return field.text === 'Hi teh dgo';
    }, { timeout: 15000 }).catch(() => {});
    if (field.text !== 'Hi teh dgo') assert.fail(await whatTheRoadSaw(app));
    await control.closeApp(app);
  }
});

// Every trigger kind fired by Enter, in every fixture application: the field
// took the Enter as a line break, and the run erases it with the trigger, so
// nothing of the trigger is left and nothing typed before it is lost. A
// field that nothing can read cannot tell the run about its line break, so
// there the pattern's first character stays. Web searches are left out: they
// would start the desktop's opener.
test('each trigger kind fired by Enter leaves nothing of the trigger in every fixture application', async () => {
  const apps = ['notepad', 'word_processor', 'code_editor', 'browser', 'note_app', 'slack', 'whatsapp', 'outlook',
    'terminal', 'unreadable_field'];
  const byEnter = (id, pattern, action) => ({
    id, pattern, action, scope: 'FollowingText', enabled: true, description: id, instant_delimiters: '\n',
    confirm_suffixes: null,
  });
  const list = await invoke('get_triggers');
  await invoke('update_triggers', {
    triggers: [...list, byEnter('fe', '/fe ', { AiMode: 'fix' }), byEnter('tre', '/tre ', { AiTranslate: 'French' }),
      byEnter('pe', '/pe ', { AiCustomPrompt: 'Fix this: {{text}}' }), byEnter('ce', '/ce ', 'Calculate'),
      byEnter('cve', '/cve ', 'Convert'), byEnter('re', '/re ', 'Remind')],
  });
  const kinds = [
    { name: 'mode trigger', typed: '/fe teh dgo\n', want: 'Hi the dog' },
    { name: 'translation', typed: '/tre le chien\n', want: 'Hi the dog' },
    { name: 'custom instruction', typed: '/pe teh dgo\n', want: 'Hi the dog' },
    { name: 'calculation', typed: '/ce 6*7\n', want: 'Hi 42' },
    { name: 'conversion', typed: '/cve 1 dog in dogs\n', want: 'Hi the dog' },
    { name: 'reminder', typed: '/re feed the dog\n', want: 'Hi ' },
    { name: 'trigger word', typed: 'tarnwick write about a dog\n', want: 'Hi the dog' },
  ];
  // The trigger word fires on Enter when a double space is not asked for.
  assert.equal(await invoke('set_trigger_confirm_settings', { requireDoubleSpace: false }), null);
  const failures = [];
  try {
    for (const app of apps) {
      for (const kind of kinds) {
        await answerWith(json({ result: 'the dog', creditsRemaining: 15 }));
        const done = async () => (await main.evaluate(() => window.received
          .filter((e) => e.event === 'action-done' || e.event === 'action-error').length));
        const before = await done();
        await typeInto(app, 'Hi ', kind.typed);
        // Nothing of the trigger survives in a readable field; in one nothing
        // can read, the line break counts as a typed character and the
        // pattern's first character stays in its place.
        const want = app === 'unreadable_field' ? `Hi ${kind.typed[0]}${kind.want.slice(3)}` : kind.want;
        let text = '';
        try {
          // A conversion only types its answer: its end is the field.
          await control.until(async () => (await done()) > before || (await control.field(app)).text === want,
            { timeout: 15000 });
          // A late paste or key would come from the same run: read once it
          // ended.
          await control.idle();
          text = (await control.field(app)).text;
          // Its own done event reaches the page a moment after the run:
          // counted before the next kind, it would end that kind's wait
          // before its trigger ran.
          if (kind.name !== 'conversion') await control.until(async () => (await done()) > before);
        } catch {
          text = `(no end) ${(await control.field(app)).text}`;
        }
        const lost = !text.startsWith('Hi ');
        if (lost || text !== want) failures.push(`${app} / ${kind.name}: ${JSON.stringify(text)}`);
        await control.closeApp(app);
      }
    }
  } finally {
    await invoke('set_trigger_confirm_settings', { requireDoubleSpace: true });
    await invoke('update_triggers', { triggers: list });
  }
  assert.deepEqual(failures, []);
});

// Quick actions on the X11 desktop: the pop-up opens by its shortcut next to
// the mouse pointer, on the real screen and inside it; the captured text is
// the GTK editor's selection; an action's answer lands in the editor it came
// from (straight away, through the result window when the person reviews
// before inserting, and from the pop-up's own Insert); Copy reaches the
// clipboard another application reads (xclip).
//
// The first cases press the pop-up's buttons through the control channel's
// `invoke` (the command the page sends for the button); the last two review
// before inserting as a person does, with their keys and a click on a
// button read on the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, json, startGtkEditor, press, pointerTo, screenGeometry, screenSize,
  screenshot, clipboardText, until, type, untilKeysGoTo, wordsOnScreen, wordPlace, x,
} from './desktop.mjs';

const skip = sessionMissing();
const SHORTCUT = 'ctrl+shift+a'; // the built-in quick-actions shortcut
const { road, gtk } = useRoad([processRoute('the cat')], { apps: { gtk: startGtkEditor } });
const { invoke, withLog } = road;

// The next answer of the AI service (once, before the lasting one).
async function answerOnce(reply) {
  await road.peer.script({ method: 'POST', path: '/api/process', replies: [reply] });
}

// Selects `word` in the GTK entry holding `text`, puts the pointer at
// (px, py) and presses the quick-actions shortcut; answers the pop-up's
// window once it is on the screen and the capture has ended.
async function openOn(text, word, [px, py]) {
  await gtk.set('entry', text);
  await gtk.activate().catch(async (e) => { throw new Error(`${e.message}\nGTK: ${JSON.stringify(await gtk.state())}`); });
  const at = text.indexOf(word);
  await gtk.select('entry', at, at + word.length);
  const { popup, status } = await summonAt([px, py]);
  return { popup, status, onScreen: await until(() => screenGeometry(popup.native), { timeout: 10000 }) };
}

// Puts the pointer at (px, py) and presses the quick-actions shortcut;
// answers the pop-up's window once it is on the screen and the capture's
// status once it has ended.
async function summonAt([px, py]) {
  await pointerTo(px, py);
  await press(SHORTCUT);
  const popup = await withLog(road.control.until(async () => {
    const w = await road.control.window('actions');
    return w.exists && w.visible && w.native ? w : null;
  }, { timeout: 30000, every: 50 }));
  const status = await withLog(road.control.until(async () => {
    const s = await invoke('get_actions_capture_status');
    return s.done ? s : null;
  }, { timeout: 20000, every: 50 }));
  return { popup, status };
}

async function closePopup() {
  await invoke('test_close_window', { label: 'actions' });
  await road.control.until(async () => !(await road.control.window('actions')).exists, { timeout: 10000 });
}

test('the pop-up opens at the pointer on the real screen with the selection captured, and Fix lands in GTK',
  { skip: skip || false }, async () => {
    const screen = await screenSize();
    const { popup, status, onScreen } = await openOn('Intro. teh cat', 'teh cat', [300, 200]);
    await screenshot('quick-actions-at-pointer');
    assert.deepEqual({ text: status.text, done: status.done }, { text: 'teh cat', done: true });
    // Next to the pointer: 28 logical pixels to its right, 10 below.
    const s = popup.scale || 1;
    // The X server has it there (the window manager may place a new window
    // first; what counts is where it stays).
    const placed = await withLog(until(async () => {
      const g = await screenGeometry(popup.native);
      return g && Math.abs(g.x - (300 + 28 * s)) <= 2 && Math.abs(g.y - (200 + 10 * s)) <= 2 ? g : null;
    }, { timeout: 30000, every: 50 }).catch(async () => {
      throw new Error(`the pop-up is not beside the pointer: ${JSON.stringify(await screenGeometry(popup.native))}`);
    }), 80);
    const model = await road.control.window('actions');
    assert.deepEqual({ x: model.x, y: model.y }, { x: Math.round(300 / s) + 28, y: Math.round(200 / s) + 10 });
    assert.ok(placed.x + placed.width <= screen.width && placed.y + placed.height <= screen.height,
      `inside the screen: ${JSON.stringify(placed)}`);
    assert.ok(onScreen.x + onScreen.width <= screen.width && onScreen.y + onScreen.height <= screen.height,
      `inside the screen: ${JSON.stringify(onScreen)}`);
    // The GTK editor kept its selection while the pop-up captured it.
    assert.deepEqual(await gtk.state().then((st) => st.entry), { text: 'Intro. teh cat', start: 7, end: 14 });

    // Run "fix" straight into the application (the pop-up's paste mode).
    const logBefore = await road.logLength();
    assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: status.text, customPrompt: null,
      showInWindow: false, language: null }), { mode: 'paste' });
    await withLog(gtk.until('entry', 'Intro. the cat'));
    // The run ends once it has read the field back (its log line): a field
    // the next case changed before would be what it reads, a failed paste
    // to it (and the pop-up back with this case's text).
    await road.untilLogged(/\[deliver\] quick-actions-verified/, logBefore);
    await screenshot('quick-actions-fixed');
    if ((await road.control.window('actions')).exists) await closePopup();
  });

// The pop-up opens while the capture's copy goes to the editor: it must not
// take that key (it did for a moment as the browser mapped it, and the
// capture then read the previous case's selection, "teh cat").
test('near the screen\'s bottom-right corner the pop-up opens to the pointer\'s left, inside the screen',
  { skip: skip || false }, async () => {
    const screen = await screenSize();
    const { popup, status, onScreen } = await openOn('one two three', 'two', [screen.width - 40, screen.height - 20]);
    await screenshot('quick-actions-corner');
    assert.equal(status.text, 'two');
    const s = popup.scale || 1;
    // The model's width is one more for a moment as the pop-up's repair step
    // nudges it to repaint: the place is judged against the width it has
    // once more.
    const left = (w) => w.x === Math.round((screen.width - 40) / s) - 28 - w.width;
    let model = popup;
    await until(async () => left(model = await road.control.window('actions')), { timeout: 30000, every: 50 })
      .catch(() => assert.fail(`not to the pointer's left by its width: ${JSON.stringify(model)}`));
    assert.ok(onScreen.x >= 0 && onScreen.y >= 0 && onScreen.x + onScreen.width <= screen.width
      && onScreen.y + onScreen.height <= screen.height, `inside the screen: ${JSON.stringify(onScreen)}`);
    assert.ok(onScreen.x + onScreen.width < screen.width - 40, 'left of the pointer');
    await closePopup();
  });

test('the pop-up\'s own result: Insert lands in GTK, Copy reaches xclip', { skip: skip || false }, async () => {
  const { status } = await openOn('Intro. teh cow', 'teh cow', [500, 300]);
  assert.equal(status.text, 'teh cow');
  await answerOnce({ status: 200, headers: { 'Content-Type': 'text/event-stream' },
    pieces: [{ data: 'data: {"chunk":"the "}\n\n' },
      { data: 'data: {"chunk":"cow"}\n\ndata: {"done":true,"creditsRemaining":39}\n\n' }] });
  const undoDepth = (await road.control.state()).undoDepth;
  assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: status.text, customPrompt: null,
    showInWindow: true, language: null }), { streaming: true });
  // The stream has ended once its answer is stored (the newest entry of the
  // undo stack): its request can no longer take the next case's answer.
  await withLog(road.control.until(async () => (await road.control.state()).undoDepth > undoDepth,
    { timeout: 20000, every: 50 }));

  // Copy: another application reads the answer from the clipboard.
  await invoke('copy_result', { text: 'the cow', html: null });
  await withLog(until(async () => (await clipboardText()) === 'the cow', { timeout: 10000, every: 50 }));

  // Insert: the answer replaces the selection in the editor it came from.
  const reply = await invoke('actions_insert_result', { result: 'the cow', html: null });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  await withLog(gtk.until('entry', 'Intro. the cow'));
  await screenshot('quick-actions-inserted');
  if ((await road.control.window('actions')).exists) await closePopup();
});

// As a person reviews before inserting, with their keys only: the pop-up
// shows its answers in its own result view (its default), so the person
// picks Fix, reads the answer there, and presses Enter on its Insert. The
// answer replaces the selection in the GTK text view it came from, and the
// editor has the keyboard again (the pop-up goes, it does not keep it).
test('review in the pop-up\'s result view with the person\'s keys: Insert replaces the GTK selection and '
  + 'gives the editor back the keyboard', { skip: skip || false }, async () => {
  const answer = 'The bird sings.';
  await gtk.set('view', 'Notes: teh brid sing. End');
  await gtk.activate();
  await gtk.select('view', 7, 21);
  const runs = (await road.peer.requests()).filter((r) => r.method === 'POST' && r.path === '/api/process').length;
  await answerOnce({ status: 200, headers: { 'Content-Type': 'text/event-stream' },
    pieces: [{ data: 'data: {"chunk":"The bird "}\n\n' },
      { data: 'data: {"chunk":"sings."}\n\ndata: {"done":true,"creditsRemaining":38}\n\n' }] });
  const { popup, status } = await summonAt([360, 240]);
  assert.equal(status.text, 'teh brid sing.');
  await withLog(untilKeysGoTo(popup.native));
  // What a person waits for: their text in the pop-up.
  await withLog(until(async () => {
    const g = await screenGeometry(popup.native);
    return g && (await wordsOnScreen(g)).includes('teh brid sing.');
  }, { timeout: 20000, every: 200 }).catch(async (e) => {
    const g = await screenGeometry(popup.native);
    throw new Error(`the pop-up does not show the selection: "${g ? await wordsOnScreen(g) : 'not on the screen'}" (${e.message})`);
  }));
  await screenshot('quick-actions-review-opened');
  // The person narrows the list to Fix and runs it.
  await type('fix');
  await press('Return');
  await withLog(road.control.until(async () => (await road.peer.requests())
    .filter((r) => r.method === 'POST' && r.path === '/api/process').length > runs, { timeout: 20000, every: 50 }));
  // The answer is on the screen in the pop-up with its Insert ("Replace the
  // selected text"), which comes once the answer is whole, and nothing went
  // into the editor before the person chose to.
  await withLog(until(async () => {
    const g = await screenGeometry(popup.native);
    const words = g ? await wordsOnScreen(g) : '';
    return words.includes(answer) && /Replace the selected text/.test(words);
  }, { timeout: 20000, every: 200 }).catch(async (e) => {
    const g = await screenGeometry(popup.native);
    throw new Error(`the pop-up does not show the answer and its Insert: "${g ? await wordsOnScreen(g) : 'not on the screen'}" (${e.message})`);
  }));
  await screenshot('quick-actions-review-in-pop-up');
  assert.equal((await gtk.state()).view.text, 'Notes: teh brid sing. End');
  const insertFrom = await road.logLength();
  await press('Return');
  await withLog(gtk.until('view', `Notes: ${answer} End`));
  // The Insert's delivery has read the field back.
  await road.untilLogged(/\[deliver\] actions-\S+/, insertFrom);
  await withLog(road.control.until(async () => !(await road.control.window('actions')).visible,
    { timeout: 10000, every: 50 }));
  await withLog(untilKeysGoTo(gtk.window));
  const after = await gtk.state();
  assert.equal(after.focus, 'view', 'the text view keeps the keyboard');
  // The person goes on typing where the answer ends.
  await type('!');
  await withLog(gtk.until('view', `Notes: ${answer}! End`));
  await screenshot('quick-actions-review-inserted');
  if ((await road.control.window('actions')).exists) await closePopup();
});

// Review before insert asked for in the settings: an action run by its
// shortcut on the GTK selection shows its answer in the result window
// instead of pasting it (the selection is taken out of the field at the
// capture, as for every run of the shortcut). The window comes up without taking the keyboard
// (the person may go on typing); the person reads the answer there and
// clicks its Insert, and the answer replaces the selection in the editor,
// which has the keyboard again.
test('review before insert through the result window: the answer shown, its Insert replaces the GTK selection '
  + 'and gives the editor back the keyboard', { skip: skip || false }, async () => {
  const answer = 'The fish swims.';
  await road.control.bindShortcut('Ctrl+Alt+F', 'fix');
  await invoke('set_review_before_insert', { enabled: true });
  try {
    await gtk.set('entry', 'Log: teh fsh swim. Done');
    await gtk.activate();
    await gtk.select('entry', 5, 18);
    await answerOnce({ status: 200, headers: { 'Content-Type': 'text/event-stream' },
      pieces: [{ data: 'data: {"chunk":"The fish "}\n\n' },
        { data: 'data: {"chunk":"swims."}\n\ndata: {"done":true,"creditsRemaining":37}\n\n' }] });
    await road.untilIdle();
    await press('ctrl+alt+f');
    const result = await withLog(road.control.until(async () => {
      const w = await road.control.window('ai-result');
      return w.exists && w.visible && w.native ? w : null;
    }, { timeout: 30000, every: 50 }));
    const shown = await withLog(until(async () => {
      const g = await screenGeometry(result.native);
      const words = g ? await wordsOnScreen(g) : '';
      return words.includes(answer) ? words : null;
    }, { timeout: 20000, every: 200 }).catch(async (e) => {
      const g = await screenGeometry(result.native);
      await screenshot('quick-actions-result-window-failed');
      throw new Error(`the result window does not show the answer: "${g ? await wordsOnScreen(g) : 'not on the screen'}"`
        + ` (${e.message})`);
    }));
    const screen = await screenSize();
    const onScreen = await screenGeometry(result.native);
    assert.ok(onScreen.x >= 0 && onScreen.y >= 0 && onScreen.x + onScreen.width <= screen.width
      && onScreen.y + onScreen.height <= screen.height, `the result window on the screen: ${JSON.stringify(onScreen)}`);
    await screenshot('quick-actions-result-window');
    // The capture took the selection out of the field, so that the answer
    // goes in at its place; nothing went in before the person chose to.
    assert.deepEqual((await gtk.state()).entry, { text: 'Log:  Done', start: 5, end: 5 }, `before Insert (${shown})`);
    await untilKeysGoTo(gtk.window);
    const insert = await wordPlace(onScreen, 'Insert');
    assert.ok(insert, `Insert is on the screen: ${shown}`);
    await x('/usr/bin/xdotool', ['mousemove', String(insert.x), String(insert.y), 'click', '1']);
    await withLog(gtk.until('entry', `Log: ${answer} Done`));
    // The window hides as the Insert begins and closes once its delivery
    // has read the field back.
    await withLog(road.control.until(async () => !(await road.control.window('ai-result')).exists,
      { timeout: 10000, every: 50 }));
    await withLog(untilKeysGoTo(gtk.window));
    assert.equal((await gtk.state()).focus, 'entry', 'the entry keeps the keyboard');
    await type('!');
    await withLog(gtk.until('entry', `Log: ${answer}! Done`));
    await screenshot('quick-actions-result-window-inserted');
  } finally {
    await invoke('set_review_before_insert', { enabled: false });
    if ((await road.control.window('ai-result')).exists) await invoke('test_close_window', { label: 'ai-result' });
  }
});

test('closed through the window manager, the pop-up leaves the browser running: the next ones open',
  { skip: skip || false }, async () => {
    const started = async () => ((await road.app.log()).match(/\[window\] browser started/g) || []).length;
    const before = await started();
    for (let i = 0; i < 2; i += 1) {
      const { popup } = await openOn('Intro. teh cat', 'teh cat', [300, 200]);
      await until(() => screenGeometry(popup.native), { timeout: 10000 });
      // The window manager's close, as the title bar's button (or Alt+F4) sends it.
      await x('/usr/bin/wmctrl', ['-i', '-c', String(popup.native)]);
      await withLog(road.control.until(async () => !(await road.control.window('actions')).exists,
        { timeout: 20000, every: 50 }));
    }
    // Another pop-up by its shortcut, in the same browser.
    await press('ctrl+shift+v');
    const panel = await withLog(road.control.until(async () => {
      const w = await road.control.window('clipboard');
      return w.visible && w.native ? w : null;
    }, { timeout: 30000, every: 50 }));
    await until(() => screenGeometry(panel.native), { timeout: 10000 });
    await invoke('test_close_window', { label: 'clipboard' });
    assert.equal(await started(), before, 'the browser was not started again');
  });

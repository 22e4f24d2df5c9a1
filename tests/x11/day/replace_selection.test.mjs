// The quick actions over a Tk selection (nothing readable there: the
// selection is captured with Ctrl+C and the answer pasted with Ctrl+V): Tk's
// paste keeps a selection and pastes beside it, so the program deletes the
// captured selection first, once PRIMARY (owned by the Tk window in front)
// shows it is still the one selected. The answer replaces exactly the
// selection, read back from Tk itself; with the selection gone meanwhile,
// nothing is deleted; where Tk is too busy to show it, the selection is
// taken as the capture saw it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, startTkEditor, press, pointerTo, screenshot, until, logTail,
} from './desktop.mjs';

const skip = sessionMissing();
const { road, tk } = useRoad([processRoute('the cat')], { apps: { tk: startTkEditor } });
const { invoke, withLog } = road;

// "Intro. teh cat" in Tk with "teh cat" selected, and the pop-up opened over
// it by its shortcut; answers the capture's status once it has ended, which
// must hold the selection (else the program's log says why).
async function openOverTk() {
  await road.control.until(async () => !(await road.control.state()).actionRunning, { timeout: 20000 });
  await tk.set('text', 'Intro. teh cat');
  await tk.activate();
  await tk.select('text', 7, 14);
  await pointerTo(300, 200);
  await press('ctrl+shift+a');
  await withLog(road.control.until(async () => {
    const w = await road.control.window('actions');
    return w.exists && w.visible ? w : null;
  }, { timeout: 30000, every: 50 }));
  const status = await withLog(road.control.until(async () => {
    const s = await invoke('get_actions_capture_status');
    return s.done ? s : null;
  }, { timeout: 20000, every: 50 }));
  assert.equal(status.text, 'teh cat', await logTail(road, 60));
  return status;
}

async function closePopup() {
  if (!(await road.control.window('actions')).exists) return;
  await invoke('test_close_window', { label: 'actions' });
  await road.control.until(async () => !(await road.control.window('actions')).exists, { timeout: 10000 });
}

// The pop-up's "Replace the selected text" over the captured selection; Tk
// must then read "Intro. the cat".
async function replaceOverTk(status, shot) {
  const logBefore = (await road.app.log()).length;
  assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: status.text, customPrompt: null,
    showInWindow: false, language: null }), { mode: 'paste' });
  await withLog(until(async () => /\[deliver\] quick-actions-/.test((await road.app.log()).slice(logBefore)),
    { timeout: 20000, every: 100 }));
  await screenshot(shot);
  assert.equal((await withLog(tk.until('text', 'Intro. the cat'))).text, 'Intro. the cat');
}

test('Tk: the pop-up\'s "Replace the selected text" replaces exactly the selection', { skip: skip || false },
  async () => {
    await replaceOverTk(await openOverTk(), 'replace-selection-tk');
    await closePopup();
  });

// A busy Tk gives its selection later than the program waits for it: the
// program cannot tell whether the captured text is still selected, and
// takes it as the capture saw it (Tk still owns the selection), so the
// answer never lands beside it.
test('Tk slow to give its selection: "Replace the selected text" still replaces exactly the selection',
  { skip: skip || false }, async () => {
    const status = await openOverTk();
    await tk.ask('slow-selection 1500');
    try {
      await replaceOverTk(status, 'replace-selection-tk-slow');
    } finally {
      await tk.ask('slow-selection 0');
    }
    await closePopup();
  });

test('Tk: the pop-up\'s Insert of its own result replaces exactly the selection', { skip: skip || false },
  async () => {
    const status = await openOverTk();
    const reply = await invoke('actions_insert_result', { result: 'the cow', html: null });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    await screenshot('replace-selection-tk-insert');
    assert.equal((await withLog(tk.until('text', 'Intro. the cow'))).text, 'Intro. the cow');
    await closePopup();
  });

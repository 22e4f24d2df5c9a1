// The fix shortcut and its undo in real applications on the X11 desktop: the
// answer replaces exactly the selection, read back from the application
// itself; undo puts the original back where the field is readable (GTK
// through its accessibility, Chromium through the clipboard road) and, in
// Tk (nothing readable: the clipboard road both ways), selects the answer
// back by its caret stops, since nothing was pressed after the paste.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, withApp, startGtkEditor, startTkEditor, startChromiumPage,
  press, clipboardText, screenshot, x, until,
} from './desktop.mjs';

const skip = sessionMissing();
const { road } = useRoad([processRoute('the cat')], {
  setup: (r) => r.control.bindShortcut('Ctrl+Alt+F', 'fix'),
});

const processed = async () => (await road.peer.requests()).filter((r) => r.path === '/api/process');

// With the log's tail on failure.
const explained = (promise) => road.withLog(promise, 80);

// The undo shortcut as a person presses it: `tap` (down and up at once) or
// `hold` (down until the program has taken it, then let go: its own keys
// come while the person's are still down).
async function undoShortcut(how) {
  if (how === 'tap') return press('ctrl+shift+z');
  const fired = async () => ((await road.app.log()).match(/fired Ctrl\+Shift\+Z -> Undo/g) ?? []).length;
  const before = await fired();
  await x('/usr/bin/xdotool', ['keydown', 'ctrl+shift+z']);
  try {
    await until(async () => (await fired()) > before, { timeout: 20000 });
  } finally {
    await x('/usr/bin/xdotool', ['keyup', 'ctrl+shift+z']);
  }
}

// One road: "Intro. teh cat" with "teh cat" selected, the fix shortcut, the
// answer read back from `app`, then the undo shortcut pressed `how`; the
// field must then hold `afterUndo` and nothing more may land.
async function fixAndUndo(app, field, name, afterUndo, how = 'tap') {
  await road.untilIdle();
  const sentBefore = (await processed()).length;
  await app.set(field, 'Intro. teh cat');
  await app.activate();
  await app.select(field, 7, 14);
  await press('ctrl+alt+f');
  const fixed = await explained(app.until(field, 'Intro. the cat'));
  assert.equal(fixed.text, 'Intro. the cat');
  const sent = await processed();
  assert.equal(sent.length, sentBefore + 1, 'one request for one shortcut');
  assert.equal(JSON.parse(sent.at(-1).body).text, 'teh cat', 'the captured text is the selection');
  // The program ignores the undo shortcut for half a second after a
  // delivery ends.
  await road.untilIdle({ sinceMs: 500 });
  await undoShortcut(how);
  try {
    await explained(app.until(field, afterUndo));
  } finally {
    await screenshot(`fix-undo-${name}`);
  }
  // And after an undo: then nothing more may land.
  await road.untilIdle({ sinceMs: 500 });
  assert.equal((await app.field?.(field) ?? (await app.state())[field]).text, afterUndo, 'nothing more lands');
}

// The fix shortcut in a terminal: tests/x11/day/terminal.test.mjs.

test('GTK: the fix replaces the selection and undo puts the original back, in an entry (shortcut tapped) and a text view (held)',
  { skip: skip || false }, () => withApp(startGtkEditor, async (gtk) => {
    await fixAndUndo(gtk, 'entry', 'gtk-entry', 'Intro. teh cat');
    await fixAndUndo(gtk, 'view', 'gtk-view', 'Intro. teh cat', 'hold');
  }));

test('Chromium: the answer goes in through the clipboard road, in a text area and an editable block; undo too (tapped, held)',
  { skip: skip || false }, () => withApp(startChromiumPage, async (page) => {
    await fixAndUndo(page, 'area', 'chromium-area', 'Intro. teh cat');
    await fixAndUndo(page, 'rich', 'chromium-rich', 'Intro. teh cat', 'hold');
  }));

test('Tk: nothing readable, so the clipboard road both ways; undo selects the answer back by its caret stops',
  { skip: skip || false }, () => withApp(startTkEditor, async (tk) => {
    // Nothing reads the field, but nothing was pressed since the paste but
    // the undo shortcut: the caret is still right after the answer.
    await fixAndUndo(tk, 'text', 'tk', 'Intro. teh cat');
    assert.equal(await clipboardText(), 'teh cat', 'the replaced text stays on the clipboard');
  }));

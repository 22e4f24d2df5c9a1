// The fix shortcut and its undo in real applications on the X11 desktop: the
// answer replaces exactly the selection, read back from the application
// itself; undo puts the original back where the field is readable (GTK
// through its accessibility, a Chromium started with its accessibility
// forced on) and, where nothing reads the field (Tk, a Chromium started as a
// person starts it: the clipboard road both ways), selects the answer back by
// its caret stops while nothing was pressed since the paste, and otherwise
// leaves the original on the clipboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, withApp, startGtkEditor, startTkEditor, startChromiumPage,
  CHROMIUM_FORCED, CHROMIUM_AS_STARTED, press, clipboardText, screenshot, x, until,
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
// field must then hold `afterUndo` and nothing more may land. `moved`: the
// person steps the caret off the answer and back (Left, Right) before the
// undo. `captured` and `undone`, when given, are what the program's log says
// of the capture and of the undo: the road it took.
async function fixAndUndo(app, field, name, afterUndo, { how = 'tap', moved = false, captured, undone } = {}) {
  await road.untilIdle();
  const sentBefore = (await processed()).length;
  const logFrom = await road.logLength();
  await app.set(field, 'Intro. teh cat');
  await app.activate();
  await app.select(field, 7, 14);
  await press('ctrl+alt+f');
  const fixed = await explained(app.until(field, 'Intro. the cat'));
  assert.equal(fixed.text, 'Intro. the cat');
  const sent = await processed();
  assert.equal(sent.length, sentBefore + 1, 'one request for one shortcut');
  assert.equal(JSON.parse(sent.at(-1).body).text, 'teh cat', 'the captured text is the selection');
  if (captured) assert.match(await road.untilLogged(/\[capture\] .*/, logFrom), captured, 'the capture\'s road');
  // The program ignores the undo shortcut for half a second after a
  // delivery ends.
  await road.untilIdle({ sinceMs: 500 });
  if (moved) {
    await press('Left');
    await explained(app.until(field, (f) => f.start === 13 && f.end === 13));
    await press('Right');
    await explained(app.until(field, (f) => f.start === 14 && f.end === 14));
  }
  const undoFrom = await road.logLength();
  await undoShortcut(how);
  try {
    if (undone) assert.match(await road.untilLogged(/\[undo\] .*/, undoFrom), undone, 'the undo\'s road');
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
    await fixAndUndo(gtk, 'view', 'gtk-view', 'Intro. teh cat', { how: 'hold' });
  }));

// A Chromium page both ways: started with its accessibility forced on, the
// program reads the selection and, at the undo, the answer before the caret
// (the answer goes in through the clipboard); started as a person starts
// it, nothing reads the field, so the clipboard road both ways, and undo
// selects the answer back by its caret stops only while nothing but the undo
// shortcut was pressed since the paste (else the original waits on the
// clipboard, the answer stays).
const SELECTED_BACK = /answer is before the caret: selected back and pasted over/;
const BLIND = /cannot be read, nothing was pressed since the paste: selected back by its caret stops/;
const CHROMIUM_ROADS = [
  { accessibility: CHROMIUM_FORCED, tag: 'chromium', captured: /^\[capture\] uia 7ch$/, rows: [
    { field: 'area', how: 'tap', afterUndo: 'Intro. teh cat', undone: SELECTED_BACK },
    { field: 'rich', how: 'hold', afterUndo: 'Intro. teh cat', undone: SELECTED_BACK },
    { field: 'area', how: 'tap', moved: true, afterUndo: 'Intro. teh cat', undone: SELECTED_BACK },
  ] },
  { accessibility: CHROMIUM_AS_STARTED, tag: 'chromium-plain', captured: /^\[capture\] selection 7ch$/, rows: [
    { field: 'area', how: 'tap', afterUndo: 'Intro. teh cat', undone: BLIND },
    { field: 'rich', how: 'hold', afterUndo: 'Intro. teh cat', undone: BLIND },
    { field: 'area', how: 'tap', moved: true, afterUndo: 'Intro. the cat',
      undone: /cannot be read and a key or button was pressed since the paste: left on the clipboard/ },
  ] },
];

for (const { accessibility, tag, captured, rows } of CHROMIUM_ROADS) {
  test(`Chromium ${accessibility}: the fix in a text area and an editable block, undo tapped, held, and after the caret moved`,
    { skip: skip || false }, () => withApp(() => startChromiumPage(undefined, { accessibility }), async (page) => {
      for (const { field, how, moved = false, afterUndo, undone } of rows) {
        await fixAndUndo(page, field, `${tag}-${field}-${how}${moved ? '-moved' : ''}`, afterUndo,
          { how, moved, captured, undone });
        // What undo did not put back waits on the clipboard.
        if (afterUndo !== 'Intro. teh cat') assert.equal(await clipboardText(), 'teh cat', 'the original on the clipboard');
      }
    }));
}

// An editable block with paragraphs: its accessible text stands for each
// paragraph after the first with an object character, so it is not read
// there. The selection across the paragraphs goes by the clipboard, whole,
// and the answer replaces all of it.
test('Chromium with its accessibility forced: a selection across an editable block\'s paragraphs is captured whole',
  { skip: skip || false }, () => withApp(() => startChromiumPage(undefined, { accessibility: CHROMIUM_FORCED }),
    async (page) => {
      await road.untilIdle();
      const sentBefore = (await processed()).length;
      const logFrom = await road.logLength();
      await page.page.evaluate(() => {
        document.getElementById('rich').innerHTML = 'Intro. teh cat<div>sat on teh mat</div><div>End</div>';
      });
      await page.activate();
      await page.page.evaluate(() => {
        const el = document.getElementById('rich');
        el.focus();
        const second = el.children[0].firstChild;
        const r = document.createRange();
        r.setStart(el.firstChild, 7);
        r.setEnd(second, second.length);
        getSelection().removeAllRanges();
        getSelection().addRange(r);
      });
      await press('ctrl+alt+f');
      try {
        await explained(page.until('rich', 'Intro. the cat\nEnd'));
      } finally {
        await screenshot('fix-chromium-rich-paragraphs');
      }
      const sent = await processed();
      assert.equal(sent.length, sentBefore + 1, 'one request for one shortcut');
      assert.equal(JSON.parse(sent.at(-1).body).text, 'teh cat\nsat on teh mat', 'the captured text is the selection');
      assert.match(await road.untilLogged(/\[capture\] .*/, logFrom), /^\[capture\] selection \d+ch$/);
    }));

test('Tk: nothing readable, so the clipboard road both ways; undo selects the answer back by its caret stops',
  { skip: skip || false }, () => withApp(startTkEditor, async (tk) => {
    // Nothing reads the field, but nothing was pressed since the paste but
    // the undo shortcut: the caret is still right after the answer.
    await fixAndUndo(tk, 'text', 'tk', 'Intro. teh cat');
    assert.equal(await clipboardText(), 'teh cat', 'the replaced text stays on the clipboard');
  }));

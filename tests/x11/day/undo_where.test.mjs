// Where an undo acts on the X11 desktop, read back from the applications
// themselves: only in the window its answer was pasted into, while that
// window is in front; in a field nothing can read (Tk), the answer is
// selected back and replaced only while the person pressed nothing since
// the paste (the undo shortcut's own keys aside). Otherwise no key at all:
// the original waits on the clipboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, startGtkEditor, startTkEditor, press, clipboardText, screenshot, x, until,
} from './desktop.mjs';

const skip = sessionMissing();
const { road, gtk, tk } = useRoad([processRoute('the cat')], {
  setup: (r) => r.control.bindShortcut('Ctrl+Alt+F', 'fix'),
  apps: { gtk: startGtkEditor, tk: startTkEditor },
});

// The program is idle again and its guard after the last run is over (it
// ignores the undo shortcut for half a second after a delivery or an undo).
async function settled(guardMs = 500) {
  await road.control.until(async () => {
    const s = await road.control.state();
    return !s.actionRunning && s.sinceActionMs >= guardMs;
  }, { timeout: 20000 });
}

const undoLog = async () => ((await road.app.log()).match(/\[undo\][^\n]*/g) ?? []);

// "Intro. teh cat" with "teh cat" selected in `app`'s `field`, fixed by the
// shortcut and read back.
async function fix(app, field) {
  await settled(1000);
  await app.set(field, 'Intro. teh cat');
  await app.activate();
  await app.select(field, 7, 14);
  await press('ctrl+alt+f');
  const fixed = await road.withLog(app.until(field, 'Intro. the cat'), 80);
  assert.equal(fixed.text, 'Intro. the cat');
  await settled();
}

// The undo shortcut, then the program's own line on what it did.
async function undo() {
  const before = (await undoLog()).length;
  await press('ctrl+shift+z');
  const lines = await road.withLog(until(async () => {
    const now = await undoLog();
    return now.length > before ? now.slice(before) : null;
  }, { timeout: 20000, every: 50 }), 80);
  await settled();
  return lines.join('\n');
}

test('an answer fixed in GTK, then Tk in front: undo types nothing into Tk and the GTK field keeps the answer',
  { skip: skip || false }, async () => {
    await fix(gtk, 'entry');
    await tk.set('text', 'A Tk note.');
    await tk.activate();
    await tk.select('text', 10, 10);
    const line = await undo();
    await screenshot('undo-where-other-window');
    assert.match(line, /not in front: left on the clipboard/);
    assert.equal((await tk.state()).text.text, 'A Tk note.');
    assert.equal((await gtk.state()).entry.text, 'Intro. the cat');
    assert.equal(await clipboardText(), 'teh cat');
  });

test('Tk, nothing readable: undo right after the fix puts the original back alone; after a click it types nothing',
  { skip: skip || false }, async () => {
    await fix(tk, 'text');
    await undo();
    assert.equal((await tk.until('text', 'Intro. teh cat')).text, 'Intro. teh cat');

    await fix(tk, 'text');
    // A click in the field may move its caret: the answer is no longer
    // known to be right before it.
    await x('/usr/bin/xdotool', ['mousemove', '--window', String(tk.window), '20', '12', 'click', '1']);
    const line = await undo();
    await screenshot('undo-where-tk-after-click');
    assert.match(line, /pressed since the paste: left on the clipboard/);
    assert.equal((await tk.state()).text.text, 'Intro. the cat');
    assert.equal(await clipboardText(), 'teh cat');
  });

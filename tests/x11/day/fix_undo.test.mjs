// The fix shortcut and its undo in real applications on the X11 desktop: the
// answer replaces exactly the selection, read back from the application
// itself; undo puts the original back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sessionMissing, startProgram, startGtkEditor, press, logTail } from './desktop.mjs';

const skip = sessionMissing();
let road;
let gtk;

before(async () => {
  if (skip) return;
  road = await startProgram([{
    method: 'POST', path: '/api/process', always: true,
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
      body: '{"result":"the cat","creditsRemaining":41}' }],
  }]);
  await road.control.bindShortcut('Ctrl+Alt+F', 'fix');
  gtk = await startGtkEditor();
});

after(async () => {
  await gtk?.stop();
  if (road) assert.equal(await road.stop(), 0, 'the program quits cleanly');
});

test('GTK entry: the fix replaces the selection, undo puts the original back', { skip: skip || false }, async () => {
  await gtk.set('entry', 'Intro. teh cat');
  await gtk.activate();
  await gtk.select('entry', 7, 14);
  const tracked = await road.control.until(async () => (await road.control.state()).trackedApp).catch(() => null);
  console.log('tracked', tracked, JSON.stringify(await road.control.state()));
  await press('ctrl+alt+f');
  await gtk.until('entry', 'Intro. the cat').catch(async (e) => { throw new Error(`${e.message}\n${await logTail(road)}`); });
  await road.control.until(async () => !(await road.control.state()).actionRunning);
  await press('ctrl+shift+z');
  await gtk.until('entry', 'Intro. teh cat').catch(async (e) => { throw new Error(`${e.message}\n${await logTail(road)}`); });
});

// Clipboard history on the X11 desktop: copies made in other applications
// (the GTK editor's Ctrl+C, another client's xclip, a picture the GTK window
// puts on the clipboard) are recorded, and pasting an entry from the panel
// lands in the focused GTK field.
//
// The panel's row is pressed through the control channel's `invoke` (the
// command the page sends), since a person's keys and clicks do not reach the
// program's own Chromium windows yet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { sessionMissing, useRoad, startGtkEditor, press, screenshot, until } from './desktop.mjs';

const skip = sessionMissing();
const { road, gtk } = useRoad([], { apps: { gtk: startGtkEditor } });
const { invoke, withLog } = road;
const history = async () => invoke('get_clipboard_history');
const recorded = (probe) => withLog(until(async () => (await history()).find(probe), { timeout: 20000, every: 100 }));

test('copies from GTK, another client and a GTK picture are recorded', { skip: skip || false }, async () => {
  await gtk.set('entry', 'copied from the GTK editor');
  await gtk.activate();
  await gtk.select('entry', 0, 26);
  await press('ctrl+c');
  const fromGtk = await recorded((e) => e.text === 'copied from the GTK editor');
  assert.equal(fromGtk.kind ?? 'text', 'text');

  // Another client owns the clipboard (xclip stays until another owner).
  const xclip = spawn('/usr/bin/xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end('copied by another client');
  await recorded((e) => e.text === 'copied by another client');

  await gtk.ask('picture 32 24');
  const picture = await recorded((e) => e.kind === 'image');
  assert.ok(picture.image_path || picture.thumb, `the picture is kept: ${JSON.stringify(Object.keys(picture))}`);
  xclip.kill();
  await screenshot('clipboard-history');
});

test('pasting an entry from the panel lands in the focused GTK field', { skip: skip || false }, async () => {
  await gtk.set('entry', 'Dear ');
  await gtk.activate();
  await gtk.select('entry', 5, 5);
  // The panel's paste of a text row.
  await invoke('write_and_paste', { text: 'copied by another client' });
  await withLog(gtk.until('entry', 'Dear copied by another client'));
});

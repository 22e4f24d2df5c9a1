// Another application that holds the clipboard and sends its content as
// slowly as it likes (tests/x11/apps/trickle_owner.py: INCR, a byte a second)
// holds nothing of the program: its pages keep answering, copying an answer
// takes the clipboard at once, the fix shortcut replaces a GTK selection as
// it does without that owner, and an answer never lands in the application
// that happens to be in front once the owner goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import {
  sessionMissing, useRoad, processRoute, startGtkEditor, startTkEditor, press, clipboardText, lineChild, until,
} from './desktop.mjs';

const skip = sessionMissing();
const apps = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../apps');
const { road, gtk, tk } = useRoad([processRoute('the cat')], {
  setup: (r) => r.control.bindShortcut('Ctrl+Alt+F', 'fix'),
  apps: { gtk: startGtkEditor, tk: startTkEditor },
});
const { invoke, withLog } = road;

// The trickling owner, once it holds CLIPBOARD and the program has begun to
// read it; `requests` collects what it was asked.
async function startTrickler() {
  const owner = lineChild(['/usr/bin/python3', path.join(apps, 'trickle_owner.py')], 'trickle_owner');
  const first = await owner.next();
  assert.ok(first.ready, JSON.stringify(first));
  owner.requests = [];
  (async () => {
    for (;;) {
      const line = await owner.next().catch(() => null);
      if (!line) return;
      if (line.request) owner.requests.push(line);
    }
  })();
  await withLog(until(async () => owner.requests.some((r) => r.request === 'UTF8_STRING'),
    { timeout: 20000, every: 20 }));
  return owner;
}

// How long a command takes from the caller's side, in milliseconds.
async function timed(command, args) {
  const start = performance.now();
  const reply = await invoke(command, args);
  return { ms: performance.now() - start, reply };
}

// The shortest wait a read of another client may cost is the owner's answer
// limit (half a second): a call that took that long waited for a read. The
// pages' calls are judged by their 99th percentile, as a busy machine holds
// up a single one now and then, owner or not.
const READ_WAIT_MS = 500;

test('while an owner trickles the clipboard, pages answer at once and copying an answer takes the clipboard at once',
  { skip: skip || false }, async () => {
    const owner = await startTrickler();
    try {
      // Several of the program's reads of that owner begin and end in this time.
      const times = [];
      for (const end = performance.now() + 3000; performance.now() < end;) {
        times.push((await timed('get_clipboard_history')).ms);
      }
      const copy = await timed('copy_result', { text: 'copied answer' });
      for (let i = 0; i < 50; i += 1) times.push((await timed('get_undo_depth')).ms);
      times.sort((a, b) => a - b);
      const p99 = times[Math.floor(times.length * 0.99)];
      const worst = times.at(-1);
      console.log(`${times.length} page calls: median ${times[times.length >> 1].toFixed(1)} ms, 99th percentile `
        + `${p99.toFixed(1)} ms, worst ${worst.toFixed(1)} ms; copy_result ${copy.ms.toFixed(1)} ms`);
      assert.equal(copy.reply, null);
      assert.ok(copy.ms < READ_WAIT_MS, `copy_result took ${copy.ms} ms`);
      assert.ok(worst < READ_WAIT_MS, `a page call took ${worst} ms`);
      assert.ok(p99 < 50, `the 99th percentile of the page calls is ${p99} ms`);
      assert.equal(await clipboardText(), 'copied answer');
    } finally {
      await owner.stop();
    }
  });

test('with an owner trickling the clipboard, the fix shortcut replaces the GTK selection with the answer',
  { skip: skip || false }, async () => {
    await road.untilIdle();
    const owner = await startTrickler();
    try {
      await gtk.set('entry', 'Intro. teh cat');
      await gtk.activate();
      await gtk.select('entry', 7, 14);
      await press('ctrl+alt+f');
      await withLog(gtk.until('entry', 'Intro. the cat'));
      // The delivery has read the field back.
      await road.untilIdle({ sinceMs: 0 });
    } finally {
      await owner.stop();
    }
  });

test('an answer never lands in the application in front when the trickling owner leaves', { skip: skip || false },
  async () => {
    await road.untilIdle();
    await tk.set('text', 'Tk keeps this');
    const owner = await startTrickler();
    const asked = (await road.peer.requests()).filter((r) => r.path === '/api/process').length;
    try {
      await gtk.set('entry', 'Intro. teh cat');
      await gtk.activate();
      await gtk.select('entry', 7, 14);
      await press('ctrl+alt+f');
      // The capture is done once the service is asked; then the person
      // moves on to another application, and the owner goes.
      await withLog(until(async () => (await road.peer.requests()).filter((r) => r.path === '/api/process').length > asked,
        { timeout: 20000, every: 20 }));
      await tk.activate();
    } finally {
      await owner.stop();
    }
    // The run has ended, and Tk has every key sent before one typed now.
    await road.untilIdle({ sinceMs: 0 });
    await tk.activate();
    assert.equal((await tk.fenced('text')).text, 'Tk keeps this');
  });

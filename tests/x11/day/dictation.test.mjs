// A dictation on the X11 desktop: a sentence spoken by espeak-ng plays as the
// microphone of the program's own browser, the person opens the voice pop-up
// by its shortcut over the GTK editor, ends the take and inserts the review
// with Enter (their keys, through XTEST), the loopback peer transcribes, and
// the text is pasted into the field the person dictated into: once, at the
// caret, with the text around it kept. The clipboard keeps the dictation
// afterwards (the earlier content is not put back).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import {
  sessionMissing, useRoad, startGtkEditor, withApp, activate, press, type, activeWindow, screenGeometry, screenSize,
  screenshot, clipboardText, until, wordsWhileShown,
} from './desktop.mjs';
import { SENTENCE, recordTake } from '../../e2e/spoken-take.mjs';

const skip = sessionMissing();
const DICTATED = 'The quick brown fox jumps over the lazy dog.'; // as the pop-up hands it over
const VOICE_SHORTCUT = 'ctrl+shift+m'; // the built-in voice shortcut


// The recording is made before the program starts: its browser is started
// with it as the microphone.
const recording = skip ? null : recordTake('twk-day-voice-');
after(() => { if (recording) rmSync(recording.dir, { recursive: true, force: true }); });

const { road, gtk } = useRoad([
  { method: 'POST', path: '/api/transcribe', always: true,
    replies: [{ status: 200, body: JSON.stringify({ text: SENTENCE, model: 'loopback' }) }] },
], { apps: { gtk: startGtkEditor }, args: recording ? [`--fake-microphone=${recording.take}`] : [] });
const { withLog } = road;

const voiceWindow = () => road.control.window('voice');
const log = () => road.app.log().catch(() => '');
// Lines of the program's log written after `from` characters of it.
const logSince = async (from) => (await log()).slice(from);

// Dictates into the `editor`'s `field`, which holds `text` with the caret
// at `caret`, as a person does: the shortcut opens the pop-up, the take ends
// with Enter once the speech was heard (the page pauses at the quiet after
// it), and Enter on the review inserts it. `meanwhile()` runs while the
// pop-up listens. Answers the pop-up's window as it was on the screen while
// listening and while reviewing.
async function dictate({ editor = gtk, field, text, caret, name, meanwhile }) {
  await editor.set(field, text);
  await editor.activate();
  await editor.select(field, caret);
  const from = (await log()).length;
  const uploadsBefore = (await road.peer.requests()).filter((r) => r.method === 'POST' && r.path === '/api/transcribe').length;
  await press(VOICE_SHORTCUT);
  const opened = await withLog(road.control.until(async () => {
    const w = await voiceWindow();
    return w.exists && w.visible && w.native ? w : null;
  }, { timeout: 30000, every: 50 }));
  if (meanwhile) await meanwhile(opened);
  // The page heard the sentence and then the quiet after it (its window
  // placed and sized by then: the size it opens at is the browser's own).
  await withLog(until(async () => /voice: paused \(silence\)/.test(await logSince(from)), { timeout: 30000, every: 100 }));
  const listening = await voiceWindow();
  const listeningOnScreen = await until(() => screenGeometry(listening.native), { timeout: 10000 });
  await screenshot(`dictation-${name}-listening`);
  // The pop-up has the keyboard: the person's Enter ends the take.
  if (!meanwhile) assert.equal(await activeWindow(), Number(listening.native), 'the voice pop-up is in front while it listens');
  await press('Return');
  await withLog(until(async () => /voice: transcribed \d+ chars \(loopback\)/.test(await logSince(from)),
    { timeout: 30000, every: 100 }));
  // The review shows the text: the window grew to hold it.
  const reviewing = await withLog(road.control.until(async () => {
    const w = await voiceWindow();
    return w.exists && w.height > listening.height ? w : null;
  }, { timeout: 10000, every: 50 }).catch(async (e) => {
    await screenshot(`dictation-${name}-no-review`);
    throw new Error(`${e.message}: the pop-up ${JSON.stringify(await voiceWindow())}, listening ${JSON.stringify(listening)}`);
  }));
  const reviewOnScreen = await until(async () => {
    const g = await screenGeometry(reviewing.native);
    return g && g.height > listeningOnScreen.height ? g : null;
  }, { timeout: 10000, every: 50 });
  await screenshot(`dictation-${name}-review`);
  const uploads = (await road.peer.requests()).filter((r) => r.method === 'POST' && r.path === '/api/transcribe');
  assert.equal(uploads.length, uploadsBefore + 1, 'one take, one upload');
  // Enter on the review: the text as heard goes to the editor.
  await press('Return');
  return { listening: listeningOnScreen, review: reviewOnScreen };
}

// Types a key the person types next into the field and waits for it: the X
// server keeps the keys' order, so whatever the program pasted before this
// key is in the field by then, and nothing it pasted twice can hide.
async function fenced(field, fence = '|') {
  await type(fence);
  return gtk.until(field, (f) => f.text.includes(fence));
}

const cases = [
  { name: 'entry', field: 'entry', text: 'Dear Ana,  Best', caret: 10,
    want: `Dear Ana, ${DICTATED} Best` },
  { name: 'view', field: 'view', text: 'First line\nSecond: ', caret: 19,
    want: `First line\nSecond: ${DICTATED}` },
];

for (const c of cases) {
  test(`a dictation lands once at the caret of the GTK ${c.name}, the text around it kept`,
    { skip: skip || false }, async () => {
      const screen = await screenSize();
      await withLog(until(async () => !(await voiceWindow()).exists, { timeout: 20000, every: 50 }));
      const seen = await dictate(c);
      for (const [what, g] of Object.entries(seen)) {
        assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width && g.y + g.height <= screen.height,
          `the pop-up ${what} inside the screen: ${JSON.stringify(g)}`);
      }
      await withLog(gtk.until(c.field, c.want));
      await screenshot(`dictation-${c.name}-pasted`);
      // The pop-up went, and the editor has the keyboard again.
      await withLog(until(async () => !(await voiceWindow()).exists, { timeout: 10000, every: 50 }));
      await withLog(until(async () => (await activeWindow()) === Number(gtk.window), { timeout: 10000, every: 50 }));
      const state = await gtk.state();
      assert.equal(state.focus, c.field, 'the field dictated into keeps the keyboard');
      assert.equal(state[c.field].start, c.caret + DICTATED.length, 'the caret after the dictation');
      const after = await fenced(c.field);
      const at = c.caret + DICTATED.length;
      assert.equal(after.text, `${c.want.slice(0, at)}|${c.want.slice(at)}`, 'pasted once');
      assert.equal(await clipboardText(), DICTATED, 'the clipboard keeps the dictation');
    });
}

// The person turns to another window while the pop-up listens, then comes
// back to the pop-up and inserts: the dictation goes to the window they
// dictated into, never to the one they looked at last.
test('a dictation goes to the window it was started in, not to the one in front meanwhile',
  { skip: skip || false }, async () => {
    await withLog(until(async () => !(await voiceWindow()).exists, { timeout: 20000, every: 50 }));
    await withApp(() => startGtkEditor('TwkGtkOther'), async (other) => {
      await other.set('entry', 'Elsewhere: ');
      await dictate({ field: 'entry', text: 'To Ana: ', caret: 8, name: 'elsewhere', meanwhile: async (popup) => {
        await other.activate();
        await screenshot('dictation-elsewhere-other-in-front');
        // Back to the pop-up, as a person clicks it.
        await activate(popup.native);
      } });
      await withLog(gtk.until('entry', `To Ana: ${DICTATED}`));
      await withLog(until(async () => (await activeWindow()) === Number(gtk.window), { timeout: 10000, every: 50 }));
      assert.equal((await other.state()).entry.text, 'Elsewhere: ', 'nothing went to the other window');
      await screenshot('dictation-elsewhere-pasted');
    });
  });

// The window dictated into is closed while the pop-up listens: nothing is
// pasted into the window in front instead; the person is told, and the
// text waits on the clipboard.
test('a dictation whose window was closed meanwhile pastes nowhere and stays on the clipboard',
  { skip: skip || false }, async () => {
    await withLog(until(async () => !(await voiceWindow()).exists, { timeout: 20000, every: 50 }));
    await gtk.set('entry', 'Untouched');
    const from = (await log()).length;
    const gone = await startGtkEditor('TwkGtkGone');
    try {
      await dictate({ editor: gone, field: 'entry', text: 'Gone: ', caret: 6, name: 'gone', meanwhile: async (popup) => {
        await gone.stop();
        await gtk.activate();
        await activate(popup.native);
      } });
    } finally {
      await gone.stop();
    }
    // The person reads why on the screen: the notification closes itself
    // after a few seconds, so it is pictured while it shows and read after.
    const note = await withLog(road.control.until(async () => {
      const w = await road.control.window('notification');
      return w.exists && w.visible && w.native ? w : null;
    }, { timeout: 15000, every: 50 }));
    const pictured = screenshot('dictation-gone');
    await withLog(wordsWhileShown(note.native, (words) => words.includes('no longer open')));
    await pictured;
    await withLog(until(async () => (await logSince(from)).includes('The window you dictated into is no longer open'),
      { timeout: 15000, every: 100 }));
    await withLog(until(async () => (await clipboardText()) === DICTATED, { timeout: 10000, every: 50 }));
    assert.equal((await gtk.state()).entry.text, 'Untouched', 'nothing pasted into the window in front');
  });

// The launcher on the X11 desktop, opened by its shortcut as a person opens
// it: it comes on the real screen in front, with the keyboard focus; a
// calculation typed into it is copied to the clipboard other applications
// read (xclip); and from it the quick actions run on the GTK editor's
// selection, the answer landing in the editor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, startGtkEditor, press, type, screenSize, screenshot, clipboardText,
  activeWindow, until, untilPlaced, logTail,
} from './desktop.mjs';

const skip = sessionMissing();
const SHORTCUT = 'ctrl+shift+space'; // the built-in "open the launcher"
// Whether a person's keys reach the program's own windows shows at the
// welcome tour's Escape.
const { road, gtk } = useRoad([processRoute('the cat')], { apps: { gtk: startGtkEditor }, escapeTour: true });
const { invoke, withLog } = road;

// Presses the launcher's shortcut over the GTK editor; answers the launcher's
// window once it stands on the screen where the program placed it.
async function openLauncher() {
  await gtk.activate();
  await press(SHORTCUT);
  const palette = await withLog(road.control.until(async () => {
    const w = await road.control.window('palette');
    return w.exists && w.visible && w.native ? w : null;
  }, { timeout: 30000, every: 50 }));
  const onScreen = await withLog(untilPlaced(road, 'palette'));
  const screen = await screenSize();
  assert.ok(onScreen.x >= 0 && onScreen.y >= 0 && onScreen.x + onScreen.width <= screen.width
    && onScreen.y + onScreen.height <= screen.height, `the launcher inside the screen: ${JSON.stringify(onScreen)}`);
  // In front, so that what the person types goes to it.
  await withLog(until(async () => (await activeWindow()) === palette.native, { timeout: 10000, every: 50 }));
  return palette;
}

async function gone(label) {
  await road.control.until(async () => !(await road.control.window(label)).exists, { timeout: 15000 });
}

// The second opening takes a window kept ready (the first opening's own,
// kept as it closed, or one made ready since): a window the browser took for
// minimised while it was off the screen, whose page must get the keys all
// the same.
for (const [opening, typed, answer] of [['', '2+2', '4'], [', opened again in the window kept ready', '6*7', '42']]) {
  test(`a calculation typed into the launcher is copied to the real clipboard${opening}`,
    { skip: skip || false }, async () => {
      road.assertKeysReachProgram();
      await openLauncher();
      await screenshot('launcher-open');
      await type(typed, { cps: 50 });
      await press('Return');
      await withLog(until(async () => (await clipboardText()) === answer, { timeout: 15000, every: 50 }));
      await gone('palette');
      if (opening) {
        const log = await road.app.log();
        assert.ok(log.includes('[window] palette opened in the ready window'), 'the pop-up took the window kept ready');
      }
    });
}

test('from the launcher, the quick actions run on the GTK selection and the answer lands there',
  { skip: skip || false }, async () => {
    await gtk.set('entry', 'Intro. teh cat');
    await gtk.activate();
    await gtk.select('entry', 7, 14);
    await openLauncher();
    // The "Quick Actions" row: the page sends its command and closes.
    await invoke('show_actions_popup');
    // The quick actions' opening closes the launcher itself.
    await gone('palette');
    const status = await withLog(road.control.until(async () => {
      const s = await invoke('get_actions_capture_status');
      return s.done ? s : null;
    }, { timeout: 20000, every: 50 }));
    await screenshot('launcher-quick-actions');
    // The selection of the application the launcher was opened over.
    if (status.text !== 'teh cat') assert.fail(`the capture read ${JSON.stringify(status.text)}\n${await logTail(road, 40)}`);
    const from = await road.logLength();
    assert.deepEqual(await invoke('actions_execute', { mode: 'fix', text: status.text, customPrompt: null,
      showInWindow: false, language: null }), { mode: 'paste' });
    await withLog(gtk.until('entry', 'Intro. the cat'));
    // The run ends once it has read the field back.
    await road.untilLogged(/\[deliver\] quick-actions-verified/, from);
    if ((await road.control.window('actions')).exists) await invoke('test_close_window', { label: 'actions' });
  });

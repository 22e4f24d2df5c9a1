// Keys a person types right after a pop-up's shortcut, before the pop-up is
// on the screen: they belong to the pop-up. With a GTK entry's text
// selected, "short" typed 0 to 300 ms after the quick actions' shortcut (and
// after a launcher shortcut the test sets: there is none by default) leaves
// the entry as it was, fires nothing, and is what the pop-up's field holds.
// The keys come from xdotool (the XTEST keyboard the program's own keys share)
// and from a second keyboard (XTEST's device request on the display's own
// keyboard, as a physical one).
//
// The pop-up's field is read as a person would read it: with the pop-up in
// front, its field's text selected and copied, and the clipboard read by
// another application (xclip).
//
// The keys are held 2 s at most: a pop-up whose page is ready later (a busy
// machine) gets none, and the program's log says it dropped them; such a
// pop-up's field is not asked for the keys. The test prints how long each
// pop-up took to come in front, how many keys its page was given, and the
// program's log of an opening whose field lacks them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, startGtkEditor, press, x, clipboardText, activeWindow, startSecondKeyboard,
  until, screenshot,
} from './desktop.mjs';

const skip = sessionMissing();
const SELECTED = 'Please recieve teh parcel.';
const LAUNCHER = 'Ctrl+Alt+L';
const DELAYS = [0, 50, 100, 150, 200, 250, 300];

const { road, gtk } = useRoad([processRoute('the cat')], {
  apps: { gtk: startGtkEditor },
  setup: async (r) => {
    const set = await r.control.invoke('get_builtin_shortcuts', {});
    await r.control.invoke('set_builtin_shortcuts', { shortcuts: { ...set, palette: LAUNCHER } });
  },
});
const { invoke, withLog } = road;

// The chord, then `text` `delay` ms after it, by one typist.
const TYPISTS = {
  async xdotool(chord, delay, text) {
    await x('/usr/bin/xdotool', ['key', chord, 'sleep', String(delay / 1000), 'type', '--delay', '12', text]);
  },
  async 'second keyboard'(chord, delay, text) {
    const keys = startSecondKeyboard();
    try {
      await keys.ask(`chord ${chord} ${delay} ${text}`);
    } finally {
      await keys.stop();
    }
  },
};

async function requestsToTheService() {
  return (await road.peer.requests()).filter((r) => r.path === '/api/process').length;
}

// The pop-up `label` in front: answers its window.
async function inFront(label) {
  const w = await withLog(road.control.until(async () => {
    const s = await road.control.window(label);
    return s.exists && s.visible && s.native ? s : null;
  }, { timeout: 30000, every: 50 }));
  await withLog(until(async () => (await activeWindow()) === w.native, { timeout: 10000, every: 50 }));
  return w;
}

// The text of the focused field of the window in front, copied by a person.
async function focusedFieldText() {
  await x('/usr/bin/xdotool', ['key', 'ctrl+a', 'ctrl+c']);
  let text = null;
  await until(async () => {
    text = await clipboardText();
    return text === 'short';
  }, { timeout: 30000, every: 50 }).catch(() => {});
  return text;
}

async function close(label) {
  await invoke('test_close_window', { label });
  await road.control.until(async () => !(await road.control.window(label)).exists, { timeout: 10000 });
}

for (const [name, label, chord] of [['quick actions', 'actions', 'ctrl+shift+a'], ['launcher', 'palette',
  LAUNCHER.toLowerCase()]]) {
  for (const typist of Object.keys(TYPISTS)) {
    test(`"short" typed 0-300 ms after the ${name}' shortcut by ${typist} never reaches the application behind the pop-up`,
      { skip: skip || false }, async () => {
        const failures = [];
        const table = [];
        for (const delay of DELAYS) {
          await gtk.set('entry', SELECTED);
          await gtk.activate();
          await gtk.select('entry', 0, SELECTED.length);
          // The clipboard holds something else before the field is copied.
          await invoke('copy_result', { text: '-', html: null });
          await until(async () => (await clipboardText()) === '-', { timeout: 10000, every: 50 });
          const asked = await requestsToTheService();
          const logged = (await road.app.log()).length;
          const pressed = Date.now();
          await TYPISTS[typist](chord, delay, 'short');
          await inFront(label);
          const took = Date.now() - pressed;
          if (label === 'actions') {
            const status = await withLog(road.control.until(async () => {
              const s = await invoke('get_actions_capture_status');
              return s.done ? s : null;
            }, { timeout: 20000, every: 50 }));
            if (status.text !== SELECTED) failures.push(`${delay} ms: captured ${JSON.stringify(status.text)}`);
          }
          const field = await focusedFieldText();
          const entry = (await gtk.state()).entry.text;
          const since = (await road.app.log()).slice(logged);
          const dropped = /\[keys\] \d+ key\(s\) typed for a pop-up dropped/.test(since);
          const given = since.match(/\[keys\] (\d+) key\(s\) typed for a pop-up given to its page/)?.[1] ?? 0;
          const opened = since.match(/\[window\] \S+ opened in the (ready window|browser)/)?.[1] ?? 'a window kept';
          // The pop-up gets the keys, or they were dropped (past the limit)
          // and are nowhere.
          table.push(`${label} ${typist} D=${delay} ms: in front after ${took} ms (${opened}), ${given} key(s) given,`
            + ` field ${JSON.stringify(field)}${dropped ? ', keys dropped' : ''},`
            + ` entry ${entry === SELECTED ? 'untouched' : JSON.stringify(entry)}`);
          // What the program said of an opening whose field does not show the keys.
          if (field !== 'short') {
            table.push(...since.split('\n').filter((l) => l !== '').map((l) => `  ${l}`));
          }
          if (dropped && took < 1000) failures.push(`${delay} ms: dropped, with the pop-up in front after ${took} ms`);
          if (!dropped && field !== 'short') failures.push(`${delay} ms: the pop-up's field holds ${JSON.stringify(field)}`);
          if (entry !== SELECTED) failures.push(`${delay} ms: the entry holds ${JSON.stringify(entry)}`);
          if ((await requestsToTheService()) !== asked) failures.push(`${delay} ms: a request went to the service`);
          if ((await road.control.state()).actionRunning) failures.push(`${delay} ms: an action runs`);
          if (failures.length) await screenshot(`key-hold-${label}-${typist.replace(' ', '-')}-${delay}`);
          await close(label);
        }
        console.log(table.map((line) => `# ${line}`).join('\n'));
        assert.deepEqual(failures, [], (await road.app.log()).split('\n').slice(-30).join('\n'));
      });
  }
}

// Typed triggers of every kind typed by a person (XTEST, at 50 and at 200
// characters a second) into a GTK entry, a Chromium text area and a Tk text
// window on the X11 desktop: exactly one answer, nothing garbled or doubled,
// nothing typed before the trigger lost, read back from the application. The
// steady kinds also go into a Chromium started as a person starts it (its
// fields not on the accessibility bus: nothing reads them, the clipboard
// road).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, startGtkEditor, startTkEditor, startChromiumPage, CHROMIUM_AS_STARTED, logTail,
} from './desktop.mjs';
import { KINDS, useTriggers, everyKind } from './triggers.mjs';

const skip = sessionMissing();
// GTK and Chromium serve two cases each: started once for the file.
const { road, gtk, chromium } = useRoad([processRoute('the dog')], {
  setup: (r) => useTriggers(r.control),
  apps: { gtk: startGtkEditor, chromium: startChromiumPage },
});

// The kinds and speed a person gets exactly today in GTK and Chromium (the
// trigger word and live translation, which fire on a double space, missed
// now and then in a shared session: they are in the road below).
const steady = KINDS.filter((k) => ['AI mode', 'calculator'].includes(k.name));

// The applications one case uses, started and stopped around it.
const once = {
  tk: () => startTkEditor(),
  'chromium-plain': () => startChromiumPage('TwkChromiumPlain', { accessibility: CHROMIUM_AS_STARTED }),
};

// Each application in turn: the file's own GTK editor and Chromium page, or
// one of `once` started and stopped around `body`.
async function inEach(names, body) {
  const shared = { gtk, chromium };
  const field = { gtk: 'entry', chromium: 'area', 'chromium-plain': 'area', tk: 'text' };
  const failures = [];
  for (const name of names) {
    const app = shared[name] ?? await once[name]();
    try {
      failures.push(...await body(app, field[name], name));
    } finally {
      if (!shared[name]) await app.stop();
    }
  }
  return failures;
}

test('the AI mode and the calculator at 50 characters a second in GTK and Chromium, with and without its accessibility',
  { skip: skip || false },
  async () => {
  const failures = await inEach(['gtk', 'chromium', 'chromium-plain'],
    (app, field, name) => everyKind(road, app, field, name, { kinds: steady, speeds: [50] }));
  assert.deepEqual(failures, [], await logTail(road, 30));
});

// Every kind at both speeds: the program's own pop-ups (the typing
// indicator, a notification) open meanwhile and must not take the keys the
// person is typing.
test('every kind at 50 and 200 characters a second in GTK and Chromium', {
  skip: skip || false,
}, async () => {
  const failures = await inEach(['gtk', 'chromium'], (app, field, name) => everyKind(road, app, field, name));
  assert.deepEqual(failures, [], await logTail(road, 30));
});

// Tk has nothing that reads its field: the erase of a trigger cannot be
// confirmed there, so it is exact only when every key arrived.
test('every kind at 50 and 200 characters a second in Tk', {
  skip: skip || false,
}, async () => {
  const failures = await inEach(['tk'], (app, field, name) => everyKind(road, app, field, name));
  assert.deepEqual(failures, [], await logTail(road, 30));
});

// Typed triggers in a terminal: tests/x11/day/terminal.test.mjs.

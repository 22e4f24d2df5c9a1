// Typed triggers of every kind typed by a person (XTEST, at 50 and at 200
// characters a second) into a GTK entry, a Chromium text area and a Tk text
// window on the X11 desktop: exactly one answer, nothing garbled or doubled,
// nothing typed before the trigger lost, read back from the application.
// What a terminal gets is asserted as it is today.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, startProgram, startGtkEditor, startTkEditor, startChromiumPage, startTerminal, type, logTail,
  screenshot, until,
} from './desktop.mjs';
import { useTriggers, everyKind } from './triggers.mjs';

const skip = sessionMissing();
let road;

before(async () => {
  if (skip) return;
  road = await startProgram([{
    method: 'POST', path: '/api/process', always: true,
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
      body: '{"result":"the dog","creditsRemaining":41}' }],
  }]);
  await useTriggers(road.control);
});

after(async () => {
  if (road) assert.equal(await road.stop(), 0, 'the program quits cleanly');
});

test('every trigger kind in a GTK entry at 50 and 200 characters a second', { skip: skip || false }, async () => {
  const gtk = await startGtkEditor();
  try {
    const failures = await everyKind(road, gtk, 'entry', 'gtk');
    assert.deepEqual(failures, [], await logTail(road, 30));
  } finally {
    await gtk.stop();
  }
});

test('every trigger kind in a Chromium text area at 50 and 200 characters a second', { skip: skip || false },
  async () => {
    const page = await startChromiumPage();
    try {
      const failures = await everyKind(road, page, 'area', 'chromium');
      assert.deepEqual(failures, [], await logTail(road, 30));
    } finally {
      await page.stop();
    }
  });

test('every trigger kind in a Tk text window at 50 and 200 characters a second', { skip: skip || false },
  async () => {
    const tk = await startTkEditor();
    try {
      const failures = await everyKind(road, tk, 'text', 'tk');
      assert.deepEqual(failures, [], await logTail(road, 30));
    } finally {
      await tk.stop();
    }
  });

// A terminal: the typed trigger is erased with BackSpace (the terminal gets
// 0x7f for each character) and the answer's paste is Ctrl+V, a literal-next
// there (0x16): the person is left with the trigger erased and no answer.
test('xterm: a typed trigger is erased and its answer never arrives', { skip: skip || false }, async () => {
  const term = await startTerminal();
  try {
    await term.activate();
    await type('so /calc 6*7=', { cps: 50 });
    await road.control.until(async () => {
      const got = (await term.received()).toString('latin1');
      return got.length > 'so /calc 6*7='.length && !(await road.control.state()).actionRunning;
    }, { timeout: 20000 });
    const seen = Date.now();
    await until(async () => Date.now() - seen > 700, { timeout: 2000, every: 100 });
    const got = (await term.received()).toString('latin1');
    await screenshot('triggers-xterm');
    const after = got.slice('so /calc 6*7='.length);
    assert.ok(got.startsWith('so /calc 6*7='), JSON.stringify(got));
    assert.ok(after.includes('\x7f'), `the trigger is erased: ${JSON.stringify(after)}`);
    assert.ok(!after.includes('42'), `the answer is not typed: ${JSON.stringify(after)}`);
  } finally {
    await term.stop();
  }
});

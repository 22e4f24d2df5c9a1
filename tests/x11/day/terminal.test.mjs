// A terminal on the X11 desktop (xterm running a recorder of every byte its
// program receives). Copy and paste keys are characters there (Ctrl+C
// interrupts the person's command, Ctrl+X is 0x18, Ctrl+V a literal-next),
// so the program copies and pastes through the terminal's own ways: xterm
// has no clipboard keys by default, so its selection (PRIMARY) is read and an
// answer is pasted with Shift+Insert from PRIMARY. Asserted here is what the
// terminal's program receives, byte for byte: the answer, and never a control
// character of a copy or paste.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  sessionMissing, useRoad, processRoute, startTerminal, press, type, x, logTail, screenGeometry, screenshot, until,
} from './desktop.mjs';
import { useTriggers } from './triggers.mjs';

const skip = sessionMissing();
const { road } = useRoad([processRoute('the cat')], {
  setup: async (r) => {
    await r.control.bindShortcut('Ctrl+Alt+F', 'fix');
    await useTriggers(r.control);
  },
});

const processed = async () => (await road.peer.requests()).filter((r) => r.path === '/api/process');
const explained = (promise) => promise.catch(async (e) => { throw new Error(`${e.message}\n${await logTail(road, 60)}`); });
const text = async (term) => (await term.received()).toString('latin1');
// The control characters a terminal's program could take for a key: every
// byte below 0x20 but the ones typed or erased here (none), and DEL only
// where a test erased on purpose.
const controls = (s) => [...s].filter((c) => c.charCodeAt(0) < 0x20).map((c) => c.charCodeAt(0).toString(16));

// Selects the terminal's first line (its banner) as a person drags over it,
// from its first column to past its end (the selection then ends with the
// line break); answers what xterm then holds in `selection` (PRIMARY, or
// CLIPBOARD for an xterm that selects to the clipboard). Nothing is typed:
// the selection does not depend on every typed key arriving. Three clicks
// would select the line only while xterm sees them within its multi-click
// time, which a busy machine stretches.
async function selectFirstLine(term, line, selection = 'primary') {
  await term.activate();
  const g = await screenGeometry(term.window);
  await x('/usr/bin/xdotool', ['mousemove', String(g.x + 2), String(g.y + 8), 'mousedown', '1',
    'mousemove', String(g.x + 300), String(g.y + 8), 'mouseup', '1']);
  let held = null;
  return until(async () => {
    held = await x('/usr/bin/xclip', ['-o', '-selection', selection]).catch((e) => `(${e.message})`);
    return held === `${line}\n` ? held : null;
  }, { timeout: 10000, every: 50 }).catch(async (e) => {
    await screenshot('terminal-select');
    throw new Error(`${e.message}: ${selection} holds ${JSON.stringify(held)}, the window at ${JSON.stringify(g)}`);
  });
}

const noTextReports = async () => ((await road.app.log().catch(() => '')).match(/No text selected/g) || []).length;

test('xterm: the fix shortcut on a selection sends it and pastes the answer at the prompt, no Ctrl+C or Ctrl+X',
  { skip: skip || false }, async () => {
    const term = await startTerminal('TwkTerminal', { banner: 'teh cat' });
    try {
      assert.equal(await selectFirstLine(term, 'teh cat'), 'teh cat\n');
      const sentBefore = (await processed()).length;
      await road.untilIdle();
      await press('ctrl+alt+f');
      await explained(until(async () => (await text(term)) === 'the cat', { timeout: 20000, every: 50 }));
      // The delivery has ended, and every key of it reached the terminal
      // before the one typed after it.
      await road.untilIdle({ sinceMs: 0 });
      const got = (await term.fenced()).toString('latin1');
      await screenshot('terminal-fix');
      assert.equal(got, 'the cat', 'the answer, once, at the prompt');
      assert.deepEqual(controls(got), [], 'no control character reached the program');
      const sent = await processed();
      assert.equal(sent.length, sentBefore + 1, 'one request for one shortcut');
      assert.equal(JSON.parse(sent.at(-1).body).text.trim(), 'teh cat', 'the captured text is the selection');
    } finally {
      await term.stop();
    }
  });

// Nothing selected in the terminal (a fresh one: no selection anywhere of
// its own): the capture finds no text, the run ends with its "no text"
// notice, and the terminal receives nothing at all.
test('xterm: the fix shortcut with nothing selected ends as "no text" and the terminal receives nothing',
  { skip: skip || false }, async () => {
    const term = await startTerminal();
    try {
      // Another application's selection is not the terminal's.
      const xclip = spawn('/usr/bin/xclip', ['-selection', 'primary', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
      xclip.stdin.end('selected elsewhere');
      await until(async () => (await x('/usr/bin/xclip', ['-o', '-selection', 'primary']).catch(() => '')) === 'selected elsewhere',
        { timeout: 10000, every: 50 });
      const sentBefore = (await processed()).length;
      const reportsBefore = await noTextReports();
      await term.activate();
      // The busy rule after the last case's delivery is over.
      await road.untilIdle();
      await press('ctrl+alt+f');
      await explained(until(async () => (await noTextReports()) > reportsBefore, { timeout: 20000, every: 100 }));
      await road.untilIdle({ sinceMs: 0 });
      xclip.kill();
      assert.equal((await term.fenced()).toString('latin1'), '', 'nothing reached the program');
      assert.equal((await processed()).length, sentBefore, 'nothing is sent to the service');
    } finally {
      await term.stop();
    }
  });

// Typed triggers: the trigger is erased with BackSpace (DEL, 0x7f, for each
// character); the calculator's answer is typed, an AI answer is pasted from
// PRIMARY with Shift+Insert.
test('xterm: a trigger is erased and its answer arrives, typed or pasted',
  { skip: skip || false }, async () => {
    const term = await startTerminal();
    const erase = (n) => '\x7f'.repeat(n);
    // What the terminal received once the trigger's run has ended, up to a
    // key typed after it: `want`, else the failure says what came.
    const received = async (want) => {
      await explained(until(async () => (await text(term)) === want, { timeout: 20000, every: 50 })
        .catch(async (e) => { throw new Error(`the terminal received ${JSON.stringify(await text(term))} (${e.message})`); }));
      await road.untilIdle({ sinceMs: 0 });
      return (await term.fenced()).toString('latin1');
    };
    try {
      await term.activate();
      await type('so /calc 6*7=', { cps: 50 });
      const calc = `so /calc 6*7=${erase('/calc 6*7='.length)}42`;
      assert.equal(await received(calc), calc, 'the calculator\'s answer once, nothing after it');

      await type(' /fx teh cta=', { cps: 50 });
      // The fence typed after the calculation is in what the terminal received.
      const fixed = `${calc}. /fx teh cta=${erase('/fx teh cta='.length)}the cat`;
      const got = await received(fixed);
      await screenshot('terminal-triggers');
      assert.equal(got, fixed, 'the answer once, nothing after it');
      assert.deepEqual(controls(got), [], 'no control character reached the program');
    } finally {
      await term.stop();
    }
  });

// Clipboard history reads the clipboard (CLIPBOARD), as every application's
// copy fills it. A plain xterm fills only PRIMARY when text is selected and
// has no copy key: its selections are not recorded. An xterm set to copy its
// selections to the clipboard (selectToClipboard) is recorded like any copy.
test('xterm: a selection reaches clipboard history where xterm copies it to the clipboard, not from a plain one',
  { skip: skip || false }, async () => {
    const history = async () => road.control.invoke('get_clipboard_history');
    const recorded = (probe) => explained(until(async () => (await history()).find(probe), { timeout: 20000, every: 100 }));

    const plain = await startTerminal('TwkTerminal', { banner: 'only in primary' });
    try {
      await selectFirstLine(plain, 'only in primary');
    } finally {
      await plain.stop();
    }
    // Once a later copy is recorded, the plain xterm's selection had its
    // chance to be.
    const xclip = spawn('/usr/bin/xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    xclip.stdin.end('a later copy');
    await recorded((e) => e.text === 'a later copy');
    xclip.kill();
    assert.equal((await history()).find((e) => e.text?.trim() === 'only in primary'), undefined);

    const copying = await startTerminal('TwkTerminalCopying',
      { xterm: ['-xrm', 'XTerm*selectToClipboard: true'], banner: 'copied from xterm' });
    try {
      await selectFirstLine(copying, 'copied from xterm', 'clipboard');
      await recorded((e) => e.text?.trim() === 'copied from xterm');
    } finally {
      await copying.stop();
    }
  });

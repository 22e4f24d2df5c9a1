// What the program types or pastes for a typed trigger is exactly its
// answer whatever the person's keyboard holds meanwhile: Caps Lock on, Num
// Lock on, or a Shift held down on a keyboard of their own. Each road that
// puts an answer into a GTK entry (the calculator and the conversion type
// theirs key by key, the AI mode pastes) under each lock, read back from
// the entry itself.
//
// The person types the trigger on the XTEST keyboard (xdotool) up to its
// last key; their second keyboard (XTEST's device request on the display's
// own keyboard, as a physical one) then puts the lock on and types the last
// "=", so the program answers while the lock holds; once the answer is in
// the field and the program is idle, the lock comes off again and the
// keyboard's locks must be as they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, startGtkEditor, startSecondKeyboard, type, x, logTail, screenshot,
} from './desktop.mjs';
import { KINDS, useTriggers, fieldText, readyForTrigger, untilAnswered, beforeFence } from './triggers.mjs';

const skip = sessionMissing();
const { road, gtk } = useRoad([processRoute('the dog')], {
  setup: (r) => useTriggers(r.control),
  apps: { gtk: startGtkEditor },
});

const ROADS = ['calculator', 'conversion', 'AI mode'].map((name) => KINDS.find((k) => k.name === name));

// Each lock as the second keyboard puts it on and takes it off, and the key
// it types "=" with under the lock: Shift makes the main row's "=" a "+",
// the keypad's "=" has one level.
const LOCKS = [
  { name: 'Caps Lock on', on: 'tap Caps_Lock', off: 'tap Caps_Lock', equal: 'equal' },
  { name: 'Num Lock on', on: 'tap Num_Lock', off: 'tap Num_Lock', equal: 'equal' },
  { name: 'Shift held on a second keyboard', on: 'down Shift_L', off: 'up Shift_L', equal: 'KP_Equal' },
];

const CPS = 50;

// The keyboard's locks as the X server shows them (its indicators).
async function keyboardLocks() {
  const out = await x('/usr/bin/xset', ['q']);
  const lock = (name) => new RegExp(`${name}:\\s+(on|off)`).exec(out)?.[1];
  return `Caps Lock ${lock('Caps Lock')}, Num Lock ${lock('Num Lock')}`;
}

test('a typed trigger\'s answer is exactly its text under Caps Lock, Num Lock and a Shift held on another keyboard',
  { skip: skip || false }, async () => {
    const keys = startSecondKeyboard();
    const read = () => fieldText(gtk, 'entry');
    const failures = [];
    const table = [];
    try {
      const locks = await keyboardLocks();
      for (const kind of ROADS) {
        for (const lock of LOCKS) {
          const label = `${kind.name} × ${lock.name}`;
          const start = Date.now();
          const head = kind.typed.slice(0, -1);
          let text;
          await readyForTrigger(gtk, 'entry');
          await type(head, { cps: CPS });
          await gtk.until('entry', `Hi ${head}`).catch(async (e) => {
            assert.fail(`${label}, before the lock: ${e.message}\n${await logTail(road, 40)}`);
          });
          try {
            await keys.ask(lock.on);
            await keys.ask(`tap ${lock.equal}`);
            await untilAnswered(road, read, kind.want).catch(async (e) => {
              text = `(not settled: ${e.message.split('\n')[0]}) ${await read()}`;
            });
          } finally {
            await keys.ask(lock.off);
          }
          text ??= await beforeFence(read, CPS);
          const after = await keyboardLocks();
          const row = [];
          if (text !== kind.want) row.push(JSON.stringify(text));
          if (after !== locks) row.push(`the keyboard's locks are ${after}, were ${locks}`);
          table.push(`${label}: ${row.length ? row.join('; ') : 'exact'} (${Date.now() - start} ms)`);
          if (row.length) {
            failures.push(`${label}: ${row.join('; ')}`);
            await screenshot(`locks-${kind.name}-${lock.name}`.replace(/\W+/g, '-'));
            console.log(await logTail(road, 25));
          }
        }
      }
    } finally {
      await keys.stop();
    }
    console.log(table.map((line) => `# ${line}`).join('\n'));
    assert.deepEqual(failures, [], await logTail(road, 30));
  });

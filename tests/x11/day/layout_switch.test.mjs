// A keyboard layout switch in the middle of a person's day (`setxkbmap de`
// while the program runs): typed triggers and plain typing stay exact in a
// GTK entry and a Chromium text area, before and after the switch.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  sessionMissing, useRoad, processRoute, startGtkEditor, startChromiumPage, type, x, logTail, until,
} from './desktop.mjs';
import { KINDS, useTriggers, everyKind } from './triggers.mjs';

const skip = sessionMissing();
// The US layout back for the files after this one, first thing after the
// last test (before the program and the applications end).
after(async () => {
  if (!skip) await x('/usr/bin/setxkbmap', ['-layout', 'us']).catch(() => {});
});
const { road, gtk, page } = useRoad([processRoute('the dog')], {
  setup: (r) => useTriggers(r.control),
  apps: { gtk: startGtkEditor, page: startChromiumPage },
});

const byName = (...names) => KINDS.filter((k) => names.includes(k.name));

// Switches the layout as a person does, and waits until the server has it.
async function setLayout(layout) {
  await x('/usr/bin/setxkbmap', ['-layout', layout]);
  const named = new RegExp(`layout:\\s+${layout}\\b`);
  await until(async () => named.test(await x('/usr/bin/setxkbmap', ['-query'])), { timeout: 30000 });
}

// The layout changes under the running program: what a person types stays
// exact in the application.
test('typing stays exact when the layout changes to German in the middle',
  { skip: skip || false }, async () => {
    const failures = [...await everyKind(road, gtk, 'entry', 'layout-us-gtk', {
      kinds: byName('AI mode'), speeds: [50] })];
    await setLayout('de');
    // Plain typing of the characters the layouts place differently.
    const plain = 'zY yz @{} Grüße=';
    await gtk.set('entry', '');
    await gtk.activate();
    await gtk.select('entry', 0, 0);
    await type(plain, { cps: 50 });
    const typed = await gtk.until('entry', plain).catch((e) => ({ text: e.message }));
    if (typed.text !== plain) failures.push(`plain typing after the switch: ${JSON.stringify(typed.text)}`);
    // Back to the US layout: the triggers are exact again.
    await setLayout('us');
    failures.push(...await everyKind(road, gtk, 'entry', 'layout-us-again-gtk', {
      kinds: byName('AI mode', 'calculator'), speeds: [50] }));
    assert.deepEqual(failures, [], await logTail(road, 30));
  });

// The keys reach the trigger engine as the layout types them: on a German
// keyboard "/" is Shift+7, "=" Shift+0 and "*" Shift with the "+" key; on a
// French one the digits take Shift and A and Q swap places.
test('triggers under the German layout', { skip: skip || false }, async () => {
  await setLayout('de');
  const failures = [
    ...await everyKind(road, gtk, 'entry', 'layout-de-gtk-slash', {
      kinds: byName('AI mode', 'calculator', 'trigger word'), speeds: [50] }),
    ...await everyKind(road, page, 'area', 'layout-de-chromium', { kinds: byName('AI mode', 'calculator'), speeds: [50] }),
  ];
  assert.deepEqual(failures, [], await logTail(road, 30));
});

test('triggers under the French layout', { skip: skip || false }, async () => {
  await setLayout('fr');
  const failures = [
    ...await everyKind(road, gtk, 'entry', 'layout-fr-gtk', { kinds: byName('AI mode', 'calculator'), speeds: [50] }),
    ...await everyKind(road, page, 'area', 'layout-fr-chromium', { kinds: byName('calculator'), speeds: [50] }),
  ];
  assert.deepEqual(failures, [], await logTail(road, 30));
});

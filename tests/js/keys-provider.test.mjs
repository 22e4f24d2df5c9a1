// The page-free rules of the shortcut settings (accelerator texts, the
// stored list's read rules) and of the model combobox (matching and marks),
// as tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseAccelerator, formatUser, formatBuiltin, displayUser, readUserShortcuts, takenBy, emptyCombo, newShortcutId,
} from '../../ui/main/accelerators.js';
import { queryWords, prepare, filterOptions, markRanges } from '../../ui/assets/model-combobox.js';

const combo = (over) => ({ ...emptyCombo(), ...over });

test('a stored accelerator becomes the picker combination; unknown parts are left out', () => {
  const cases = [
    ['Ctrl+Shift+A', combo({ primary: true, shift: true, key: 'a' })],
    [' ctrl + alt + space ', combo({ primary: true, alt: true, key: 'Space' })],
    ['Option+Enter', combo({ alt: true, key: 'Enter' })],
    ['Ctrl+f12', combo({ primary: true, key: 'F12' })],
    ['Ctrl+F13', combo({ primary: true })],
    ['Cmd+Meta+K', combo({ key: 'k' })],
    ['Click to set', combo()],
    ['', combo()],
    [null, combo()],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseAccelerator(text), want, JSON.stringify(text));
});

test('the two capture formats, and nothing without a modifier or a key', () => {
  const cases = [
    [combo({ primary: true, alt: true, key: 'Space' }), 'Ctrl+Alt+SPACE', 'Ctrl+Alt+Space'],
    [combo({ primary: true, shift: true, alt: true, key: 'k' }), 'Ctrl+Alt+Shift+K', 'Ctrl+Shift+Alt+K'],
    [combo({ shift: true, key: 'F5' }), 'Shift+F5', 'Shift+F5'],
    [combo({ alt: true, key: 'Enter' }), 'Alt+ENTER', 'Alt+Enter'],
    [combo({ primary: true, key: '7' }), 'Ctrl+7', 'Ctrl+7'],
    [combo({ key: 'k' }), '', ''],
    [combo({ primary: true }), '', ''],
  ];
  for (const [c, user, builtin] of cases) {
    assert.equal(formatUser(c), user);
    assert.equal(formatBuiltin(c), builtin);
  }
});

test('display form of a user accelerator', () => {
  const cases = [
    ['ctrl+shift+k', 'Ctrl+Shift+K'],
    ['control + option + space', 'Ctrl+Alt+space'],
    ['cmd+super+x', 'Cmd+Cmd+X'],
    ['Ctrl++A', 'Ctrl+A'],
    ['', ''],
  ];
  for (const [text, want] of cases) assert.equal(displayUser(text), want);
});

test('the stored user list: not a list reads empty; unusable accelerators read empty, the rest kept', () => {
  assert.deepEqual(readUserShortcuts('nope'), []);
  assert.deepEqual(readUserShortcuts({ a: 1 }), []);
  const list = readUserShortcuts([
    { id: 'a', hotkey: 'Ctrl+Alt+J', mode: 'fix' },
    { id: 'b', hotkey: 'F5', mode: 'fix' },
    { id: 'c', hotkey: 'Click to set', mode: 'fix' },
    { id: 'd', hotkey: 'Ctrl+<b>', mode: 'fix' },
    { id: 'e', hotkey: 'ctrl + shift + k_1', mode: 'translate', language: 'French' },
    null,
    'x',
  ]);
  assert.deepEqual(list.map((e) => e.hotkey), ['Ctrl+Alt+J', '', '', '', 'ctrl + shift + k_1']);
  assert.equal(list[4].language, 'French');
});

test('a built-in accelerator taken by another field, letter case ignored', () => {
  const set = { palette: '', actions: 'Ctrl+Shift+A', clipboard: 'Ctrl+Shift+V', voice: 'Ctrl+Shift+M' };
  assert.equal(takenBy(set, 'voice', 'ctrl+shift+a'), 'actions');
  assert.equal(takenBy(set, 'voice', 'Ctrl+Shift+M'), null, 'its own value');
  assert.equal(takenBy(set, 'voice', 'Ctrl+Shift+K'), null);
  assert.equal(takenBy(set, 'voice', ''), null, 'off is never taken');
});

test('a new shortcut id is base 36 time and fraction', () => {
  assert.equal(newShortcutId(36 ** 3, 0.5), `1000${(0.5).toString(36).slice(2)}`);
  assert.match(newShortcutId(), /^[0-9a-z]+$/);
});

test('model filter: every word must occur in text or value; marks cover every occurrence', () => {
  const options = prepare([
    { text: 'Claude Sonnet 4.6 (balanced)', value: 'claude-sonnet-4-6' },
    { text: 'Claude Haiku 4.5 (fastest)', value: 'claude-haiku-4-5' },
    { text: 'GPT-4o', value: 'openai/gpt-4o' },
  ]);
  const cases = [
    ['claude son', [0]],
    ['  CLAUDE   ', [0, 1]],
    ['openai', [2]],
    ['zzz', []],
    ['', [0, 1, 2]],
  ];
  for (const [q, want] of cases) assert.deepEqual(filterOptions(options, queryWords(q)), want, q);
  assert.deepEqual(markRanges('Claude Sonnet', ['claude', 'son']), [[0, 6], [7, 10]]);
  assert.deepEqual(markRanges('aaaa', ['aa', 'a']), [[0, 4]]);
  assert.deepEqual(markRanges('<b>x</b>', ['b']), [[1, 2], [6, 7]], 'offsets in the plain text');
  assert.deepEqual(markRanges('İstanbul', ['i']), [], 'lower-casing that changes the length marks nothing');
});

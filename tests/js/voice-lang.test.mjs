// The voice pop-up's language rules and text rules, without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LANGUAGES, offeredGroups, initialLanguage, transcriptionLanguage, withRecent, normalizeForDelivery, formatTimer,
  levelOf,
} from '../../ui/voice-lang.js';

test('the selector offers 70 languages in five groups, English as one entry', () => {
  assert.equal(LANGUAGES.length, 99);
  const groups = offeredGroups();
  assert.deepEqual(groups.map((g) => g.group),
    ['English', 'European', 'Middle East & Africa', 'South & Southeast Asia', 'East Asia']);
  assert.equal(groups.reduce((n, g) => n + g.entries.length, 0), 70);
  assert.deepEqual(groups[0].entries, [{ code: 'en-US', label: 'English', group: 'English' }]);
  const offered = groups.flatMap((g) => g.entries.map((e) => e.code));
  for (const dropped of ['sq-AL', 'eu-ES', 'ga-IE', 'ka-GE', 'am-ET', 'bn-BD', 'km-KH', 'mn-MN', 'ht-HT']) {
    assert.ok(!offered.includes(dropped), `${dropped} is not offered`);
  }
});

test('the initial language from the stored value or the browser', () => {
  const cases = [
    // stored, browser language, selected
    ['pt', 'en-US', 'pt-PT'],
    ['tr-TR', 'en-US', 'auto'],
    ['en-ZA', 'en-US', 'en-US'],
    [null, 'de-CH', 'de-CH'],
    [null, 'DE-ch', 'de-CH'],
    ['auto', 'fr-FR', 'auto'],
    ['no', 'en-US', 'nb-NO'],
    ['tl', 'en-US', 'fil-PH'],
    [' fr-CA ', 'en-US', 'fr-CA'],
    ['xx-YY', 'en-US', 'en-US'],
    ['sq-AL', 'en-US', 'auto'],
    [null, '', 'en-US'],
  ];
  for (const [stored, browser, want] of cases) assert.equal(initialLanguage(stored, browser), want, `${stored} / ${browser}`);
});

test('the language sent with a recording', () => {
  const cases = [['auto', null], ['fil-PH', 'tl'], ['pt-BR', 'pt'], ['zh-TW', 'zh'], ['nb-NO', 'nb'], ['sq-AL', null], [null, null]];
  for (const [code, want] of cases) assert.equal(transcriptionLanguage(code), want, String(code));
});

test('recent languages: most recent first, no repeats, three at most', () => {
  assert.deepEqual(withRecent([], 'de-DE'), ['de-DE']);
  assert.deepEqual(withRecent(['fr-FR', 'de-DE', 'it-IT'], 'de-DE'), ['de-DE', 'fr-FR', 'it-IT']);
  assert.deepEqual(withRecent(['fr-FR', 'de-DE', 'it-IT'], 'es-ES'), ['es-ES', 'fr-FR', 'de-DE']);
  assert.deepEqual(withRecent('not a list', 'auto'), ['auto']);
});

test('a text made ready for delivery', () => {
  const cases = [
    ['the quick  brown\n fox', 'The quick brown fox.'],
    ['  done!  ', 'Done!'],
    ['really?', 'Really?'],
    ['and then…', 'And then…'],
    ['   \t\n', ''],
    ['élan vital', 'Élan vital.'],
    ['123 apples', '123 apples.'],
  ];
  for (const [input, want] of cases) assert.equal(normalizeForDelivery(input), want, JSON.stringify(input));
});

test('timer text and meter level', () => {
  assert.deepEqual([0, 999, 65000, 600000].map(formatTimer), ['0:00', '0:00', '1:05', '10:00']);
  assert.equal(levelOf(new Uint8Array(128).fill(128)), 0);
  assert.equal(levelOf(new Uint8Array(128).fill(0)), 1);
  assert.ok(Math.abs(levelOf(Uint8Array.from({ length: 128 }, (_, i) => (i % 2 ? 192 : 64))) - 0.5) < 1e-9);
});

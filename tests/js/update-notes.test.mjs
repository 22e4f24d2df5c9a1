// The update window's note lines, as a table of release notes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { noteLines } from '../../ui/update-notes.js';

test('note lines: markers, headings and version lines out, at most three kept', () => {
  const cases = [
    ['# What is new\n- Faster launcher\n* Fewer clicks\n1) Dark mode fixes\n2. Fourth item', ['Faster launcher', 'Fewer clicks', 'Dark mode fixes']],
    ['## Only a heading', []],
    ['', []],
    [null, []],
    ['Tarnwick AI v1.8.0\r\n• New tour\r\n\r\n   \r\ntarnwick ai 2.0 notes\r\n  - Spaced  item  ', ['New tour', 'Spaced  item']],
    ['Tarnwick AI is faster now', ['Tarnwick AI is faster now']],
    ['<img src=x onerror=alert(1)>\n- <b>bold</b>', ['<img src=x onerror=alert(1)>', '<b>bold</b>']],
    ['10. Tenth\n-no space marker', ['Tenth', 'no space marker']],
  ];
  for (const [notes, lines] of cases) assert.deepEqual(noteLines(notes), lines, JSON.stringify(notes));
});

test('a 50 MB note is cut to three lines without reading past them', () => {
  const huge = `- first\n- second\n- third\n${'x'.repeat(50 * 1024 * 1024)}`;
  assert.deepEqual(noteLines(huge), ['first', 'second', 'third']);
});

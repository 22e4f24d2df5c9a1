// The pure text helpers of the pages, as tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escape, fuzzyMatch, highlight } from '../../ui/assets/utils.js';

test('escape turns every character that can open markup or end an attribute into an entity', () => {
  const cases = [
    ['', ''],
    ['plain text', 'plain text'],
    ['a & b', 'a &amp; b'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['"quoted"', '&quot;quoted&quot;'],
    ["it's", 'it&#x27;s'],
    ['&amp;', '&amp;amp;'],
    ['<<>>', '&lt;&lt;&gt;&gt;'],
    ['日本語 ✓ 😀', '日本語 ✓ 😀'],
    [42, '42'],
    [null, ''],
    [undefined, ''],
  ];
  for (const [input, want] of cases) assert.equal(escape(input), want, `escape(${JSON.stringify(input)})`);
});

test('fuzzyMatch: substring or in-order subsequence, ignoring case', () => {
  const cases = [
    ['', 'anything', true],
    ['fix', 'Fix grammar', true],
    ['FIX', 'fix grammar', true],
    ['fg', 'Fix grammar', true],
    ['fgr', 'Fix grammar', true],
    ['gf', 'Fix grammar', false],
    ['xyz', 'Fix grammar', false],
    ['grammarx', 'Fix grammar', false],
    ['aa', 'a', false],
    ['ünï', 'Ünicode ïs fun', true],
    ['😀b', 'a😀b', true],
    ['abc', '', false],
  ];
  for (const [q, text, want] of cases) assert.equal(fuzzyMatch(q, text), want, `fuzzyMatch(${q}, ${text})`);
});

test('highlight wraps the first match of the escaped text and escapes the rest', () => {
  const cases = [
    ['Fix grammar', 'gram', 'Fix <span class="highlight">gram</span>mar'],
    ['Fix grammar', 'FIX', '<span class="highlight">Fix</span> grammar'],
    ['aXbXc', 'x', 'a<span class="highlight">X</span>bXc'],
    ['Fix grammar', '', 'Fix grammar'],
    ['Fix grammar', undefined, 'Fix grammar'],
    ['Fix grammar', 'zzz', 'Fix grammar'],
    ['<b>bold</b>', 'bold', '&lt;b&gt;<span class="highlight">bold</span>&lt;/b&gt;'],
    // The query is searched in the text, not in its entities.
    ['a & b', 'amp', 'a &amp; b'],
    ['Tom & Jerry', '& J', 'Tom <span class="highlight">&amp; J</span>erry'],
    ['x<y', '<', 'x<span class="highlight">&lt;</span>y'],
  ];
  for (const [text, q, want] of cases) assert.equal(highlight(text, q), want, `highlight(${text}, ${q})`);
});

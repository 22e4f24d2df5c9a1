// The quick-actions pop-up's text rules: the answer's blocks, the preview of
// the captured text, the reveal pace, the Insert label and the paste hint.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  resultBlocks, appendKeepsBlocks, inlinePieces, previewText, revealStep, insertLabel, hintPieces, loadingKey, formattingHtml,
} from '../../ui/actions-render.js';

// Blocks as compact strings: "p:a|b" (lines), "ul:x|y", code as [c].
const flat = (text) => resultBlocks(text).map((b) => `${b.kind}:${b.lines.map((l) => l.map((p) => (p.code ? `[${p.text}]` : p.text)).join('')).join('|')}`);

test('the answer is split into paragraphs, lists and inline code, and nothing else', () => {
  const cases = [
    ['', []],
    ['one line', ['p:one line']],
    ['a\nb', ['p:a|b']],
    ['a\n\nb', ['p:a', 'p:b']],
    ['a\n   \n\n\nb', ['p:a', 'p:b']],
    ['- x\n* y\n• z', ['ul:x|y|z']],
    ['  - indented\n- flat', ['ul:indented|flat']],
    ['1. one\n2) two\n10. ten', ['ol:one|two|ten']],
    ['- bullet\nplain line', ['p:- bullet|plain line']],
    ['1. one\n- two', ['p:1. one|- two']],
    ['-no space', ['p:-no space']],
    ['use `npm ci` now', ['p:use [npm ci] now']],
    ['`a` and `b`', ['p:[a] and [b]']],
    ['a `` b', ['p:a `` b']],
    ['`open\nclose`', ['p:`open|close`']],
    ['**bold** # heading', ['p:**bold** # heading']],
    ['<img src=x onerror=alert(1)>', ['p:<img src=x onerror=alert(1)>']],
    ['intro\n\n- a\n- b\n\n1. c', ['p:intro', 'ul:a|b', 'ol:c']],
  ];
  for (const [text, want] of cases) assert.deepEqual(flat(text), want, JSON.stringify(text));
  assert.deepEqual(inlinePieces(''), [{ text: '', code: false }]);
});

test('the preview collapses whitespace and cuts at a whole word past 90 characters', () => {
  const word = 'x'.repeat(120);
  const words = Array.from({ length: 30 }, (_, i) => `w${i}`).join(' ');
  const cases = [
    ['', ''],
    ['  teh\n\tcat  ', 'teh cat'],
    ['a'.repeat(90), 'a'.repeat(90)],
    [word, `${'x'.repeat(90)}…`],
    [words, `${words.slice(0, 90).replace(/\s\S*$/, '')}…`],
  ];
  for (const [text, want] of cases) assert.equal(previewText(text), want, text.slice(0, 20));
  assert.ok(!previewText(words).slice(0, -1).endsWith(' '));
});

test('the reveal shows a tenth of what is hidden per frame: 1,000 characters in 50 frames, 100 first', () => {
  let shown = 0;
  const frames = [];
  while (shown < 1000) {
    shown = revealStep(shown, 1000);
    frames.push(shown);
  }
  assert.equal(frames[0], 100);
  assert.equal(frames.length, 50);
  assert.equal(revealStep(5, 5), 5);
  assert.equal(revealStep(9, 5), 9);
  assert.equal(revealStep(4, 5), 5);
});

test('Insert label and icon by mode kind and known application', () => {
  const cases = [
    ['fix', '', { icon: 'swap', key: 'actions.insert.replace' }],
    ['fix', 'Notes', { icon: 'swap', key: 'actions.insert.replaceIn' }],
    ['quick_reply', '', { icon: 'below', key: 'actions.insert.add' }],
    ['quick_reply', 'Mail', { icon: 'below', key: 'actions.insert.addIn' }],
    ['email_reply', '', { icon: 'below', key: 'actions.insert.add' }],
    ['decline_reply', 'Chat', { icon: 'below', key: 'actions.insert.addIn' }],
    ['natural', '', { icon: 'swap', key: 'actions.insert.replace' }],
  ];
  for (const [mode, app, want] of cases) assert.deepEqual(insertLabel(mode, app), want, `${mode} ${app}`);
});

test('loading labels by mode, translate with and without a language', () => {
  assert.deepEqual(loadingKey('fix'), { key: 'actions.loadingMode.fix' });
  assert.deepEqual(loadingKey('translate', 'German'), { key: 'actions.loadingMode.translateTo', params: { language: 'German' } });
  assert.deepEqual(loadingKey('translate', null), { key: 'actions.loadingMode.translate' });
  assert.deepEqual(loadingKey('shorten'), { key: 'actions.loading' });
  assert.deepEqual(loadingKey('custom_1'), { key: 'actions.loading' });
});

test('the paste hint loses its clipboard sentence and marks the paste keys', () => {
  const pieces = (s) => hintPieces(s).map((p) => (p.key ? `[${p.text}]` : p.text)).join('');
  const cases = [
    ["Switch to Notes, click in the field where you want the text, then press Ctrl+V. It's on your clipboard.",
      'Switch to Notes, click in the field where you want the text, then press [Ctrl+V].'],
    ['Press Ctrl+V. It\u2019s on your clipboard', 'Press [Ctrl+V].'],
    ['Press ⌘V or Cmd+V. COPIED TO CLIPBOARD.', 'Press [⌘V] or [Cmd+V].'],
    ['Use Insert or Shift+Insert', 'Use [Insert] or Shift+[Insert]'],
    ['Inserted text stays', 'Inserted text stays'],
    ['<b>x</b> Ctrl+V', '<b>x</b> [Ctrl+V]'],
    ['', ''],
  ];
  for (const [hint, want] of cases) assert.equal(pieces(hint), want, hint);
});

test('formatting HTML: none without formatting, else the edits rebuilt with text escaped', () => {
  // A minimal element tree with the few DOM members the rebuild reads.
  const el = (tagName, ...children) => ({
    nodeType: 1,
    tagName,
    childNodes: children.map((c) => (typeof c === 'string' ? { nodeType: 3, nodeValue: c } : c)),
    querySelector(sel) {
      const names = sel.split(',');
      const find = (n) => n.nodeType === 1 && (names.includes(n.tagName) || n.childNodes.some(find));
      return this.childNodes.some(find) ? {} : null;
    },
  });
  assert.equal(formattingHtml(el('DIV', el('P', 'plain'), el('UL', el('LI', 'x')))), null);
  assert.equal(formattingHtml(null), null);
  const edited = el('DIV',
    el('P', 'a < b & ', el('STRONG', 'bold'), el('BR'), el('EM', 'it'), ' ', el('SPAN', el('U', 'under'))),
    el('DIV', el('STRIKE', 'x'), el('DEL', 'y'), el('S', 'z'), el('CODE', '<c>')));
  assert.equal(formattingHtml(edited),
    '<p>a &lt; b &amp; <b>bold</b><br><i>it</i> <u>under</u></p><p><s>x</s><s>y</s><s>z</s>&lt;c&gt;</p>');
});

test('an append that keeps the blocks: the same blocks as reading the whole answer again, the last line grown', () => {
  const grownLast = (shown, more) => {
    const blocks = structuredClone(resultBlocks(shown));
    const line = blocks.at(-1).lines.at(-1);
    line.at(-1).text += more;
    return blocks;
  };
  const cases = [
    // [shown, more, keeps]
    ['lorem ipsum', ' dolor sit', true],
    ['first paragraph\n\nsecond one', ' grows', true],
    ['line one\nline two', ' and more', true],
    ['- a bullet\n- another', ' item', true],
    ['1. one\n2. two', ' more', true],
    ['plain', ' text with `code`', false],
    ['plain', ' and\nmore', false],
    ['ends with a break\n', 'next', false],
    ['paragraph\n\n', 'next', false],
    ['paragraph\n  ', 'x', false],
    ['- a bullet\n-', ' b', false],
    ['- a bullet\n1', '. b', false],
    ['- one\nplain', ' words', true],
    ['', 'start', false],
    ['same', '', false],
  ];
  for (const [shown, more, keeps] of cases) {
    assert.equal(appendKeepsBlocks(shown, more), keeps, JSON.stringify([shown, more]));
    if (keeps) assert.deepEqual(resultBlocks(shown + more), grownLast(shown, more), JSON.stringify([shown, more]));
  }
  // Every prefix of a mixed answer, grown a few characters at a time, where
  // the page appends (its last paragraph plain text, without code).
  const plainLast = (shown) => resultBlocks(shown).at(-1)?.lines.flat().every((p) => !p.code) ?? false;
  const answer = 'Intro with `code` here.\n\n- one\n- two `x`\n\n1. first\n2. second\n\nA last paragraph of words, long enough.';
  for (let at = 1; at < answer.length; at += 1) {
    for (const step of [1, 3, 7]) {
      const shown = answer.slice(0, at);
      const more = answer.slice(at, at + step);
      if (plainLast(shown) && appendKeepsBlocks(shown, more)) assert.deepEqual(resultBlocks(shown + more), grownLast(shown, more), JSON.stringify([shown, more]));
    }
  }
});

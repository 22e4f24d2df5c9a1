// The launcher's rules as tables of cases: the calculator, the usage record
// and the order it gives the tools, clipboard row titles, key caps and the
// chat transcript.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  calculate, parseUsage, recordUse, sortTools, toolScore, clipTitle, keyCaps, transcript, revealStep, MAX_USES,
} from '../../ui/launcher-model.js';

test('the calculator evaluates arithmetic and refuses everything else', () => {
  const cases = [
    ['2+2', '4'],
    ['1,5*2', '3'],
    ['10/3', '3.33333333333'],
    ['0.1+0.2', '0.3'],
    ['2^10', '1024'],
    ['7%3', '1'],
    ['-7%3', '-1'],
    ['7%-3', '1'],
    ['5.5%2', '1.5'],
    ['-2^2', '-4'],
    ['2^3^2', '512'],
    ['2^-1', '0.5'],
    ['--3+1', '4'],
    ['+3*+2', '6'],
    [' 2 +\t3 ', '5'],
    ['(1+2)*3', '9'],
    ['2*(3+(4-1))', '12'],
    ['1-2-3', '-4'],
    ['8/4/2', '1'],
    ['1/3*3', '1'],
    ['0*-1', '0'],
    ['1e3+1', null],
    ['1e400', null],
    ['10^400', null],
    ['1/0', null],
    ['0/0', null],
    ['(1+2', null],
    ['1+2)', null],
    ['2(3', null],
    ['()', null],
    ['1+', null],
    ['1..2+1', null],
    ['.5+1', null],
    ['1.+1', null],
    ['42', null],
    ['-5', null],
    ['3,14', null],
    ['+2.5', null],
    ['+-', null],
    ['hello', null],
    ['2+two', null],
    ['', null],
    ['(((((((((((1)))))))))))+0', '1'],
    [`${'('.repeat(200000)}1${')'.repeat(200000)}+1`, null],
  ];
  for (const [input, want] of cases) assert.equal(calculate(input), want, input.slice(0, 40));
});

test('results are brought to 12 significant digits and written short', () => {
  const cases = [
    ['2^60', '1152921504610000000'],
    ['2^70', '1.18059162072e+21'],
    ['1/2^30', '9.31322574615e-10'],
    ['123456789*1000', '123456789000'],
    ['1/7', '0.142857142857'],
  ];
  for (const [input, want] of cases) assert.equal(calculate(input), want, input);
});

test('the usage record reads what it can and ranks tools by decayed use', () => {
  const day = 86_400_000;
  const now = 1_800_000_000_000;
  const readCases = [
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['{"tool-a":{"n":3,"t":5},"other":{"n":1,"t":1},"tool-b":"x","tool-c":{"n":"NaN","t":1},"tool-d":{"n":900,"t":2}}',
      { 'tool-a': { n: 3, t: 5 }, 'tool-d': { n: MAX_USES, t: 2 } }],
  ];
  for (const [stored, want] of readCases) assert.deepEqual({ ...parseUsage(stored) }, want, String(stored));

  // Twice today against three times 30 days ago: 2 against about 0.68.
  const usage = { 'tool-b': { n: 2, t: now - 3600_000 }, 'tool-c': { n: 3, t: now - 30 * day } };
  assert.ok(Math.abs(toolScore(usage['tool-c'], now) - 3 * 0.5 ** (30 / 14)) < 1e-9);
  assert.equal(toolScore(undefined, now), 0);
  const tools = ['tool-a', 'tool-c', 'tool-b', 'tool-d'].map((id) => ({ id }));
  assert.deepEqual(sortTools(tools, usage, now).map((x) => x.id), ['tool-b', 'tool-c', 'tool-a', 'tool-d'],
    'used tools by score, the rest in their base order');
});

test('a use counts up to the cap and stamps the time; other ids are not recorded', () => {
  let usage = parseUsage(null);
  for (let i = 0; i < 250; i += 1) usage = recordUse(usage, 'tool-voice', 1000 + i);
  assert.deepEqual(usage['tool-voice'], { n: 200, t: 1249 });
  const round = parseUsage(JSON.stringify(recordUse(usage, 'calc', 5)));
  assert.deepEqual(Object.keys(round), ['tool-voice']);
});

test('a clipboard row shows one line of at most 70 characters', () => {
  const long = 'x'.repeat(80);
  const cases = [
    [{ preview: 'line one\n\n  line   two\t', text: 'ignored' }, 'line one line two'],
    [{ preview: '', text: '  only\r\ntext  ' }, 'only text'],
    [{ preview: long }, `${'x'.repeat(69)}…`],
    [{ preview: 'y'.repeat(70) }, 'y'.repeat(70)],
    [{ preview: '😀'.repeat(71) }, `${'😀'.repeat(69)}…`],
    [{ preview: '<img src=x>' }, '<img src=x>'],
    [{}, ''],
  ];
  for (const [item, want] of cases) assert.equal(clipTitle(item), want, JSON.stringify(item).slice(0, 40));
});

test('key caps split an accelerator and use the Mac symbols on a Mac', () => {
  const cases = [
    ['Ctrl+Shift+K', false, ['Ctrl', 'Shift', 'K']],
    ['Ctrl + Shift + K', true, ['⌘', '⇧', 'K']],
    ['cmd+ALT+space', true, ['⌘', '⌥', 'space']],
    ['Alt+Space', false, ['Alt', 'Space']],
    ['', false, []],
    [undefined, true, []],
  ];
  for (const [accel, mac, want] of cases) assert.deepEqual(keyCaps(accel, mac), want, String(accel));
});

test('the transcript carries the last ten turns, and answers reveal at least two characters a frame', () => {
  const turns = [];
  for (let i = 1; i <= 12; i += 1) turns.push({ role: i % 2 ? 'user' : 'ai', text: `m${i}` });
  const lines = transcript(turns).split('\n');
  assert.equal(lines.length, 10);
  assert.equal(lines[0], 'User: m3');
  assert.equal(lines[9], 'Assistant: m12');
  assert.deepEqual([1, 120, 300, 1200].map(revealStep), [2, 2, 3, 10]);
});

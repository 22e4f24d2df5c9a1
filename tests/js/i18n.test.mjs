// The English table against the key list of the interface, the lookup
// rules of t, and the checker that guards the other tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import englishGroups from '../../ui/assets/locales/en.js';
import {
  t, tHtml, normalizeLanguage, flattenTable, SUPPORTED_LANGUAGES, LANGUAGE_NAMES,
} from '../../ui/assets/i18n.js';
import { checkGlossary, checkTable, keysUsedIn, placeholdersOf, tagsOf } from '../../scripts/check-i18n.mjs';
import { unsafeSinks } from '../../scripts/check-markup.mjs';

const en = flattenTable(englishGroups);

// Group prefix and number of keys, in the table's order.
const GROUPS = [
  ['splash', 1], ['common', 13], ['notify', 3], ['login', 8], ['clipboardMode', 5], ['macosSetup', 15], ['tour', 45],
  ['trayFarewell', 8], ['rail', 10], ['status', 3], ['topbar', 1], ['window', 4], ['update', 19], ['offline', 1],
  ['tab', 3], ['home', 28], ['welcome', 18], ['ob', 14], ['redesign', 3], ['tour2', 15], ['settings', 72],
  ['account', 4], ['tt', 19], ['workflows', 20], ['theme', 7], ['size', 4], ['language', 1], ['shortcuts', 21],
  ['keyPicker', 12], ['shortcut', 9], ['perm', 9], ['cb', 6], ['provider', 64], ['about', 11], ['links', 6],
  ['history', 2], ['cp', 20], ['am', 52], ['toast', 92], ['stats', 6], ['wfRun', 4], ['feedback', 18], ['nps', 6],
  ['guide', 5], ['keys', 3], ['typing', 1], ['ocr', 4], ['clip', 24], ['palette', 10], ['voice', 71], ['result', 13],
  ['paste', 11], ['wfResults', 34], ['actions', 91], ['mode', 14], ['launcher', 27], ['ui', 22], ['auth', 5],
  ['credits', 1], ['trigger', 16], ['triggers', 1], ['shell', 14],
];

test('the English table has the 1049 keys of the interface in their 62 groups', () => {
  const keys = Object.keys(en);
  assert.equal(keys.length, 1049);
  assert.equal(GROUPS.length, 62);
  const counts = new Map();
  for (const key of keys) {
    const group = key.slice(0, key.indexOf('.'));
    counts.set(group, (counts.get(group) || 0) + 1);
  }
  assert.deepEqual([...counts], GROUPS);
  for (const [key, text] of Object.entries(en)) assert.ok(typeof text === 'string' && text.trim() !== '', key);
});

test('texts the interface quotes are used exactly', () => {
  const quoted = {
    'splash.subtitle': 'AI-Powered Writing Assistant',
    'common.copied': 'Copied!',
    'notify.done.message': 'Text transformed',
    'status.waiting': '⏳ Waiting for you',
    'language.auto': 'System language',
    'login.title': 'AI in every<br /><span class="login-gate-ai">text field.</span>',
    'account.creditsCount': '{n} credits',
    'trigger.idle.space': 'Type your text, then {word} + instruction, then press space twice',
    'trigger.pending.delay': '{hint} (~2s after you stop typing).',
    'voice.quickActionsHint': 'Open Quick Actions to translate, summarize, or write a custom instruction ({key})',
    'trayFarewell.desc': 'We moved it to your {location} so your shortcuts and typed tarnwick triggers keep working in every app.',
    'tt.cmd.length': 'A command needs 2 to 49 characters.',
    'offline.message': "You're offline. Some features may not work.",
    'size.xlarge': 'Extra large',
    'mode.elaborate': 'Expand',
    'mode.decline_reply': 'Decline politely',
    'ocr.drag': 'Drag over the text you want to read',
    'typing.working': 'Working…',
    'toast.noTextSelected.msg': 'Highlight the text you want to change in your app, then try again.',
    'shortcuts.builtin': 'Built-in shortcuts',
    'keyPicker.hintModifier': 'Add at least one modifier',
    'window.closeToTray.title': 'Minimize to tray. Tarnwick keeps running so shortcuts work in every app',
  };
  for (const [key, text] of Object.entries(quoted)) assert.equal(en[key], text, key);
});

test('flattening a table file keeps texts only', () => {
  const flat = flattenTable({ a: { x: 'X', 'y.z': 'YZ', n: 5 }, b: null, c: 'text', d: { w: 'W' } });
  assert.deepEqual({ ...flat }, { 'a.x': 'X', 'a.y.z': 'YZ', 'd.w': 'W' });
  assert.deepEqual({ ...flattenTable(null) }, {});
  assert.deepEqual({ ...flattenTable('nope') }, {});
});

test('every language has a name and a direction-bearing code', () => {
  assert.deepEqual(SUPPORTED_LANGUAGES, ['en', 'it', 'es', 'de', 'fr', 'ja', 'zh', 'ar']);
  assert.deepEqual(Object.keys(LANGUAGE_NAMES), SUPPORTED_LANGUAGES);
});

test('normalizing a browser language code', () => {
  const cases = [
    ['fr', 'fr'], ['FR', 'fr'], ['fr-CA', 'fr'], ['zh-Hans-CN', 'zh'], ['pt-BR', null], ['pt', null],
    ['', null], ['-', null], ['ar-EG', 'ar'], [' de ', 'de'], [undefined, null], [42, null], ['en_US', null],
  ];
  for (const [input, want] of cases) assert.equal(normalizeLanguage(input), want, `normalize(${input})`);
});

test('t: the text, its placeholders, and the fallbacks', () => {
  const cases = [
    ['account.creditsCount', { n: 5 }, '5 credits'],
    ['account.creditsCount', undefined, '{n} credits'],
    ['account.creditsCount', {}, '{n} credits'],
    ['account.creditsCount', { n: undefined }, '{n} credits'],
    ['account.creditsCount', { n: 0 }, '0 credits'],
    ['account.creditsCount', { other: 1 }, '{n} credits'],
    ['account.creditsCount', 'not an object', '{n} credits'],
    ['tour.step', { current: 2, total: 3 }, 'Step 2 of 3'],
    ['tour.step', { current: 2 }, 'Step 2 of {total}'],
    // Plain text: the value goes in as it is (it is set with textContent).
    ['shortcuts.change.aria', { name: '<b>x</b>' }, 'Change the shortcut for <b>x</b>'],
    // Markup text: the value is escaped.
    ['trigger.pill.space', { word: '<img src=x onerror=alert(1)>' },
      'Type <strong>&lt;img src=x onerror=alert(1)&gt;</strong> + instruction, then <kbd>Space</kbd> <kbd>Space</kbd>'],
    ['no.such.key', undefined, 'no.such.key'],
    ['no.such.key', { n: 1 }, 'no.such.key'],
    ['constructor', undefined, 'constructor'],
    ['__proto__', undefined, '__proto__'],
    ['hasOwnProperty', { n: 1 }, 'hasOwnProperty'],
  ];
  for (const [key, params, want] of cases) assert.equal(t(key, params), want, `t(${key}, ${JSON.stringify(params)})`);
});

test('t survives parameters that cannot be turned into text', () => {
  const hostile = { toString() { throw new Error('no'); } };
  assert.equal(t('account.creditsCount', { n: hostile }), ' credits');
  assert.equal(t('account.creditsCount', { n: Symbol('s') }), 'Symbol(s) credits');
  assert.equal(t(Symbol('k')), 'Symbol(k)');
});

test('tHtml escapes parameters even in a plain text', () => {
  assert.equal(tHtml('shortcuts.change.aria', { name: '<b>&' }), 'Change the shortcut for &lt;b&gt;&amp;');
  assert.equal(tHtml('login.title'), en['login.title']);
});

test('placeholders and tags of a text', () => {
  assert.deepEqual(placeholdersOf('{b} and {a} and {b}'), ['a', 'b', 'b']);
  assert.deepEqual(placeholdersOf('{not a name} {}'), []);
  assert.deepEqual(tagsOf('a<br />b<span class="x">c</span><B>d</B>'), ['/b', '/span', 'b', 'br', 'span class="x"']);
  assert.notDeepEqual(tagsOf('<span class="x" onclick="f()">c</span>'), tagsOf('<span class="x">c</span>'));
});

test('the checker finds a missing or extra key, a changed placeholder or tag, and untranslated texts', () => {
  const english = { 'a.one': 'One {n}', 'a.two': 'Press <kbd>{key}</kbd>', 'a.three': 'Three', 'a.sym': '✓' };
  const cases = [
    ['complete', { 'a.one': 'Uno {n}', 'a.two': 'Premi <kbd>{key}</kbd>', 'a.three': 'Tre', 'a.sym': '✓' }, [], []],
    ['missing key', { 'a.one': 'Uno {n}', 'a.two': 'Premi <kbd>{key}</kbd>', 'a.sym': '✓' }, ['xx: missing key a.three'], []],
    ['extra key', { 'a.one': 'Uno {n}', 'a.two': 'Premi <kbd>{key}</kbd>', 'a.three': 'Tre', 'a.sym': '✓', 'a.four': 'x' },
      ['xx: extra key a.four (not in English)'], []],
    ['lost placeholder', { 'a.one': 'Uno', 'a.two': 'Premi <kbd>{key}</kbd>', 'a.three': 'Tre', 'a.sym': '✓' },
      ['xx: a.one has placeholders {} instead of {n}'], []],
    ['renamed placeholder', { 'a.one': 'Uno {count}', 'a.two': 'Premi <kbd>{key}</kbd>', 'a.three': 'Tre', 'a.sym': '✓' },
      ['xx: a.one has placeholders {count} instead of {n}'], []],
    ['changed tag', { 'a.one': 'Uno {n}', 'a.two': 'Premi <b>{key}</b>', 'a.three': 'Tre', 'a.sym': '✓' },
      ['xx: a.two has markup [/b b] instead of [/kbd kbd]'], []],
    ['added handler', { 'a.one': 'Uno {n}', 'a.two': 'Premi <kbd onmouseover="x()">{key}</kbd>', 'a.three': 'Tre', 'a.sym': '✓' },
      ['xx: a.two has markup [/kbd kbd onmouseover="x()"] instead of [/kbd kbd]'], []],
    ['added tag', { 'a.one': 'Uno <img src=x> {n}', 'a.two': 'Premi <kbd>{key}</kbd>', 'a.three': 'Tre', 'a.sym': '✓' },
      ['xx: a.one has markup [img src=x] instead of []'], []],
    ['not a text', { 'a.one': 1, 'a.two': 'Premi <kbd>{key}</kbd>', 'a.three': 'Tre', 'a.sym': '✓' },
      ['xx: a.one is not a text'], []],
    ['untranslated', { 'a.one': 'One {n}', 'a.two': 'Premi <kbd>{key}</kbd>', 'a.three': 'Three', 'a.sym': '✓' },
      [], ['a.one', 'a.three']],
  ];
  for (const [name, table, errors, untranslated] of cases) {
    const got = checkTable('xx', table, english);
    assert.deepEqual(got.errors, errors, name);
    assert.deepEqual(got.untranslated, untranslated, name);
  }
  assert.deepEqual(checkTable('xx', null, english).errors, ['xx: not a table']);
});

test('a translated table may keep an English text only where its glossary says so', () => {
  const english = { 'a.one': 'Chat', 'a.two': 'Save' };
  const cases = [
    ['listed', { terms: {}, same_as_english: ['a.one'] }, ['a.one'], []],
    ['not listed', { terms: {}, same_as_english: [] }, ['a.one', 'a.two'],
      ['xx: a.one is still the English text', 'xx: a.two is still the English text']],
    ['unknown key listed', { terms: {}, same_as_english: ['a.one', 'b.gone'] }, ['a.one'],
      ['xx: the glossary lists unknown key b.gone']],
    ['no terms', { same_as_english: ['a.one'] }, ['a.one'], ['xx: the glossary has no terms']],
    ['list not an array', { terms: {}, same_as_english: 'a.one' }, ['a.one'], ['xx: a.one is still the English text']],
  ];
  for (const [name, glossary, untranslated, errors] of cases) {
    assert.deepEqual(checkGlossary('xx', glossary, untranslated, english), errors, name);
  }
});

test('the checker reads the keys a page uses', () => {
  const source = `<p data-i18n="common.save"></p><input data-i18n-placeholder='clip.searchPlaceholder'>
    <b data-i18n-html="login.title"></b> t('mode.fix'); tHtml("welcome.tip", { key }); x.t('not.this'); format('nor.this')`;
  assert.deepEqual(keysUsedIn(source),
    ['common.save', 'clip.searchPlaceholder', 'login.title', 'mode.fix', 'welcome.tip']);
});

test('the markup check accepts literal and escaped values and names every other sink', () => {
  const cases = [
    ["el.innerHTML = '';", false],
    ['el.innerHTML = "<b>static</b>";', false],
    ['el.innerHTML = `<br>`;', false],
    ['el.innerHTML = CHEVRON;', false],
    ['el.innerHTML = tHtml(key);', false],
    ["el.insertAdjacentHTML('beforeend', icon('check', 14));", false],
    ['el.innerHTML = highlight(item.label, query);', false],
    ['el.innerHTML = answer;', true],
    ['el.innerHTML = `<b>${name}</b>`;', true],
    ['el.innerHTML = t(key, { word });', true],
    ["el.innerHTML = escape(a) + '<b>' + b;", true],
    ['el.innerHTML += row;', true],
    ['el.outerHTML = html;', true],
    ["el.insertAdjacentHTML('afterend', message);", true],
    ['document.write(x);', true],
    ['// el.innerHTML = answer;', false],
  ];
  for (const [line, unsafe] of cases) assert.equal(unsafeSinks(line).length > 0, unsafe, line);
});

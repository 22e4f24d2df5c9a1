// The shared action-page modules: the action list and its layout, the
// translation languages and the custom-prompt check, against a page storage
// held in memory (and one that throws).
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  BUILT_IN_ACTIONS, loadLayout, saveLayout, orderedActions, visibleActions, customActions, customActionIcon,
  recordNewAction,
} from '../../ui/assets/quick-actions.js';
import {
  DEFAULT_LANGUAGE, LANGUAGE_GROUPS, normalizeLanguage, languageLabel, splitFlag, readRecentLanguages,
  recordRecentLanguage, searchLanguages, languageOptionsHtml,
} from '../../ui/assets/translate-languages.js';
import { checkCustomPrompt, PROMPT_WARNINGS } from '../../ui/assets/custom-prompt.js';
import { escape } from '../../ui/assets/utils.js';

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}
const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); } };

beforeEach(() => { globalThis.localStorage = new MemoryStorage(); });

const ids = (actions) => actions.map((a) => a.id);
const BUILT_IN_IDS = ['fix', 'professional', 'shorten', 'translate', 'summarize', 'reply', 'quick_reply',
  'decline_reply', 'friendly', 'email', 'message', 'elaborate', 'explain', 'bullet_points'];
const modes = (list) => localStorage.setItem('cached-modes', JSON.stringify(list));

test('the layout: defaults, partial and unreadable values, and a storage that throws', () => {
  const fallback = { order: BUILT_IN_IDS, favorites: ['fix', 'professional', 'shorten', 'translate', 'summarize'], hidden: [] };
  const cases = [
    [null, fallback],
    ['not json', fallback],
    ['[1,2]', fallback],
    ['"text"', fallback],
    ['{"favorites":["fix"]}', { order: [], favorites: ['fix'], hidden: [] }],
    ['{"order":"fix","favorites":null,"hidden":{}}', { order: [], favorites: fallback.favorites, hidden: [] }],
    ['{"order":["b","a"],"favorites":[],"hidden":["a"]}', { order: ['b', 'a'], favorites: [], hidden: ['a'] }],
  ];
  for (const [stored, want] of cases) {
    globalThis.localStorage = new MemoryStorage();
    if (stored !== null) localStorage.setItem('twk-quick-actions', stored);
    assert.deepEqual(loadLayout(), want, String(stored));
  }
  globalThis.localStorage = broken;
  assert.deepEqual(loadLayout(), fallback);
  assert.doesNotThrow(() => saveLayout({ order: [], favorites: [], hidden: [] }));
  assert.deepEqual(customActions(), []);
});

test('a new action is starred once and the built-in it replaces hidden once; with neither nothing is written', () => {
  recordNewAction(null, null);
  assert.equal(localStorage.getItem('twk-quick-actions'), null);
  saveLayout({ order: [], favorites: ['fix'], hidden: [] });
  recordNewAction('c1', null);
  recordNewAction('c2', 'shorten');
  recordNewAction('c2', 'shorten');
  recordNewAction(null, 'fix');
  assert.deepEqual(loadLayout(), { order: [], favorites: ['fix', 'c1', 'c2'], hidden: ['shorten', 'fix'] });
});

test('with nothing stored the visible actions are the 14 built-ins, five of them favourites', () => {
  const layout = loadLayout();
  assert.deepEqual(ids(visibleActions(layout)), BUILT_IN_IDS);
  assert.equal(visibleActions(layout).filter((a) => layout.favorites.includes(a.id)).length, 5);
  assert.deepEqual(BUILT_IN_ACTIONS.map((a) => a.icon), ['check', 'pen', 'scissors', 'globe', 'lines', 'reply',
    'reply', 'close', 'smile', 'mail', 'chat', 'expand', 'lightbulb', 'bullets']);
  saveLayout({ order: ['x'], favorites: [], hidden: ['fix'] });
  assert.deepEqual(loadLayout(), { order: ['x'], favorites: [], hidden: ['fix'] });
});

test('custom actions: which mode entries count, and their fields', () => {
  modes([
    { value: 'c1', label: 'Pirate talk', prompt: 'Talk like a pirate', custom: true },
    { value: 'c2', label: '', custom: true },
    { value: 'c3', label: 'Not mine', custom: false },
    { label: 'No value', custom: true },
    { value: '', label: 'Empty value', custom: true },
    { value: 'c4', label: 'Truthy but not true', custom: 'yes' },
    null,
    'text',
  ]);
  assert.deepEqual(customActions(), [
    { id: 'c1', label: 'Pirate talk', icon: customActionIcon('c1', 'Pirate talk', 'Talk like a pirate'), custom: true, prompt: 'Talk like a pirate' },
    { id: 'c2', label: 'c2', icon: customActionIcon('c2', 'c2', ''), custom: true, prompt: '' },
  ]);
  localStorage.setItem('cached-modes', '{"value":"x"}');
  assert.deepEqual(customActions(), []);
  localStorage.setItem('cached-modes', '[{broken');
  assert.deepEqual(customActions(), []);
});

test('ordering: the layout order first, the rest in table then storage order, hidden only out of the visible list', () => {
  modes([{ value: 'mine', label: 'Mine', custom: true }, { value: 'other', label: 'Other', custom: true }]);
  // {favorites: [fix]} stored: an empty order keeps table order, customs after.
  assert.deepEqual(ids(orderedActions({ order: [], favorites: ['fix'], hidden: [] })), [...BUILT_IN_IDS, 'mine', 'other']);
  const first = orderedActions({ order: ['mine'], hidden: [] });
  assert.deepEqual(ids(first), ['mine', ...BUILT_IN_IDS, 'other']);
  const mixed = { order: ['summarize', 'other', 'nope', 'fix'], hidden: ['fix', 'mine'] };
  assert.deepEqual(ids(orderedActions(mixed)).slice(0, 4), ['summarize', 'other', 'fix', 'professional']);
  assert.deepEqual(ids(visibleActions(mixed)).slice(0, 3), ['summarize', 'other', 'professional']);
  assert.ok(!ids(visibleActions(mixed)).includes('mine'));
  assert.equal(ids(visibleActions(mixed)).length, 14);
  // A duplicate id in the order counts at its first place.
  assert.deepEqual(ids(orderedActions({ order: ['shorten', 'fix', 'shorten'] })).slice(0, 2), ['shorten', 'fix']);
});

test('custom action icons: the first matching rule, else a stable pick by the id', () => {
  const cases = [
    ['Make it funny', '', 'smile'],
    ['Reply in Spanish', '', 'globe'],
    ['Answer', 'as an email', 'reply'],
    ['Tidy', 'turn it into a SLACK post', 'chat'],
    ['TLDR', '', 'lines'],
    ['Checklist', '', 'bullets'],
    ['Spellcheck', '', 'check'],
    ['Formalise', '', 'pen'],
    ['ELI5', '', 'lightbulb'],
    ['Cite it', '', 'quote'],
    ['Dictation cleanup', '', 'mic'],
    ['Refactor code', '', 'clipboard'],
  ];
  for (const [label, prompt, want] of cases) assert.equal(customActionIcon('id', label, prompt), want, label);
  // No rule: h = (h * 31 + c) mod 2^32 over the id, then one of eight.
  const fallback = ['wand', 'bolt', 'star', 'target', 'chart', 'cap', 'swap', 'scan'];
  const hash = (s) => [...s].reduce((h, ch) => Number((BigInt(h) * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n), 0);
  for (const id of ['a', 'zz', 'user_mode_8f3a', 'x'.repeat(40), 'ü€']) {
    assert.equal(customActionIcon(id, 'Pirate', 'arr'), fallback[hash(id) % 8], id);
    assert.equal(customActionIcon(id, 'Pirate', 'arr'), customActionIcon(id, 'Pirate', 'arr'));
  }
});

test('normalizeLanguage and languageLabel', () => {
  const cases = [
    [undefined, 'English'],
    ['', 'English'],
    ['   ', 'English'],
    [42, 'English'],
    ['  spanish  ', 'Spanish'],
    ['GERMAN', 'German'],
    ['Chinese (Traditional)', 'Chinese (Traditional)'],
    ['chinese (simplified)', 'Chinese'],
    ['Chinese, Cantonese', 'Chinese'],
    ['portuguese (brazil)', 'Portuguese (Brazil)'],
    ['  Klingon ', 'Klingon'],
    ['Farsi', 'Farsi'],
  ];
  for (const [name, want] of cases) assert.equal(normalizeLanguage(name), want, String(name));
  assert.equal(DEFAULT_LANGUAGE, 'English');
  assert.equal(languageLabel('persian'), '🇮🇷 Persian (Farsi)');
  assert.equal(languageLabel('Chinese'), '🇨🇳 Chinese');
  assert.equal(languageLabel('Klingon'), 'Klingon');
  assert.equal(languageLabel(''), '🇬🇧 English');
});

test('the groups hold the listed counts, and Welsh has the flag of Wales', () => {
  assert.deepEqual(LANGUAGE_GROUPS.map((g) => [g.label, g.langs.length]), [
    ['Popular', 14], ['European', 36], ['Middle East & Africa', 11], ['South & Southeast Asia', 20],
    ['East Asia', 5], ['Americas & other', 8]]);
  const welsh = LANGUAGE_GROUPS[1].langs.at(-1);
  assert.equal(welsh.value, 'Welsh');
  assert.deepEqual(splitFlag(welsh.label), { flag: '\u{1F3F4}\u{E0067}\u{E0062}\u{E0077}\u{E006C}\u{E0073}\u{E007F}', name: 'Welsh' });
});

test('splitFlag', () => {
  const globe = '\u{1F310}';
  const cases = [
    ['English', { flag: globe, name: 'English' }],
    [' English', { flag: globe, name: ' English' }],
    ['🇩🇪 German', { flag: '🇩🇪', name: 'German' }],
    ['🌎 Spanish (Latin America)', { flag: '🌎', name: 'Spanish (Latin America)' }],
    ['English (US)', { flag: globe, name: 'English (US)' }],
    ['x1 Name', { flag: globe, name: 'x1 Name' }],
    ['→ Next', { flag: '→', name: 'Next' }],
    ['', { flag: globe, name: '' }],
  ];
  for (const [label, want] of cases) assert.deepEqual(splitFlag(label), want, label);
});

test('recent languages: read, record, cut at five, and unreadable storage', () => {
  assert.deepEqual(readRecentLanguages(), []);
  localStorage.setItem('twk-recent-translate-langs', JSON.stringify(['german', 7, 'Klingon', 'German', ' french ', 'Italian', 'Dutch', 'Greek', 'Irish']));
  assert.deepEqual(readRecentLanguages(), ['German', 'French', 'Italian', 'Dutch', 'Greek']);
  localStorage.setItem('twk-recent-translate-langs', '{"a":1}');
  assert.deepEqual(readRecentLanguages(), []);
  localStorage.setItem('twk-recent-translate-langs', 'nope');
  assert.deepEqual(readRecentLanguages(), []);

  globalThis.localStorage = new MemoryStorage();
  for (const name of ['German', 'French', 'Italian', 'Dutch', 'Greek']) recordRecentLanguage(name);
  recordRecentLanguage('Klingon');
  assert.deepEqual(readRecentLanguages(), ['Greek', 'Dutch', 'Italian', 'French', 'German']);
  recordRecentLanguage('polish');
  assert.deepEqual(readRecentLanguages(), ['Polish', 'Greek', 'Dutch', 'Italian', 'French']);
  recordRecentLanguage('italian');
  assert.deepEqual(readRecentLanguages(), ['Italian', 'Polish', 'Greek', 'Dutch', 'French']);
  globalThis.localStorage = broken;
  assert.doesNotThrow(() => recordRecentLanguage('German'));
  assert.deepEqual(readRecentLanguages(), []);
});

test('searchLanguages', () => {
  const flat = (groups) => groups.map((g) => [g.label, g.langs.map((l) => l.value)]);
  const recentFirst = searchLanguages('', ['German']);
  assert.deepEqual(flat(recentFirst)[0], ['Recent', ['German']]);
  assert.ok(!flat(recentFirst).slice(1).some(([, values]) => values.includes('German')));
  // Each value once, at its first appearance.
  const all = flat(searchLanguages('', [])).flatMap(([, v]) => v);
  assert.equal(new Set(all).size, all.length);
  assert.equal(flat(searchLanguages('', []))[0][0], 'Popular');
  assert.deepEqual(searchLanguages('xyz', []), []);
  assert.deepEqual(searchLanguages('Farsi', []), []);
  assert.deepEqual(flat(searchLanguages('  persian ', ['German'])), [['Middle East & Africa', ['Persian']]]);
  // In-order characters count as a match; recent is not offered while searching.
  assert.deepEqual(flat(searchLanguages('grm', ['German'])), [['Popular', ['German']]]);
  assert.deepEqual(flat(searchLanguages('chinese', [])), [['Popular', ['Chinese']], ['East Asia', ['Chinese (Traditional)']]]);
  // The default recent list is the stored one.
  localStorage.setItem('twk-recent-translate-langs', '["Welsh"]');
  assert.deepEqual(flat(searchLanguages(''))[0], ['Recent', ['Welsh']]);
});

test('languageOptionsHtml lists every value once, escaped, with the chosen one selected', () => {
  const html = languageOptionsHtml('  chinese (simplified) ', escape);
  assert.equal((html.match(/<optgroup /g) || []).length, 6);
  assert.equal((html.match(/<option /g) || []).length, new Set(LANGUAGE_GROUPS.flatMap((g) => g.langs.map((l) => l.value))).size);
  assert.equal((html.match(/ selected/g) || []).length, 1);
  assert.match(html, /<option value="Chinese" selected>🇨🇳 Chinese<\/option>/);
  assert.match(html, /<optgroup label="Middle East &amp; Africa">/);
  assert.equal((html.match(/value="French"/g) || []).length, 1);
  assert.doesNotMatch(languageOptionsHtml('Klingon', escape), / selected/);
});

test('checkCustomPrompt', () => {
  const narrative = 'The quarterly report was delivered on a grey morning, and the team gathered around the table to read it together. Nobody spoke for a while as the figures sank in. Later that day, the numbers were sent out again.';
  assert.ok(narrative.length > 150);
  const cases = [
    ['', undefined],
    ['   \n  ', undefined],
    ['# Title\nSome body', PROMPT_WARNINGS.headings],
    ['Intro\n  ### indented', undefined],
    ['Intro\n### Part two', PROMPT_WARNINGS.headings],
    ['###### six', PROMPT_WARNINGS.headings],
    ['####### seven is not a heading', undefined],
    ['#hashtag is not a heading', undefined],
    ['#\nnext line is no heading text', undefined],
    [`${narrative.slice(0, 150)}`, undefined],
    [narrative, PROMPT_WARNINGS.finished],
    [`${narrative} Always keep it short.`, undefined],
    [`${narrative} ALWAYS.`, undefined],
    [`${narrative} Alwaysness.`, PROMPT_WARNINGS.finished],
    [`${narrative} Don't ramble.`, undefined],
    [`${narrative} Use bullets.`, undefined],
    [`${narrative} It was of no use.`, PROMPT_WARNINGS.finished],
    [`${narrative} rules:bullets`, undefined],
    [`${narrative} rules: bullets`, PROMPT_WARNINGS.finished],
    [`${narrative} The guidelines held.`, undefined],
    [`${narrative} Mind the tone.`, undefined],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(checkCustomPrompt(text), want === undefined ? undefined : { reason: want }, text.slice(-40));
  }
});

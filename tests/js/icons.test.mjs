// The icon set: every listed name has its own drawing on the shared grid.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { icon, ICON_NAMES } from '../../ui/assets/icons.js';

const NAMES = ['check', 'globe', 'pen', 'smile', 'lines', 'expand', 'lightbulb', 'reply', 'bullets', 'quote', 'cap',
  'target', 'chart', 'feedback', 'mail', 'wand', 'play', 'bolt', 'clipboard', 'mic', 'scan', 'search', 'arrow',
  'undo', 'swap', 'below', 'copy', 'star', 'settings', 'plus', 'trash', 'close', 'scissors', 'chat', 'dot', 'eye',
  'eye-off', 'grip', 'minus'];

const pathOf = (svg) => /<path d="([^"]+)"\/>/.exec(svg)[1];

test('every icon name draws its own outline', () => {
  assert.deepEqual([...ICON_NAMES].sort(), [...NAMES].sort());
  const drawings = new Set(NAMES.map((n) => pathOf(icon(n))));
  assert.equal(drawings.size, NAMES.length, 'no two names share a drawing');
  for (const name of NAMES) {
    // Path data stays on the 24-unit grid.
    for (const n of pathOf(icon(name)).match(/-?\d*\.?\d+/g)) assert.ok(Math.abs(Number(n)) <= 24, `${name}: ${n}`);
  }
});

test('size, stroke and the fallback for unknown names', () => {
  const cases = [
    [['check'], 18], [['check', 24], 24], [['check', '14'], 14], [['check', 0], 18], [['check', -3], 18],
    [['check', 'big'], 18], [['check', 12.6], 13],
  ];
  for (const [args, px] of cases) {
    const svg = icon(...args);
    assert.ok(svg.includes(`width="${px}" height="${px}"`), `${JSON.stringify(args)}: ${svg.slice(0, 80)}`);
  }
  const svg = icon('star');
  for (const attr of ['class="twk-icon"', 'viewBox="0 0 24 24"', 'fill="none"', 'stroke="currentColor"',
    'stroke-width="1.5"', 'stroke-linecap="round"', 'stroke-linejoin="round"', 'aria-hidden="true"']) {
    assert.ok(svg.includes(attr), attr);
  }
  for (const unknown of ['nope', '', undefined, '__proto__', 'constructor', '"><script>']) {
    assert.equal(icon(unknown), icon('dot'), String(unknown));
  }
});

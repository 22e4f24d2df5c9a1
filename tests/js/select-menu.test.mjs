// Where the drop-down's list opens, for buttons at the edges of a window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { placeMenu } from '../../ui/assets/select-menu.js';

const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
const view = { width: 640, height: 600 };

test('the list opens below unless space is short there and larger above', () => {
  const cases = [
    // button, window, expected placement
    ['top right', rect(500, 40, 120, 30), view, { left: 400, width: 220, maxHeight: 300, up: false, top: 76 }],
    ['wide button', rect(100, 40, 300, 30), view, { left: 100, width: 300, maxHeight: 300, up: false, top: 76 }],
    ['near the left edge', rect(0, 40, 80, 30), view, { left: 8, width: 220, maxHeight: 300, up: false, top: 76 }],
    // 600 - 420 - 6 - 8 = 166 below, under 200, and more above: upward.
    ['low', rect(300, 390, 120, 30), view, { left: 200, width: 220, maxHeight: 300, up: true, bottom: 216 }],
    // 150 below, 136 above: stays below, clamped to at least 120.
    ['middle of a short window', rect(300, 150, 120, 30), { width: 640, height: 344 },
      { left: 200, width: 220, maxHeight: 150, up: false, top: 186 }],
    ['tiny window', rect(10, 10, 100, 20), { width: 200, height: 100 },
      { left: 8, width: 184, maxHeight: 120, up: false, top: 36 }],
  ];
  for (const [name, button, win, want] of cases) assert.deepEqual(placeMenu(button, win), want, name);
});

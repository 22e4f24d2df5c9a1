// Screen text on the X11 desktop: the screen-text shortcut grabs the real
// screen, and the region of a window drawing known words (a Chromium page
// of another program) gives those words, opened in the quick actions.
//
// The region is handed over through the control channel's `invoke` (the
// command the overlay sends when the person lets go of the mouse), since a
// person's drags do not reach the program's own Chromium windows yet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionMissing, useRoad, startChromiumPage, press, screenGeometry, screenshot, until } from './desktop.mjs';

const skip = sessionMissing();
const WORDS = 'Quarterly report due Friday';

// A Chromium page of another program drawing the words large.
async function pageWithWords() {
  const page = await startChromiumPage();
  await page.page.evaluate((words) => {
    const big = document.createElement('div');
    big.id = 'big';
    big.textContent = words;
    big.style.cssText = 'font: 40px sans-serif; color: #111; background: #fff; padding: 16px';
    document.body.prepend(big);
  }, WORDS);
  return page;
}

const { road, chromium } = useRoad([], { apps: { chromium: pageWithWords } });
const { invoke, withLog } = road;

test('a region of a window drawing known words gives those words', { skip: skip || false }, async () => {
  await chromium.activate();
  const area = await until(() => screenGeometry(chromium.window), { timeout: 10000 });
  await press('ctrl+shift+o');
  await withLog(road.control.until(async () => (await road.control.window('ocr-overlay')).exists,
    { timeout: 30000, every: 50 }));
  await screenshot('screen-text-overlay');
  assert.equal(await invoke('finish_region_ocr', { x: area.x, y: area.y, width: area.width, height: area.height }),
    null);
  const text = await withLog(until(async () => {
    const t = await invoke('get_actions_text').catch(() => '');
    return t.includes(WORDS) ? t : null;
  }, { timeout: 60000, every: 200 }));
  assert.match(text, /Quarterly report due Friday/);
  await screenshot('screen-text-actions');
  if ((await road.control.window('actions')).exists) await invoke('test_close_window', { label: 'actions' });
});

// The region-text commands answer a real page through the bridge of the
// running program: the frame of the whole simulated screen decodes in the
// browser to the size it claims, and the clipboard commands name what is
// missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBridgePage } from './harness.mjs';

const page = useBridgePage();
const { call } = page;

test('the region flow: nothing captured, a frame of the screen, a quiet cancel', async () => {
  assert.deepEqual(await call('get_region_ocr_frame', {}), { err: 'Nothing captured.' });
  assert.deepEqual(await call('start_region_ocr', {}), { ok: null });
  const frame = await call('get_region_ocr_frame', {});
  assert.ok(frame.ok, JSON.stringify(frame).slice(0, 200));
  assert.match(frame.ok.image, /^data:image\/jpeg;base64,/);
  const size = await page.main.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => reject(new Error('the frame does not decode'));
        img.src = url;
      }),
    frame.ok.image,
  );
  assert.deepEqual(size, [frame.ok.width, frame.ok.height]);
  // Smaller than 8 pixels: closes and discards quietly.
  assert.deepEqual(await call('finish_region_ocr', { x: 0, y: 0, width: 7, height: 200 }), { ok: null });
  assert.deepEqual(await call('get_region_ocr_frame', {}), { err: 'Nothing captured.' });
  assert.deepEqual(await call('finish_region_ocr', { x: 0, y: 0, width: 50, height: 50 }), {
    err: 'The screenshot expired. Try again.',
  });
  assert.deepEqual(await call('close_region_ocr', {}), { ok: null });
});

test('the clipboard commands without an image on the clipboard', async () => {
  const none = { err: 'No image on the clipboard. Take a screenshot first, then try again.' };
  assert.deepEqual(await call('ocr_clipboard_image', {}), none);
  assert.deepEqual(await call('run_screenshot_ocr', {}), none);
});

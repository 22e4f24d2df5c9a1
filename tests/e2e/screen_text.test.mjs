// The region-text commands answer a real page through the bridge of the
// running program: the frame of the whole simulated screen decodes in the
// browser to the size it claims, and the clipboard commands name what is
// missing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBridgePage, openControl, openRecorded, until, tamperedBridge, translated } from './harness.mjs';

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

// ---- the region selector page, driven as the user drives it

let control = null;
after(() => control?.end());

const overlayState = async () => (await call('test_window_state', { label: 'ocr-overlay' })).ok;

// A line of dark text on white, painted over the simulated screen at (x, y).
async function paintText(text, x, y) {
  const picture = await page.main.evaluate((words) => {
    const c = document.createElement('canvas');
    c.width = 756;
    c.height = 90;
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = '#111';
    g.font = '48px sans-serif';
    g.textBaseline = 'middle';
    g.fillText(words, 20, 45);
    const bytes = g.getImageData(0, 0, c.width, c.height).data;
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, rgba: btoa(bin) };
  }, text);
  await control.call('paint', { x, y, ...picture });
  return { x, y, width: picture.width, height: picture.height };
}

// Opens the overlay's page at a display scale, the way the window shows it:
// one CSS pixel is `scale` screen pixels, and the page covers the screen.
async function openOverlay(scale, { init, framed = true } = {}) {
  const state = await until(async () => {
    const st = await overlayState();
    return st?.exists ? st : null;
  });
  const frame = { width: 1920, height: 1080 };
  const context = await page.browser.newContext({
    viewport: { width: Math.round(frame.width / scale), height: Math.round(frame.height / scale) },
    deviceScaleFactor: scale,
  });
  if (init) await context.addInitScript(init);
  const overlay = await openRecorded(context, state.url);
  if (framed) await overlay.waitForFunction(() => document.getElementById('frame').naturalWidth > 0);
  overlay.calls = (cmd) => overlay.sent.filter((m) => m.kind === 'call' && m.cmd === cmd);
  return overlay;
}

const actionsText = async () => (await call('get_actions_text', {})).ok ?? '';

async function drag(overlay, from, to, { release = true } = {}) {
  await overlay.mouse.move(from.x, from.y);
  await overlay.mouse.down();
  await overlay.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
  await overlay.mouse.move(to.x, to.y);
  if (release) await overlay.mouse.up();
}

test('a region dragged over rendered text opens that text in quick actions, at scale 1 and 1.5', async () => {
  control = await openControl(page.app);
  // Other words at each scale: the text of the first read stays in the back
  // end's state, so only new words show that the second read has ended.
  for (const [scale, words] of [[1, 'Quarterly report due Friday'], [1.5, 'Budget review on Monday']]) {
    const area = await paintText(words, 399, 300);
    assert.equal((await control.press('Ctrl+Shift+O')).registered, true, 'the screen-text shortcut is held');
    const overlay = await openOverlay(scale);
    const from = { x: (area.x - 12) / scale, y: (area.y - 12) / scale };
    const to = { x: (area.x + area.width + 12) / scale, y: (area.y + area.height + 12) / scale };
    await drag(overlay, from, to, { release: false });
    assert.equal(await overlay.evaluate(() => document.getElementById('badge').textContent),
      `${area.width + 24} × ${area.height + 24}`, 'the badge shows physical pixels');
    await overlay.screenshot({ path: `tests/e2e/.artifacts/ocr-overlay-drag-${scale}x.png` });
    await overlay.mouse.up();
    const [finish] = await until(async () => overlay.calls('finish_region_ocr').length > 0 && overlay.calls('finish_region_ocr'));
    assert.deepEqual(finish.args, { x: area.x - 12, y: area.y - 12, width: area.width + 24, height: area.height + 24 });
    await until(async () => !(await overlayState()).exists);
    await until(async () => (await actionsText()).includes(words))
      .catch(async () => assert.match(await actionsText(), new RegExp(words), 'the region\'s words'));
    assert.equal((await call('test_window_state', { label: 'actions' })).ok.exists, true, 'the quick-actions pop-up');
    assert.deepEqual(overlay.errors, []);
    await overlay.context().close();
    await call('test_close_window', { label: 'actions' });
    await until(async () => !(await call('test_window_state', { label: 'actions' })).ok.exists);
  }
});

test('drags that send nothing, Escape, the focus rule and a finish that fails', async () => {
  control ??= await openControl(page.app);
  await page.main.evaluate(() => window.listenAndRecord('action-error'));
  // A flat grey area: nothing to read there.
  await control.call('paint', { x: 1400, y: 600, width: 400, height: 300, bgra: 0xff808080 });
  const H = 1080;
  const rows = [
    {
      name: 'a 7 x 300 drag is ignored and the screen is dimmed again',
      async act(o) {
        await drag(o, { x: 100, y: 100 }, { x: 107, y: 400 });
        const view = await o.evaluate(() => ({
          selection: document.getElementById('selection').hidden,
          hint: document.getElementById('hint').style.opacity,
          top: document.getElementById('dim-top').getBoundingClientRect().height,
          left: document.getElementById('dim-left').getBoundingClientRect().width,
        }));
        assert.deepEqual(view, { selection: true, hint: '1', top: H, left: 0 });
        assert.equal(o.calls('finish_region_ocr').length, 0);
        assert.equal((await overlayState()).exists, true, 'still open');
        await o.keyboard.press('Escape');
      },
      finishes: 0,
    },
    {
      name: 'Escape during a drag closes and discards the capture',
      async act(o) {
        await drag(o, { x: 200, y: 200 }, { x: 400, y: 300 }, { release: false });
        await o.keyboard.press('Escape');
        // The page may be gone by now; a second Escape and the release change nothing.
        await o.keyboard.press('Escape').catch(() => {});
        await o.mouse.up().catch(() => {});
      },
      finishes: 0,
    },
    {
      name: 'a focus loss in the first 600 ms is ignored, a later one closes',
      init: () => setTimeout(() => window.dispatchEvent(new Event('blur')), 250),
      async act(o) {
        await o.waitForFunction(() => performance.now() > 400);
        assert.equal(o.calls('close_region_ocr').length, 0, 'an early focus loss keeps the overlay');
        assert.equal((await overlayState()).exists, true);
        // The grace period counts from the page's own start, which a loaded
        // machine delays: a focus loss is repeated until one lands after it.
        await until(async () => {
          await o.evaluate(() => window.dispatchEvent(new Event('blur')));
          return o.calls('close_region_ocr').length > 0;
        });
      },
      finishes: 0,
    },
    {
      name: 'the badge goes above a selection that ends near the bottom',
      async act(o) {
        await drag(o, { x: 300, y: H - 200 }, { x: 500, y: H - 20 }, { release: false });
        const badge = await o.evaluate(() => document.getElementById('badge').getBoundingClientRect().top);
        assert.equal(badge, H - 200 - 26);
        await drag(o, { x: 300, y: 300 }, { x: 500, y: 400 }, { release: false });
        assert.equal(await o.evaluate(() => document.getElementById('badge').getBoundingClientRect().top), 408);
        await o.keyboard.press('Escape');
      },
      finishes: 0,
    },
    {
      name: 'a reverse drag sends the same rectangle; a second release sends nothing; the failure is reported',
      async act(o) {
        await drag(o, { x: 1700, y: 800 }, { x: 1500, y: 700 });
        await o.mouse.down();
        await o.mouse.up();
        await until(async () => o.calls('finish_region_ocr').length > 0);
        assert.deepEqual(o.calls('finish_region_ocr')[0].args, { x: 1500, y: 700, width: 200, height: 100 });
        const report = await page.main.evaluate(() => window.waitForEvent('action-error', 10000));
        assert.match(JSON.stringify(report.payload), /No readable text in that area/);
      },
      finishes: 1,
    },
    {
      name: 'a frame reply without a picture closes the overlay, with no error left in the page',
      init: tamperedBridge({ calls: { get_region_ocr_frame: null } }),
      framed: false,
      async act() {},
      finishes: 0,
    },
  ];
  for (const row of rows) {
    assert.deepEqual(await call('start_region_ocr', {}), { ok: null }, row.name);
    const o = await openOverlay(1, { init: row.init, framed: row.framed ?? true });
    await row.act(o);
    await until(async () => !(await overlayState()).exists).catch(() => assert.fail(`${row.name}: the overlay stays up`));
    assert.equal(o.calls('finish_region_ocr').length, row.finishes, row.name);
    // The overlay's window can be gone before the page's record of its own
    // close call is read back: the call is waited for, then counted.
    const closes = row.finishes === 0 ? 1 : 0;
    if (closes > 0) await until(async () => o.calls('close_region_ocr').length >= closes).catch(() => {});
    assert.equal(o.calls('close_region_ocr').length, closes, `${row.name}: close once`);
    if (row.finishes === 0) assert.deepEqual(await call('get_region_ocr_frame', {}), { err: 'Nothing captured.' });
    assert.deepEqual(o.errors, [], row.name);
    await o.context().close();
  }
});

test('the overlay in light and dark, English and Arabic', async () => {
  for (const [theme, locale] of [['dark', 'en-US'], ['light', 'en-US'], ['dark', 'ar']]) {
    assert.deepEqual(await call('start_region_ocr', {}), { ok: null });
    const o = await openOverlay(1, {
      init: `try { localStorage.setItem('twk-theme', '${theme}'); localStorage.setItem('twk-language', '${locale.slice(0, 2)}'); } catch (_) {}`,
    });
    await o.waitForFunction(() => document.fonts.status === 'loaded');
    await translated(o, locale.slice(0, 2));
    await o.screenshot({ path: `tests/e2e/.artifacts/ocr-overlay-${theme}-${locale}.png` });
    if (locale === 'ar') {
      assert.equal(await o.evaluate(() => document.documentElement.dir), 'rtl');
      assert.notEqual(await o.evaluate(() => document.querySelector('#hint .drag').textContent), 'Drag over the text you want to read');
    }
    await o.keyboard.press('Escape');
    await until(async () => !(await overlayState()).exists);
    await o.context().close();
  }
});

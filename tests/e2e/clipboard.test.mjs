// The clipboard history commands and the clipboard panel page, against the
// running program: its clipboard starts empty, so the history does too. The
// panel's page opens in headless Chromium from the window's own address; the
// fixture editor copies and receives pastes on the simulated desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { startApp, launchBrowser, openWindow, withPage, openControl, recordWebClipboard } from './harness.mjs';

const ARTIFACTS = 'tests/e2e/.artifacts';
const s = { app: null, browser: null, main: null };
let control;

before(async () => {
  s.app = await startApp();
  s.browser = await launchBrowser();
  s.main = await openWindow(await s.browser.newContext(), withPage(s.app.mainUrl, '/test/bridge.html'));
  control = await openControl(s.app);
  await control.launch('notepad', { text: '', name: 'editor' });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  control?.end();
  await s.browser?.close();
  assert.equal(await s.app?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

const call = (cmd, args) => s.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

async function windowState(label) {
  const reply = await call('test_window_state', { label });
  assert.ok(reply.ok, `state of ${label}: ${reply.err}`);
  return reply.ok;
}

// Shows the panel as the shortcut does and opens its page in a browser
// context (a fresh one when `contextOptions` are given: another language).
async function openPanel(contextOptions) {
  assert.deepEqual(await call('show_clipboard_panel', {}), { ok: null });
  const state = await control.until(async () => {
    const st = await windowState('clipboard');
    return st.exists && st.url ? st : null;
  });
  const context = contextOptions ? await s.browser.newContext(contextOptions) : s.main.context();
  await recordWebClipboard(context);
  const page = await openWindow(context, state.url, { waitForHello: false });
  await page.waitForFunction(() => window.clipboardPaintedMs !== undefined);
  return page;
}

const rowTexts = (page) => page.$$eval('#list .row .text', (els) => els.map((e) => e.textContent));
const rowNumbers = (page) => page.$$eval('#list .row .num', (els) => els.map((e) => e.textContent));

async function history() {
  const reply = await call('get_clipboard_history', {});
  return reply.ok;
}

// The user copies the text in the editor; the monitor polls, so each copy
// waits until the history holds it.
async function copyInEditor(text) {
  await control.setText('editor', text);
  await control.focus('editor');
  await control.select('editor', { anchor: 0, caret: text.length });
  await control.keys('Ctrl+C');
  await control.until(async () => (await history())[0]?.text === text);
}

// Empties the history for the next test. A paste from the panel puts the
// entry on the clipboard, which the monitor records once more; a marker
// copied after it shows the monitor has had its look.
async function emptyHistory() {
  const marker = `settled ${Date.now()}`;
  await control.setClipboard(marker);
  await control.until(async () => (await history())[0]?.text === marker);
  for (const item of await history()) {
    if (item.pinned) await call('toggle_clipboard_pin', { id: item.id });
  }
  await call('clear_clipboard_history', {});
}

test('the history commands answer with the list, an unknown id changes nothing', async () => {
  assert.deepEqual(await call('get_clipboard_history', {}), { ok: [] });
  assert.deepEqual(await call('search_clipboard', { query: 'ÉCOLE' }), { ok: [] });
  assert.deepEqual(await call('toggle_clipboard_pin', { id: 12345 }), { ok: [] });
  assert.deepEqual(await call('remove_clipboard_item', { id: 12345 }), { ok: [] });
  assert.deepEqual(await call('clear_clipboard_history', {}), { ok: null });
});

test('the image commands name an entry that is not there', async () => {
  const gone = { err: 'That image is no longer in the history.' };
  assert.deepEqual(await call('copy_clipboard_image', { id: 1 }), gone);
  assert.deepEqual(await call('paste_clipboard_image', { id: 1 }), gone);
  const refused = await call('copy_clipboard_image', { id: 'one' });
  assert.match(refused.err, /^invalid args `id` for command `copy_clipboard_image`/);
});

test('the open panel lists each copy at once, newest first; pinned entries lead and survive Clear all', async () => {
  const page = await openPanel();
  assert.equal(await page.locator('.empty-title').textContent(), 'Clipboard history is empty');
  assert.equal(await page.locator('#count').textContent(), '');

  for (const text of ['alpha', 'beta', 'gamma']) await copyInEditor(text);
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 3);
  assert.deepEqual(await rowTexts(page), ['gamma', 'beta', 'alpha']);
  assert.deepEqual(await rowNumbers(page), ['1', '2', '3']);
  assert.equal(await page.locator('#count').textContent(), '3 items');
  assert.match(await page.locator('#list .row .meta').first().textContent(), / · just now$/);

  // Pin "beta" with the mouse: it moves to the top under "Pinned".
  await page.locator('#list .row', { hasText: 'beta' }).hover();
  await page.locator('#list .row', { hasText: 'beta' }).locator('.pin').click();
  await page.waitForFunction(() => document.querySelector('#list .row .text').textContent === 'beta');
  assert.deepEqual(await rowTexts(page), ['beta', 'gamma', 'alpha']);
  assert.deepEqual(await page.$$eval('#list .section', (els) => els.map((e) => e.textContent)), ['Pinned', 'Recent']);
  assert.equal(await page.locator('#list .row').first().locator('.pin').getAttribute('aria-label'), 'Unpin');

  await page.locator('#clear-all').click();
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 1);
  assert.deepEqual(await rowTexts(page), ['beta']);
  assert.deepEqual(await page.$$eval('#list .section', (els) => els.map((e) => e.textContent)), ['Pinned']);
  assert.deepEqual((await history()).map((i) => i.text), ['beta']);

  // Enter with the first row selected pastes it into the editor, and the panel hides.
  await control.setText('editor', '');
  await page.locator('#search').focus();
  await page.keyboard.press('Enter');
  await control.until(async () => (await control.field('editor')).text === 'beta');
  await control.until(async () => !(await windowState('clipboard')).visible);
  assert.deepEqual(page.errors, []);
  await page.close();
  await emptyHistory();
});

test('keys: digits paste outside the search box, arrows wrap, search waits for typing to pause', async () => {
  for (const text of ['one', 'two', 'three']) await copyInEditor(text);
  const page = await openPanel();
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 3);

  // In the search box a digit is text, not a paste.
  const renders = () => page.evaluate(() => performance.getEntriesByName('clipboard-render').length);
  await page.locator('#search').focus();
  await page.keyboard.type('2');
  assert.equal(await page.locator('#search').inputValue(), '2');
  // The emptied box asks for the whole history once the typing pauses (on a
  // busy machine a search for "2" may have gone before): the arrows wait
  // for that list, else it comes between them and resets the selection.
  const beforeEmptied = await renders();
  await page.keyboard.press('Backspace');
  await page.waitForFunction((n) => performance.getEntriesByName('clipboard-render').length > n
    && document.querySelectorAll('#list .row').length === 3, beforeEmptied);

  // Arrows move the selection and wrap at both ends.
  const selected = () => page.$eval('#list .row.selected .text', (e) => e.textContent);
  await page.keyboard.press('ArrowUp');
  assert.equal(await selected(), 'one');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), 'three');
  assert.equal(await page.locator('#search').getAttribute('aria-activedescendant'), 'clip-item-0');

  // A search waits for typing to pause: two letters typed in one go ask the
  // back end once, for both (typed by the page itself, so that no pause can
  // come between them on a busy machine). Its matching entries then show.
  await page.evaluate(() => {
    window.searchesAsked = 0;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function counted(frame) {
      if (String(frame).includes('"search_clipboard"')) window.searchesAsked += 1;
      return send.call(this, frame);
    };
    const box = document.getElementById('search');
    for (const letter of 'tw') {
      box.value += letter;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 1);
  assert.equal(await page.evaluate(() => window.searchesAsked), 1, 'one search once the typing paused');
  assert.deepEqual(await rowTexts(page), ['two']);
  await page.locator('#search').fill('   ');
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 3);

  // Escape hides the panel; the page stays with its list. (The emptied
  // search shows the whole history again after its pause: a render later.)
  const rendered = await renders();
  await page.locator('#search').fill('');
  await control.until(async () => (await renders()) > rendered);
  await control.until(async () => (await windowState('clipboard')).visible);
  await page.keyboard.press('Escape');
  await control.until(async () => !(await windowState('clipboard')).visible);
  assert.equal(await page.locator('#list .row').count(), 3);

  // Shown again: Tab leaves the search box for the selected row's buttons,
  // and 2 pastes the second row.
  assert.deepEqual(await call('show_clipboard_panel', {}), { ok: null });
  await control.until(async () => (await windowState('clipboard')).visible);
  await control.setText('editor', '');
  await page.locator('#search').focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.row.selected') !== null), true);
  await page.keyboard.press('2');
  await control.until(async () => (await control.field('editor')).text === 'two');
  await control.until(async () => !(await windowState('clipboard')).visible);
  assert.deepEqual(page.errors, []);
  await page.close();
  await emptyHistory();
});

test('copy: a text through the web clipboard, a picture through the back end; Open in Quick Actions', async () => {
  await copyInEditor('to copy');
  await control.setClipboardImage(40, 30, [220, 60, 60]);
  await control.until(async () => (await history())[0]?.kind === 'image');
  const page = await openPanel();
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 2);
  const image = page.locator('#list .row').first();
  assert.match(await image.locator('img.thumb').getAttribute('src'), /^data:image\/jpeg;base64,/);
  assert.equal(await image.locator('.open-actions').count(), 0, 'no quick actions for a picture');

  // The text row's Copy button writes with the web clipboard.
  await page.locator('#search').focus();
  await page.keyboard.press('ArrowDown');
  await page.locator('#list .row.selected .copy').click();
  assert.deepEqual(await page.evaluate(() => window.__written), ['to copy']);
  assert.equal(await page.locator('#list .row.selected .copy').textContent(), 'Copied');
  await page.waitForFunction(() => document.querySelector('#list .row.selected .copy').textContent === 'Copy');

  await page.locator('#list .row.selected .open-actions').click();
  await control.until(async () => (await windowState('actions')).exists);
  await control.until(async () => !(await windowState('clipboard')).visible);

  assert.deepEqual(page.errors, []);
  await page.close();

  // The quick-actions pop-up closed the panel. Opened again, Ctrl+C on the
  // picture row (the first) puts the picture back on the clipboard, not its
  // empty text.
  await control.setClipboard('to copy');
  const again = await openPanel();
  await again.waitForFunction(() => document.querySelectorAll('#list .row').length === 2);
  await again.keyboard.press('Control+C');
  await control.until(async () => (await control.clipboard()) === null);
  assert.deepEqual(await again.evaluate(() => window.__written), [], 'nothing through the web clipboard');
  await again.close();
  await emptyHistory();
});

test('outside text stays text; only a JPEG thumbnail is shown; age and app names', async () => {
  const page = await openPanel();
  const now = Date.now();
  const markup = '<img src=x onerror=window.__x=1>';
  const big = 'x'.repeat(1024 * 1024 - 10);
  const entries = [
    { id: 1, kind: 'text', text: markup, preview: '', source_app: 'WINWORD.EXE', timestamp: now - 90_000, pinned: false },
    { id: 2, kind: 'text', text: big, preview: big.slice(0, 300), source_app: 'mytool.exe', timestamp: now - 25 * 3600_000, pinned: false },
    { id: 3, kind: 'image', text: '', preview: 'Image 2×2', source_app: null, timestamp: now, pinned: false, thumb: 'javascript:window.__x=2' },
    { id: 4, kind: 'image', text: '', preview: 'Image 3×3', source_app: 'unknown', timestamp: now, pinned: false, thumb: `${s.app.origin}/x.jpg` },
    { id: 5, kind: 'image', text: '', preview: 'Image 4×4', source_app: 'code', timestamp: now, pinned: false, thumb: 'data:image/png;base64,iVBORw0KGgo=' },
  ];
  for (let i = 6; i <= 11; i += 1) {
    entries.push({ id: i, kind: 'text', text: `entry ${i}`, preview: '', source_app: 'slack', timestamp: now, pinned: false });
  }
  await s.main.evaluate((list) => window.host.emitTo('clipboard', 'clipboard-update', list), entries);
  await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 11);
  const metas = await page.$$eval('#list .row .meta', (els) => els.map((e) => e.textContent));
  assert.deepEqual(metas.slice(0, 5), ['Word · 1m ago', 'Mytool · 1d ago', 'Unknown app · just now',
    'Unknown app · just now', 'VS Code · just now']);
  assert.equal(await page.locator('#list .row').first().locator('.text').textContent(), markup);
  assert.equal(await page.locator('#list img').count(), 0, 'no image element takes a thumbnail that is not a JPEG');
  assert.deepEqual((await rowNumbers(page)).slice(8), ['9', '·', '·']);
  assert.equal(await page.evaluate(() => window.__x), undefined);

  // A digit beyond the numbered rows does nothing; no row is pasted.
  await page.locator('#list').focus();
  await page.keyboard.press('0');
  assert.equal((await windowState('clipboard')).visible, true);

  await page.screenshot({ path: `${ARTIFACTS}/clipboard-outside-text.png` });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a long history builds its rows as they come into view, and the arrows still reach every row', async () => {
  const page = await openPanel();
  const now = Date.now();
  const entries = [];
  for (let i = 1; i <= 300; i += 1) {
    entries.push({ id: i, kind: 'text', text: `entry ${i}`, preview: '', source_app: 'code', timestamp: now, pinned: i === 150 });
  }
  await s.main.evaluate((list) => window.host.emitTo('clipboard', 'clipboard-update', list), entries);
  await page.waitForFunction(() => document.getElementById('count').textContent === '300 items');
  const built = () => page.locator('#list .row').count();
  assert.ok(await built() < 300, 'not every row at once');
  assert.deepEqual((await rowTexts(page)).slice(0, 2), ['entry 150', 'entry 1']);

  // ArrowUp from the first row wraps to the last one, which is built for it.
  await page.locator('#search').focus();
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#list .row.selected .text', (e) => e.textContent), 'entry 300');
  assert.equal(await built(), 300);
  assert.equal(await page.locator('#search').getAttribute('aria-activedescendant'), 'clip-item-299');

  // A new list starts small again (the selection back on top); scrolling to
  // the end builds the rest.
  await page.keyboard.press('ArrowDown');
  await s.main.evaluate((list) => window.host.emitTo('clipboard', 'clipboard-update', list), entries.slice(1));
  await page.waitForFunction(() => document.getElementById('count').textContent === '299 items');
  assert.ok(await built() < 299);
  await page.waitForFunction(() => {
    const list = document.getElementById('list');
    list.scrollTop = list.scrollHeight;
    return list.querySelectorAll('.row').length === 299;
  }, null, { polling: 100, timeout: 15000 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an update that is not a list leaves the shown list as it was', async () => {
  const page = await openPanel();
  const logged = [];
  page.on('console', (m) => logged.push(m.text()));
  const now = Date.now();
  const entries = [1, 2].map((i) => ({ id: i, kind: 'text', text: `kept ${i}`, preview: '', source_app: 'code', timestamp: now, pinned: false }));
  await s.main.evaluate((list) => window.host.emitTo('clipboard', 'clipboard-update', list), entries);
  await page.waitForFunction(() => document.getElementById('count').textContent === '2 items');
  for (const payload of [{ items: [] }, 'cleared', null]) {
    const before = logged.length;
    await s.main.evaluate((p) => window.host.emitTo('clipboard', 'clipboard-update', p), payload);
    await control.until(async () => logged.slice(before).some((l) => l.includes('not a history')));
    assert.deepEqual(await rowTexts(page), ['kept 1', 'kept 2'], JSON.stringify(payload));
    assert.equal(await page.textContent('#count'), '2 items');
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('screenshots: English light and dark, Arabic right to left, empty state', async () => {
  const texts = [
    'Short note',
    'A much longer paragraph that goes on and on so that the row has to clamp it to a few lines when it is selected and one line otherwise, as it does here.',
    'مرحبا بالعالم، هذا نص عربي طويل في الحافظة يُعرض من اليمين إلى اليسار',
    'const x = 42; // code',
  ];
  for (const text of texts) await copyInEditor(text);
  await control.setClipboardImage(160, 90, [40, 140, 230]);
  await control.until(async () => (await history())[0]?.kind === 'image');
  await call('toggle_clipboard_pin', { id: (await history()).find((i) => i.text === 'Short note').id });

  for (const [name, options, theme] of [
    ['en-dark', null, 'dark'],
    ['en-light', null, 'light'],
    ['ar-dark', { locale: 'ar-EG', viewport: { width: 620, height: 720 } }, 'dark'],
    ['de-light', { locale: 'de-DE', viewport: { width: 440, height: 520 } }, 'light'],
  ]) {
    const page = await openPanel(options ?? undefined);
    await page.setViewportSize(options?.viewport ?? { width: 620, height: 720 });
    await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
    await page.waitForFunction(() => document.querySelectorAll('#list .row').length === 5).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await rowTexts(page))} ${JSON.stringify(await history())}`);
    });
    if (name.startsWith('ar')) {
      assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
      assert.equal(await page.locator('#clear-all').textContent(), 'مسح الكل');
      // The history's "Image 160×90" in the interface language.
      // (the size isolated, so that it reads 160×90 in the right-to-left line)
      assert.ok((await rowTexts(page)).includes('صورة \u2066160×90\u2069'), JSON.stringify(await rowTexts(page)));
    }
    await page.locator('#search').focus();
    await page.keyboard.press('ArrowDown');
    await page.screenshot({ path: `${ARTIFACTS}/clipboard-${name}.png` });
    assert.deepEqual(page.errors, [], name);
    await page.close();
    if (options) await page.context().close();
  }
  await emptyHistory();
  const page = await openPanel();
  await page.setViewportSize({ width: 620, height: 720 });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await page.waitForFunction(() => document.querySelector('.empty-title') !== null);
  await page.screenshot({ path: `${ARTIFACTS}/clipboard-empty.png` });
  await page.close();
});

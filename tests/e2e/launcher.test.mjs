// The launcher page against the running program: each opening is a fresh
// page in headless Chromium from the window's own address; running a row
// calls the real back-end command and closes the window. The chat goes to
// the loopback peer playing the own AI service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { startRoad, openWindow, recordWebClipboard } from './harness.mjs';

const ARTIFACTS = 'tests/e2e/.artifacts';
let road;

before(async () => {
  road = await startRoad([]);
  await road.control.signIn('e2e-token');
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

const call = (cmd, args = {}) => road.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

async function windowState(label) {
  const reply = await call('test_window_state', { label });
  assert.ok(reply.ok, `state of ${label}: ${reply.err}`);
  return reply.ok;
}

async function script(method, path, replies) {
  const res = await fetch(`${road.peer.origin}/__peer/script`, {
    method: 'POST', body: JSON.stringify({ method, path, always: false, replies }),
  });
  assert.ok(res.ok, `peer script: ${res.status}`);
}

// The launcher as its shortcut opens it, with the web clipboard's writes
// recorded in `window.__written`. `usage` is put in the shared storage
// first; `contextOptions` make a fresh context (another language).
async function openLauncher({ usage, contextOptions, theme } = {}) {
  assert.deepEqual(await call('show_launcher'), { ok: null });
  const state = await road.control.until(async () => {
    const st = await windowState('palette');
    return st.exists && st.url ? st : null;
  });
  const context = contextOptions ? await road.browser.newContext(contextOptions) : road.main.context();
  await recordWebClipboard(context);
  if (usage !== undefined) {
    await road.main.evaluate((u) => {
      if (u === null) localStorage.removeItem('launcher-frecency');
      else localStorage.setItem('launcher-frecency', JSON.stringify(u));
    }, usage);
  }
  const page = await openWindow(context, state.url, { waitForHello: false });
  if (theme) await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
  await page.setViewportSize({ width: 600, height: 460 });
  await page.waitForFunction(() => window.launcherPaintedMs !== undefined);
  return page;
}

const rowIds = (page) => page.$$eval('#list .row', (els) => els.map((e) => e.dataset.rowId));
const rowTitles = (page) => page.$$eval('#list .row .row-title', (els) => els.map((e) => e.textContent));

async function gone(label = 'palette') {
  await road.control.until(async () => !(await windowState(label)).exists);
}

test('the calculator answers arithmetic first, and Enter copies the result and closes', async () => {
  const page = await openLauncher({ usage: null });
  const cases = [
    ['2^10', '= 1024'],
    ['1,5*2', '= 3'],
    ['10/3', '= 3.33333333333'],
    ['0.1+0.2', '= 0.3'],
    ['7%3', '= 1'],
    ['1/0', null],
    ['(1+2', null],
    ['2(3', null],
    ['1e400', null],
    ['42', null],
    ['3,14', null],
  ];
  for (const [query, want] of cases) {
    await page.locator('#query').fill(query);
    const ids = await rowIds(page);
    if (want === null) {
      assert.equal(ids[0], 'ask', query);
    } else {
      assert.deepEqual(ids.slice(0, 2), ['calc', 'ask'], query);
      assert.equal((await rowTitles(page))[0], want, query);
    }
  }
  await page.locator('#query').fill('2+2');
  const written = page.waitForFunction(() => window.__written.length > 0).then(() => page.evaluate(() => window.__written));
  await page.keyboard.press('Enter');
  assert.deepEqual(await written.catch(() => ['(page closed first)']), ['4']);
  await gone();
});

test('the tools: base order with their shortcuts, each runs its command and closes; use reorders them', async () => {
  const old = Date.now() - 30 * 86_400_000;
  let page = await openLauncher({ usage: { 'tool-ocr': { n: 200, t: old } } });
  const ids = await rowIds(page);
  assert.deepEqual(ids, ['tool-ocr', 'tool-actions', 'tool-voice', 'tool-clip', 'tool-workflows', 'tool-ai',
    'tool-settings']);
  assert.deepEqual(await rowTitles(page), ['Text from Screen', 'Quick Actions', 'Voice Input', 'Clipboard History',
    'Workflows', 'AI Provider', 'Settings']);
  const caps = await page.$$eval('#list .row[data-row-id="tool-clip"] kbd', (els) => els.map((e) => e.textContent));
  assert.ok(caps.length >= 2, `the clipboard shortcut as key caps: ${caps}`);
  assert.equal(await page.locator('#empty').isHidden(), true);
  await page.close();

  // Each tool's window: the pop-ups show at once, the windows that wait for
  // their page's load only exist here (no browser loads them).
  const rows = [
    ['tool-voice', 'voice', 'visible'],
    ['tool-clip', 'clipboard', 'visible'],
    ['tool-workflows', 'workflows-manager', 'exists'],
    ['tool-ai', 'ai-provider', 'exists'],
    ['tool-settings', 'main', 'visible'],
    ['tool-actions', 'actions', 'exists'],
    ['tool-ocr', 'ocr-overlay', 'exists'],
    ['tool-voice', 'voice', 'visible'],
  ];
  for (const [id, label, field] of rows) {
    page = await openLauncher();
    await page.locator(`#list .row[data-row-id="${id}"]`).click();
    await gone();
    await road.control.until(async () => (await windowState(label))[field]).catch(async () => {
      throw new Error(`${id}: ${label} ${JSON.stringify(await windowState(label))}`);
    });
    assert.deepEqual(page.errors, [], id);
  }
  const usage = await road.main.evaluate(() => JSON.parse(localStorage.getItem('launcher-frecency')));
  assert.equal(usage['tool-ocr'].n, 200, 'held at the cap');
  assert.ok(usage['tool-ocr'].t > old);
  assert.equal(usage['tool-voice'].n, 2);
  page = await openLauncher();
  assert.deepEqual((await rowIds(page)).slice(0, 2), ['tool-ocr', 'tool-voice'],
    'used twice today ranks above the rest, and the capped one stays first');
  // A query filters the tools by title; Escape closes.
  await page.locator('#query').fill('voi');
  assert.deepEqual(await rowIds(page), ['ask', 'tool-voice']);
  await page.keyboard.press('Escape');
  await gone();
});

test('clipboard rows: from two characters on, at most four, one line each; copying text or a picture', async () => {
  const texts = ['apple one', 'apple\n\n  two   spaced', 'apple three', 'apple four', `apple five ${'x'.repeat(100)}`];
  for (const text of texts) {
    await road.control.setClipboard(text);
    await road.control.until(async () => (await call('get_clipboard_history')).ok[0]?.text === text);
  }
  const page = await openLauncher();
  // One character asks for no clipboard rows at all: decided as it is typed.
  await page.locator('#query').fill('a');
  assert.equal((await rowIds(page)).filter((id) => id.startsWith('clip-')).length, 0);
  await page.locator('#query').fill('apple');
  await page.waitForFunction(() => document.querySelectorAll('#list .row[data-kind="clip"]').length === 4);
  const titles = await page.$$eval('#list .row[data-kind="clip"] .row-title', (els) => els.map((e) => e.textContent));
  assert.ok(titles.every((title) => [...title].length <= 70 && !/\s\s|\n/.test(title)), titles.join(' | '));
  assert.ok(titles.includes('apple two spaced'), titles.join(' | '));
  assert.deepEqual(await page.$$eval('#list .group', (els) => els.map((e) => e.textContent)), ['Clipboard History']);

  // The keys stop at the ends; Enter copies the entry's whole text and closes.
  for (let i = 0; i < 10; i += 1) await page.keyboard.press('ArrowDown');
  const last = await page.$eval('#list .row.selected', (e) => e.dataset.rowId);
  assert.equal(last, (await rowIds(page)).at(-1));
  await page.locator('#list .row', { hasText: 'apple two spaced' }).hover();
  const written = page.waitForFunction(() => window.__written.length > 0).then(() => page.evaluate(() => window.__written));
  await page.keyboard.press('Enter');
  assert.deepEqual(await written.catch(() => ['(page closed first)']), ['apple\n\n  two   spaced']);
  await gone();

  // A picture entry goes back on the clipboard as the picture.
  await road.control.setClipboardImage(32, 24);
  await road.control.until(async () => (await call('get_clipboard_history')).ok[0]?.kind === 'image');
  await road.control.setClipboard('not the picture');
  const again = await openLauncher();
  await again.locator('#query').fill('image');
  await again.waitForFunction(() => document.querySelectorAll('#list .row[data-kind="clip"]').length === 1);
  await again.locator('#list .row[data-kind="clip"]').click();
  await gone();
  await road.control.until(async () => (await road.control.clipboard()) === null);
});

test('the chat: two turns with the service, answers revealed as text, errors shown, Escape steps back', async () => {
  await script('POST', '/api/process', [
    { status: 200, headers: { 'Content-Type': 'application/json' }, body: '{"result":"Paris.","creditsRemaining":40}' },
    { status: 200, headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ result: 'About <img src=x onerror=window.__x=1> 2.1 million people.', creditsRemaining: 39 }) },
    { status: 500, body: 'boom' },
  ]);
  const before = (await road.peer.requests()).length;
  const page = await openLauncher();
  await page.locator('#query').fill('Capital of France?');
  const ids = await rowIds(page);
  assert.equal(ids[0], 'ask');
  assert.equal((await rowTitles(page))[0], 'Ask AI: "Capital of France?"');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.body.classList.contains('in-chat')), true);
  await page.waitForFunction(() => document.querySelector('.message.ai')?.textContent === 'Paris.');
  assert.equal(await page.locator('#hero').isHidden(), true);

  await page.locator('#message').fill('And its population?');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.message.ai').length === 2 &&
    !document.querySelector('.caret'));
  assert.equal(await page.locator('.message.ai').nth(1).textContent(),
    'About <img src=x onerror=window.__x=1> 2.1 million people.');
  assert.equal(await page.locator('.messages img').count(), 0);
  assert.equal(await page.evaluate(() => window.__x), undefined);

  const sent = (await road.peer.requests()).slice(before).filter((r) => r.path === '/api/process');
  assert.equal(sent.length, 2);
  const second = JSON.parse(sent[1].body);
  assert.equal(second.mode, 'natural');
  assert.ok(second.text.endsWith('User: Capital of France?\nAssistant: Paris.\nUser: And its population?'),
    second.text);

  await page.locator('#message').fill('And now?');
  await page.locator('#send').click();
  await page.waitForFunction(() => document.querySelector('.message.error') !== null);
  assert.match(await page.locator('.message.error').textContent(), /\S/);
  assert.equal(await page.locator('#send').isDisabled(), false);
  await page.screenshot({ path: `${ARTIFACTS}/launcher-chat-en-dark.png` });

  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.body.classList.contains('in-chat')), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'query');
  assert.equal((await windowState('palette')).exists, true);
  assert.deepEqual(page.errors, []);
  await page.keyboard.press('Escape');
  await gone();
});

test('the transcript carries only the last ten turns', async () => {
  const replies = [];
  for (let i = 1; i <= 6; i += 1) {
    replies.push({ status: 200, headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ result: `a${i}`, creditsRemaining: 30 }) });
  }
  await script('POST', '/api/process', replies);
  const page = await openLauncher();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.keyboard.press('Tab');
  const before = (await road.peer.requests()).length;
  for (let i = 1; i <= 6; i += 1) {
    await page.locator('#message').fill(`q${i}`);
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.querySelectorAll('.message.ai').length === n, i);
  }
  const sent = (await road.peer.requests()).slice(before).filter((r) => r.path === '/api/process');
  const last = JSON.parse(sent.at(-1).body).text;
  const turns = last.slice(last.indexOf('TEXT: ') + 6).split('\n');
  assert.equal(turns.length, 10);
  assert.equal(turns[0], 'Assistant: a1', 'q1 fell out: eleven turns, the last ten sent');
  assert.equal(turns.at(-1), 'User: q6');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await gone();
});

// Opens the launcher's page with the requests that `held` matches kept
// back until `release()`: the page as it is while it loads.
async function openHeld(held, contextOptions) {
  assert.deepEqual(await call('show_launcher'), { ok: null });
  const state = await road.control.until(async () => {
    const st = await windowState('palette');
    return st.exists && st.url ? st : null;
  });
  const context = contextOptions ? await road.browser.newContext(contextOptions) : road.main.context();
  await recordWebClipboard(context);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  let release;
  const gate = new Promise((r) => { release = r; });
  let heldCount = 0;
  await page.route((url) => held(url), async (route) => {
    heldCount += 1;
    await gate;
    await route.continue();
  });
  await page.goto(state.url, { waitUntil: 'commit' });
  await page.waitForFunction(() => document.getElementById('query') !== null);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return { page, release, held: () => heldCount };
}

test('keys typed while the page loads go to the search box', async () => {
  // The page's scripts are still on their way: the search box exists and
  // takes what is typed; the rows follow it once the scripts run.
  // (Its modules: the theme script before them runs as the page parses.)
  const scripts = await openHeld((url) => url.pathname.startsWith('/assets/') && url.pathname.endsWith('.js'));
  await scripts.page.keyboard.type('2+3');
  assert.ok(scripts.held() > 0, 'the scripts were held');
  scripts.release();
  await scripts.page.waitForFunction(() => window.launcherPaintedMs !== undefined);
  assert.equal(await scripts.page.inputValue('#query'), '2+3');
  await scripts.page.waitForFunction(() => document.querySelector('#list .row')?.dataset.rowId === 'calc');
  assert.equal((await rowTitles(scripts.page))[0], '= 5');
  assert.equal(await scripts.page.evaluate(() => document.activeElement.id), 'query');
  await scripts.page.keyboard.press('Escape');
  await gone();

  // In Arabic the language table comes after the page's own script: what is
  // typed meanwhile, Enter included, runs once the rows are drawn.
  const table = await openHeld((url) => /\/ar[-.][\w-]*\.js$|locales\/ar\.js$/.test(url.pathname),
    { locale: 'ar-EG', viewport: { width: 600, height: 460 } });
  await table.page.waitForFunction(() => document.documentElement.dir === 'rtl');
  await table.page.keyboard.type('6*7');
  await table.page.keyboard.press('Enter');
  assert.ok(table.held() > 0, 'the language table was held');
  const written = table.page.waitForFunction(() => window.__written.length > 0, null, { timeout: 30000 })
    .then(() => table.page.evaluate(() => window.__written));
  table.release();
  assert.deepEqual(await written.catch(() => ['(page closed first)']), ['42']);
  await gone();
  await table.page.context().close().catch(() => {});
});

test('screenshots: search view in English light and dark, Arabic right to left, German', async () => {
  const entry = 'apple pie, a long recipe: ' + 'flour, butter, sugar, '.repeat(5);
  await road.control.setClipboard(entry);
  await road.control.until(async () => (await call('get_clipboard_history')).ok[0]?.text === entry);
  for (const [name, contextOptions, theme] of [
    ['en-dark', null, 'dark'],
    ['en-light', null, 'light'],
    ['ar-dark', { locale: 'ar-EG', viewport: { width: 600, height: 460 } }, 'dark'],
    ['de-light', { locale: 'de-DE', viewport: { width: 600, height: 460 } }, 'light'],
  ]) {
    const page = await openLauncher({ contextOptions: contextOptions ?? undefined, theme });
    await page.locator('#query').fill('apple');
    await page.waitForFunction(() => document.querySelectorAll('#list .row[data-kind="clip"]').length > 0);
    if (name.startsWith('ar')) {
      assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    }
    await page.screenshot({ path: `${ARTIFACTS}/launcher-${name}.png` });
    await page.locator('#query').fill('');
    await page.screenshot({ path: `${ARTIFACTS}/launcher-${name}-tools.png` });
    await page.keyboard.press('Tab');
    await page.screenshot({ path: `${ARTIFACTS}/launcher-${name}-chat.png` });
    assert.deepEqual(page.errors, [], name);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await gone();
    if (contextOptions) await page.context().close().catch(() => {});
  }
});

// The shared page framework in a real browser against the real back end:
// theme and text size, the key guard, the platform class, dialogs, the
// drop-down, and the interface texts with their language rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser } from './harness.mjs';

let app;
let browser;
const PAGE = '/test/framework.html';

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// A fresh profile (one origin's storage) with the given browser options.
async function newProfile(options = {}) {
  return browser.newContext(options);
}

// Writes storage of the origin, then opens the framework page and waits for
// its texts.
async function openPage(context, { storage = {}, query = '', wait = true } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.logged = [];
  page.on('console', (m) => page.logged.push(`${m.type()}: ${m.text()}`));
  if (Object.keys(storage).length > 0) {
    await page.goto(`${app.origin}/assets/tarnwick-icon.svg`);
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) {
        if (v === null) localStorage.removeItem(k);
        else localStorage.setItem(k, v);
      }
    }, storage);
  }
  await page.goto(`${app.origin}${PAGE}${query}`);
  if (wait) await page.waitForFunction(() => document.documentElement.dataset.ready !== undefined);
  return page;
}

const rootState = (page) => page.evaluate(() => ({
  theme: document.documentElement.getAttribute('data-theme'),
  scale: document.documentElement.getAttribute('data-font-scale'),
  zoom: getComputedStyle(document.documentElement).zoom,
  storedTheme: localStorage.getItem('twk-theme'),
  lang: document.documentElement.lang,
  dir: document.documentElement.dir,
}));

test('theme: stored, retired and missing values against the system scheme', async () => {
  const cases = [
    // stored, system scheme, theme shown (and stored afterwards)
    [null, 'light', 'light'],
    [null, 'dark', 'dark'],
    ['system', 'light', 'light'],
    ['garbage', 'dark', 'dark'],
    ['dark', 'light', 'dark'],
    ['light', 'dark', 'light'],
    ['sepia', 'dark', 'light'],
    ['ocean', 'light', 'dark'],
    ['midnight', 'light', 'dark'],
    ['forest', 'light', 'dark'],
  ];
  for (const [stored, scheme, want] of cases) {
    const context = await newProfile({ colorScheme: scheme });
    const page = await openPage(context, { storage: { 'twk-theme': stored } });
    const state = await rootState(page);
    assert.equal(state.theme, want, `${stored} with a ${scheme} system`);
    assert.equal(state.storedTheme, want, `${stored} is stored as ${want}`);
    const surface = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--surface').trim());
    assert.equal(surface, want === 'light' ? '#eff0f4' : '#1b1c20');
    await context.close();
  }
});

test('text size: the root zoom of each stored value', async () => {
  const cases = [
    [null, 'small', '0.9'],
    ['small', 'small', '0.9'],
    ['default', null, '1'],
    ['large', 'large', '1.15'],
    ['xlarge', 'xlarge', '1.3'],
    ['huge', 'huge', '1'],
  ];
  const context = await newProfile();
  for (const [stored, attr, zoom] of cases) {
    const page = await openPage(context, { storage: { 'twk-font-scale': stored } });
    const state = await rootState(page);
    assert.equal(state.scale, attr, `data-font-scale for ${stored}`);
    assert.equal(state.zoom, zoom, `zoom for ${stored}`);
    await page.close();
  }
  await context.close();
});

test('a change made in one window repaints another through the storage event', async () => {
  const context = await newProfile({ colorScheme: 'dark' });
  const settings = await openPage(context, { storage: { 'twk-theme': 'dark', 'twk-font-scale': 'default' } });
  const popup = await openPage(context);
  assert.equal((await rootState(popup)).theme, 'dark');
  await settings.evaluate(() => {
    localStorage.setItem('twk-theme', 'light');
    localStorage.setItem('twk-font-scale', 'xlarge');
  });
  await popup.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await popup.waitForFunction(() => getComputedStyle(document.documentElement).zoom === '1.3');
  // The window that wrote the keys follows its own announcement.
  assert.equal((await rootState(settings)).theme, 'dark');
  await settings.evaluate(() => window.dispatchEvent(new Event('twk-appearance-changed')));
  assert.equal((await rootState(settings)).theme, 'light');
  assert.equal((await rootState(settings)).zoom, '1.3');
  assert.deepEqual([...settings.errors, ...popup.errors], []);
  await context.close();
});

test('storage that throws: defaults apply and nothing escapes to the page', async () => {
  const context = await newProfile({ colorScheme: 'light', locale: 'de-DE' });
  await context.addInitScript(() => {
    const fail = () => { throw new DOMException('denied', 'SecurityError'); };
    Storage.prototype.getItem = fail;
    Storage.prototype.setItem = fail;
  });
  const page = await openPage(context);
  const state = await rootState(page).catch(() => null);
  const shown = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    scale: document.documentElement.dataset.fontScale,
    lang: document.documentElement.lang,
    pref: window.twk.i18n.storedLanguagePreference(),
  }));
  assert.equal(state, null, 'the probe itself cannot read storage');
  assert.deepEqual(shown, { theme: 'light', scale: 'small', lang: 'de', pref: 'auto' });
  // A choice that cannot be stored still applies to this page.
  assert.equal(await page.evaluate(() => window.twk.i18n.setLanguage('ar')), 'ar');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the guard blocks the context menu and the developer, reload, source, print and save keys', async () => {
  const blocked = ['F12', 'Control+Shift+I', 'Control+Shift+J', 'Control+Shift+C', 'Control+Shift+KeyI', 'F5',
    'Control+R', 'Control+U', 'Control+P', 'Control+S', 'Meta+R', 'Meta+Shift+I'];
  const allowed = ['a', 'Control+C', 'Control+Shift+K', 'Shift+I', 'F6'];
  const context = await newProfile();
  const page = await openPage(context);
  await page.focus('#field');
  for (const key of [...blocked, ...allowed]) await page.keyboard.press(key);
  await page.click('#plain', { button: 'right' });
  const seen = await page.evaluate(() => ({ keys: window.seenKeys, menus: window.seenContextMenu }));
  const pressed = seen.keys.filter((k) => !['Control', 'Shift', 'Meta'].includes(k));
  assert.deepEqual(pressed, ['a', 'C', 'K', 'I', 'F6'], 'only the allowed keys reach the page');
  assert.equal(seen.menus, 0);

  // Without the guard (as in the notification and typing pop-ups) the same
  // presses reach the page.
  const bare = await openPage(context, { query: '?noguard' });
  await bare.focus('#field');
  for (const key of ['F12', 'Control+Shift+I', 'Control+U']) await bare.keyboard.press(key);
  await bare.click('#plain', { button: 'right' });
  const bareSeen = await bare.evaluate(() => ({ keys: window.seenKeys, menus: window.seenContextMenu }));
  assert.deepEqual(bareSeen.keys.filter((k) => !['Control', 'Shift'].includes(k)), ['F12', 'I', 'U']);
  assert.equal(bareSeen.menus, 1);
  await context.close();
});

test('platform class and key labels: windows here, macos with a Mac user agent', async () => {
  const plain = await newProfile();
  const page = await openPage(plain);
  assert.deepEqual(await page.evaluate(() => [document.body.className, document.getElementById('keys').textContent]),
    ['windows', 'Ctrl+Shift+K']);
  assert.equal(await page.evaluate(() => window.twk.platform.kbd('<b>Esc</b>')), '<kbd>&lt;b&gt;Esc&lt;/b&gt;</kbd>');
  // The caption buttons act on this page's own window through the host.
  await page.evaluate(() => {
    window.windowCalls = [];
    const call = (name) => () => { window.windowCalls.push(name); return Promise.reject(new Error('gone')); };
    window.__TWK__ = { currentWindow: { close: call('close'), minimize: call('minimize') } };
  });
  await page.click('.win-ctrl-minimize');
  await page.click('.win-ctrl-close');
  assert.deepEqual(await page.evaluate(() => window.windowCalls), ['minimize', 'close']);
  assert.deepEqual(page.errors, [], 'a refused window operation is not an error of the page');
  await plain.close();

  const mac = await newProfile({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 Chrome/156 Safari/537.36' });
  const macPage = await openPage(mac);
  assert.equal(await macPage.evaluate(() => document.body.className), 'macos');
  assert.equal(await macPage.evaluate(() => document.getElementById('keys').textContent), '⌘⇧K');
  // Key labels added later are converted too.
  await macPage.evaluate(() => {
    const k = document.createElement('kbd');
    k.id = 'later';
    k.textContent = 'Alt+Enter';
    document.body.append(k);
  });
  await macPage.waitForFunction(() => document.getElementById('later').textContent === '⌥↵');
  await mac.close();
});

test('makeDialog: focus moves in, Tab cycles inside, Escape closes and focus returns', async () => {
  const context = await newProfile();
  const page = await openPage(context);
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  await page.focus('#opener');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.id === 'first');
  assert.equal(await page.getAttribute('#dialog', 'role'), 'dialog');
  assert.equal(await page.getAttribute('#dialog', 'aria-modal'), 'true');
  const order = [];
  for (let i = 0; i < 4; i += 1) {
    await page.keyboard.press('Tab');
    order.push(await focused());
  }
  assert.deepEqual(order, ['middle', 'last', 'first', 'middle'],
    'disabled, aria-disabled, tabindex -1, undisplayed, invisible and target-less elements are skipped; the end wraps');
  assert.deepEqual(await page.evaluate(() => window.twk.a11y.focusables(document.getElementById('dialog')).map((e) => e.id)),
    ['first', 'middle', 'last']);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'last', 'Shift+Tab wraps from the first to the last');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.activeElement?.id === 'opener');
  assert.equal(await page.evaluate(() => window.dialogCloses), 1);
  assert.equal(await page.evaluate(() => document.getElementById('dialog').hidden), true);

  // Shown by a style change, hidden by a class that sets display none
  // inline: the same focus rules.
  await page.focus('#field');
  await page.evaluate(() => {
    const d = document.getElementById('dialog');
    d.style.display = 'none';
    d.hidden = false;
  });
  assert.equal(await focused(), 'field', 'still hidden by its inline display');
  await page.evaluate(() => { document.getElementById('dialog').style.display = ''; });
  await page.waitForFunction(() => document.activeElement?.id === 'first');
  await page.evaluate(() => { document.getElementById('dialog').style.display = 'none'; });
  await page.waitForFunction(() => document.activeElement?.id === 'field');
  await context.close();
});

test('makeButton, unmakeButton, makeListbox and markOptions set the roles a screen reader needs', async () => {
  const context = await newProfile();
  const page = await openPage(context);
  const state = await page.evaluate(() => {
    const { a11y } = window.twk;
    const fake = document.getElementById('fake-button');
    window.fakeClicks = 0;
    fake.addEventListener('click', () => { window.fakeClicks += 1; });
    a11y.makeButton(fake, 'Do it');
    const made = [fake.getAttribute('role'), fake.getAttribute('tabindex'), fake.getAttribute('aria-label')];
    const list = document.getElementById('listbox');
    const input = document.getElementById('combo');
    a11y.makeListbox(list, input, 'Choices');
    a11y.markOptions(list, input, list.children, 2, 'opt');
    const marked = [...list.children].map((li) => [li.id, li.getAttribute('role'), li.getAttribute('aria-selected')]);
    const combo = ['role', 'aria-expanded', 'aria-autocomplete', 'aria-activedescendant'].map((a) => input.getAttribute(a));
    a11y.markOptions(list, input, list.children, -1, 'opt');
    return { made, marked, combo, listRole: list.getAttribute('role'), listLabel: list.getAttribute('aria-label'),
      afterNone: input.getAttribute('aria-activedescendant') };
  });
  assert.deepEqual(state, {
    made: ['button', '0', 'Do it'],
    marked: [['opt-0', 'option', 'false'], ['own-id', 'option', 'false'], ['opt-2', 'option', 'true']],
    combo: ['combobox', 'true', 'list', 'opt-2'],
    listRole: 'listbox',
    listLabel: 'Choices',
    afterNone: null,
  });
  await page.focus('#fake-button');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.fakeClicks), 2);
  await page.evaluate(() => window.twk.a11y.unmakeButton(document.getElementById('fake-button')));
  assert.deepEqual(await page.evaluate(() => ['role', 'tabindex', 'aria-label'].map((a) => document.getElementById('fake-button').getAttribute(a))),
    [null, null, null]);
  await page.evaluate(() => document.getElementById('fake-button').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })));
  assert.equal(await page.evaluate(() => window.fakeClicks), 2, 'keys no longer click it');
  await context.close();
});

test('makeSwitch mirrors its class and answers Space and Enter unless disabled', async () => {
  const context = await newProfile();
  const page = await openPage(context);
  await page.evaluate(() => {
    const s = document.getElementById('switch');
    window.clicks = 0;
    s.addEventListener('click', () => { window.clicks += 1; s.classList.toggle('active'); });
  });
  await page.focus('#switch');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('switch').getAttribute('aria-checked') === 'true');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('switch').getAttribute('aria-checked') === 'false');
  await page.evaluate(() => window.twk.a11y.setEnabled(document.getElementById('switch'), false));
  await page.focus('#switch');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.clicks), 2);
  assert.deepEqual(await page.evaluate(() => {
    const s = document.getElementById('switch');
    return [s.getAttribute('aria-disabled'), s.getAttribute('tabindex'), s.style.opacity];
  }), ['true', '-1', '0.35']);
  await context.close();
});

test('drop-down: 12 options use type-ahead, 13 get a search field', async () => {
  const context = await newProfile();
  const page = await openPage(context);
  await page.evaluate(() => {
    window.changes = [];
    for (const id of ['twelve', 'thirteen']) {
      document.getElementById(id).addEventListener('change', (e) => window.changes.push(`${id}=${e.target.value}`));
    }
  });
  const button = (id) => page.locator(`#${id} + .menu-button`);
  const active = () => page.evaluate(() => document.querySelector('.menu-item.is-active')?.textContent ?? null);
  assert.equal(await page.evaluate(() => document.querySelector('#native + .menu-button')), null, 'combo-native stays native');
  assert.equal(await button('twelve').getAttribute('aria-label'), 'twelve');

  await button('twelve').focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('.menu-search').count(), 0);
  assert.equal(await page.locator('.menu-item').count(), 12);
  // The page's clock stands still while the keys are typed (a loaded machine
  // can put real seconds between two keys), then moves 750 ms on.
  const start = Date.parse('2026-01-01T00:00:00Z');
  await page.clock.setFixedTime(start);
  await page.keyboard.type('bl');
  assert.equal(await active(), 'Blueberry', 'keys within 700 ms extend the prefix');
  await page.clock.setFixedTime(start + 750);
  await page.keyboard.type('c');
  assert.equal(await active(), 'Cherry', 'a later key starts a new prefix');
  await page.keyboard.press('ArrowUp');
  assert.equal(await active(), 'Blueberry');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowDown');
  assert.equal(await active(), 'Melon', 'moves are clamped at the end');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.menu-list').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('menu-button')), true);
  assert.equal(await button('twelve').textContent(), 'Melon');

  // Choosing the current option again fires no change.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');

  await button('thirteen').click();
  const search = page.locator('.menu-search');
  assert.equal(await search.count(), 1);
  assert.equal(await search.getAttribute('placeholder'), 'Find a fruit');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'menu-search');
  await page.keyboard.type('AN');
  const shown = await page.$$eval('.menu-item:not([hidden])', (items) => items.map((i) => i.textContent));
  assert.deepEqual(shown, ['Banana', 'Mango', 'Orange']);
  assert.equal(await active(), 'Banana');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('thirteen').value), 'mango');

  // Escape closes and gives focus back; a press outside closes quietly.
  await button('thirteen').click();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.menu-list').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#thirteen + .menu-button')), true);
  for (const key of ['Space', 'Enter', 'ArrowUp']) {
    await page.keyboard.press(key);
    assert.equal(await page.locator('.menu-list').count(), 1, `${key} opens the list`);
    await page.keyboard.press('Escape');
  }
  await button('twelve').click();
  await page.mouse.click(5, 200);
  assert.equal(await page.locator('.menu-list').count(), 0);

  assert.deepEqual(await page.evaluate(() => window.changes), ['twelve=melon', 'thirteen=mango']);
  // The button follows a value or index set by code at once, without a
  // timer that would wake the page at rest.
  assert.deepEqual(await page.evaluate(() => {
    const select = document.getElementById('twelve');
    const label = () => document.querySelector('#twelve + .menu-button').textContent;
    select.value = 'kiwi';
    const byValue = label();
    select.selectedIndex = 0;
    return [byValue, label(), select.value];
  }), ['Kiwi', 'Apple', 'apple']);
  await context.close();
});

test('language: browser languages with "auto", and stored choices', async () => {
  const cases = [
    // browser options, stored twk-language, language, direction, preference shown
    [{ locale: 'fr-CA' }, null, 'fr', 'ltr', 'auto'],
    [{ locale: 'pt-BR' }, null, 'en', 'ltr', 'auto'],
    [{ locale: 'pt-BR', languages: ['pt-BR', 'fr-CA'] }, null, 'fr', 'ltr', 'auto'],
    [{ locale: 'pt-BR', languages: ['', 'pt', 'ja-JP'] }, 'auto', 'ja', 'ltr', 'auto'],
    [{ locale: 'fr-FR' }, 'xx', 'fr', 'ltr', 'auto'],
    [{ locale: 'fr-FR' }, '{"lang":"de"}', 'fr', 'ltr', 'auto'],
    [{ locale: 'fr-FR' }, 'de', 'de', 'ltr', 'de'],
    [{ locale: 'en-US' }, 'ar', 'ar', 'rtl', 'ar'],
    [{ locale: 'ar-EG' }, null, 'ar', 'rtl', 'auto'],
  ];
  for (const [options, stored, lang, dir, pref] of cases) {
    const { languages, ...contextOptions } = options;
    const context = await newProfile(contextOptions);
    if (languages) {
      await context.addInitScript((langs) => {
        Object.defineProperty(Navigator.prototype, 'languages', { get: () => langs });
        Object.defineProperty(Navigator.prototype, 'language', { get: () => langs[0] });
      }, languages);
    }
    const fetched = new Set();
    context.on('request', (r) => {
      // A table file, built (/test/assets/fr-HASH.js) or not (/assets/locales/fr.js);
      // English travels with the built page's own scripts.
      const m = /\/assets\/(?:locales\/)?([a-z]{2})(?:-[A-Z0-9]{8})?\.js$/.exec(new URL(r.url()).pathname);
      if (m && m[1] !== 'en') fetched.add(m[1]);
    });
    const page = await openPage(context, { storage: { 'twk-language': stored } });
    const what = `${JSON.stringify(options)} with ${stored}`;
    const state = await rootState(page);
    assert.deepEqual([state.lang, state.dir], [lang, dir], what);
    assert.equal(await page.evaluate(() => window.twk.i18n.storedLanguagePreference()), pref, what);
    assert.equal(await page.evaluate(() => window.twk.i18n.currentLanguage()), lang, what);
    assert.deepEqual([...fetched], lang === 'en' ? [] : [lang], `${what}: tables fetched`);
    assert.deepEqual(page.errors, [], what);
    await context.close();
  }
});

test('texts: the translation attributes, a missing key, and markup in parameters', async () => {
  const context = await newProfile({ locale: 'en-GB' });
  const page = await openPage(context);
  const shown = await page.evaluate(() => ({
    plain: document.getElementById('plain').textContent,
    html: document.getElementById('html').innerHTML,
    htmlSpan: document.querySelector('#html span.login-gate-ai')?.textContent,
    missing: document.getElementById('missing').textContent,
    placeholder: document.getElementById('field').placeholder,
    value: document.getElementById('field').value,
    alt: document.getElementById('picture').alt,
    title: document.querySelector('.win-ctrl-minimize').title,
    aria: document.querySelector('.win-ctrl-close').getAttribute('aria-label'),
  }));
  assert.deepEqual(shown, {
    plain: 'Save',
    html: 'AI in every<br><span class="login-gate-ai">text field.</span>',
    htmlSpan: 'text field.',
    missing: 'no.such.key',
    placeholder: 'Search settings…',
    value: 'Copy',
    alt: 'Select an area',
    title: 'Minimize',
    aria: 'Close',
  });
  const attack = '<img src=x onerror=window.__x=1>';
  await page.evaluate((word) => {
    const el = document.getElementById('html');
    el.innerHTML = window.twk.i18n.tHtml('trigger.pill.space', { word });
    document.getElementById('plain').textContent = window.twk.i18n.t('shortcuts.change.aria', { name: word });
  }, attack);
  // An image that would load runs its error handler once the load fails:
  // none is made (checked below), and after a frame's turn nothing ran.
  await page.evaluate(() => new Promise((r) => { requestAnimationFrame(() => setTimeout(r, 0)); }));
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.equal(await page.locator('#html strong').textContent(), attack);
  assert.equal(await page.locator('#plain').textContent(), `Change the shortcut for ${attack}`);
  assert.equal(await page.locator('#html img').count(), 0);
  await context.close();
});

test('changing the language: this page re-translates, an open page keeps its language until it reloads', async () => {
  const context = await newProfile({ locale: 'en-US' });
  const main = await openPage(context, { storage: { 'twk-language': 'en' } });
  const popup = await openPage(context);
  assert.equal(await main.evaluate(() => window.twk.i18n.setLanguage('ar')), 'ar');
  assert.deepEqual(await main.evaluate(() => [document.documentElement.dir, localStorage.getItem('twk-language')]),
    ['rtl', 'ar']);
  assert.equal((await rootState(popup)).dir, 'ltr');
  await popup.reload();
  await popup.waitForFunction(() => document.documentElement.dataset.ready !== undefined);
  assert.deepEqual(await popup.evaluate(() => [document.documentElement.lang, document.documentElement.dir]),
    ['ar', 'rtl']);
  assert.equal(await main.evaluate(() => window.twk.i18n.setLanguage('en')), 'en');
  assert.equal(await main.evaluate(() => document.documentElement.dir), 'ltr');
  assert.equal(await main.evaluate(() => window.twk.i18n.setLanguage('auto')), 'en');
  assert.equal(await main.evaluate(() => localStorage.getItem('twk-language')), 'auto');
  await context.close();
});

test('an Arabic page renders right to left, with left-to-right runs kept in order', async () => {
  const context = await newProfile({ locale: 'ar' });
  const page = await openPage(context);
  const layout = await page.evaluate(() => {
    const mixed = document.getElementById('mixed');
    mixed.textContent = 'اضغط Ctrl+K للبدء';
    const title = document.getElementById('title').getBoundingClientRect();
    const bar = document.querySelector('.bar').getBoundingClientRect();
    return {
      direction: getComputedStyle(document.body).direction,
      titleRight: bar.right - title.right,
      titleLeft: title.left - bar.left,
      mixedDirection: getComputedStyle(mixed).direction,
    };
  });
  assert.equal(layout.direction, 'rtl');
  assert.equal(layout.mixedDirection, 'rtl');
  assert.ok(layout.titleRight < layout.titleLeft, `the bar's title sits at the right: ${JSON.stringify(layout)}`);
  await context.close();
});

// The German table as the build names it (/test/assets/de-HASH.js) and as
// the unbundled sources do (/assets/locales/de.js).
const GERMAN_TABLE = /\/assets\/(locales\/)?de(-[A-Z0-9]{8})?\.js$/;

test('a language table that cannot load leaves the page in English, with a log line', async () => {
  for (const failure of ['not found', 'aborted', 'not a module']) {
    const context = await newProfile({ locale: 'de-DE' });
    let asked = 0;
    await context.route(GERMAN_TABLE, (route) => {
      asked += 1;
      if (failure === 'aborted') return route.abort('failed');
      if (failure === 'not a module') return route.fulfill({ status: 200, contentType: 'text/javascript', body: 'export default {' });
      return route.fulfill({ status: 404, body: '' });
    });
    const page = await openPage(context);
    assert.ok(asked > 0, `${failure}: the German table was asked for`);
    assert.equal(await page.locator('#plain').textContent(), 'Save', failure);
    assert.equal(await page.locator('#title').textContent(), 'Appearance', failure);
    assert.equal(await page.evaluate(() => window.twk.i18n.t('common.close')), 'Close', failure);
    assert.deepEqual(page.errors, [], failure);
    assert.ok(page.logged.some((l) => l.startsWith('error: [i18n] could not load the de texts')),
      `${failure}: ${page.logged.join(' | ')}`);
    await context.close();
  }
});

test('fonts and icons come from the program', async () => {
  const context = await newProfile();
  const page = await openPage(context);
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    await document.fonts.load('13px Geist');
    await document.fonts.load('13px GeistMono');
    return {
      sans: document.fonts.check('13px Geist'),
      mono: document.fonts.check('13px GeistMono'),
      family: getComputedStyle(document.body).fontFamily,
    };
  });
  assert.deepEqual(fonts, { sans: true, mono: true, family: fonts.family });
  assert.match(fonts.family, /^Geist,/);
  for (const name of ['geist-sans-latin', 'geist-sans-latin-ext', 'geist-mono-latin', 'geist-mono-latin-ext']) {
    const r = await fetch(`${app.origin}/fonts/${name}.woff2`);
    assert.equal(r.headers.get('content-type'), 'font/woff2', name);
    assert.equal(Buffer.from(await r.arrayBuffer()).subarray(0, 4).toString('latin1'), 'wOF2', name);
  }
  await context.close();
});

// Each language's table on a framework page: every text of the page is
// translated (no raw key, no English left where the language has its own
// word), and Arabic reads right to left. The Japanese and Arabic pages are
// kept as screenshots in tests/e2e/.artifacts for a look by eye.
test('every interface language renders the page in its own texts', async () => {
  const english = (await import('../../ui/assets/locales/en.js')).default;
  const texts = (page) => page.evaluate(() => ({
    title: document.querySelector('#title').textContent,
    save: document.querySelector('#plain').textContent,
    html: document.querySelector('#html').textContent,
    placeholder: document.querySelector('#field').placeholder,
    alt: document.querySelector('#picture').alt,
    dir: document.documentElement.dir,
    lang: document.documentElement.lang,
  }));
  const cases = [['en', 'ltr'], ['it', 'ltr'], ['es', 'ltr'], ['de', 'ltr'], ['fr', 'ltr'], ['ja', 'ltr'],
    ['zh', 'ltr'], ['ar', 'rtl']];
  const keys = ['settings.appearance', 'common.save', 'settings.search.placeholder', 'ocr.title'];
  for (const [code, dir] of cases) {
    const context = await newProfile({ locale: code });
    const page = await openPage(context, { storage: { 'twk-language': code } });
    const shown = await texts(page);
    assert.equal(shown.lang, code);
    assert.equal(shown.dir, dir, code);
    for (const value of [shown.title, shown.save, shown.html, shown.placeholder, shown.alt]) {
      assert.ok(value.trim().length > 0, `${code}: an empty text`);
      assert.ok(!keys.includes(value), `${code}: the raw key ${value} is shown`);
    }
    const table = (await import(`../../ui/assets/locales/${code}.js`)).default;
    assert.equal(shown.save, table.common.save, code);
    if (code !== 'en') assert.notEqual(shown.title, english.settings.appearance, `${code}: the title is still English`);
    if (code === 'ja' || code === 'ar') {
      await page.screenshot({ path: new URL(`./.artifacts/framework-${code}.png`, import.meta.url).pathname });
    }
    assert.deepEqual(page.errors, [], code);
    await context.close();
  }
});

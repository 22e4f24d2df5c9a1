// The main window's settings against the running program: the layout
// (General, the side navigation, the views, search and accordion), the
// behaviour switches with their commands at start and on change, the
// permissions section with the close choice, the appearance rows, and the
// typed-trigger section with its list editor. One program and one page for
// the file; each test reloads the page with the storage it needs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startMainPage, settingsReady, sleep, json, MODES } from './main-page.mjs';
import { until, painted, translated } from './harness.mjs';

let s;
let main;

before(async () => {
  s = await startMainPage();
  main = s.main;
});

after(async () => {
  assert.deepEqual(main?.errors ?? [], []);
  assert.equal(await s?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

const visibleIds = () => main.evaluate(() => [...document.querySelectorAll('#settings-main > .settings-section')]
  .filter((el) => el.getClientRects().length > 0).map((el) => el.id));
const navItems = () => main.evaluate(() => [...document.querySelectorAll('.settings-nav-item')]
  .filter((el) => !el.hidden).map((el) => el.textContent.trim()));
const isOn = (id) => main.evaluate((i) => document.getElementById(i).classList.contains('active'), id);
const click = (selector) => main.click(selector);
const nav = (view) => main.click(`.settings-nav-item[data-view="${view}"]`);
const typeSearch = async (text) => {
  await main.fill('#settings-search', text);
};
const shownRows = (sectionId) => main.evaluate((id) => [...document.querySelectorAll(`#${id} .settings-row`)]
  .filter((el) => el.getClientRects().length > 0).map((el) => el.querySelector('.row-title')?.textContent.trim()), sectionId);

// ---- layout ----

test('layout: General gathers its rows, the side navigation lists the sections in order, views switch', async () => {
  await s.reload({ 'app-settings': null, 'settings-view': null, 'settings-open-section': null });
  assert.deepEqual(await navItems(),
    ['General', 'Typing trigger', 'Actions', 'Shortcuts', 'Behavior', 'AI Provider', 'Permissions', 'Help & About'],
    'every filled section is listed, in document order');
  assert.deepEqual(await visibleIds(), ['settings-essentials']);
  // General: output window, "Appearance", language, theme, text size, "System", start on boot.
  const general = await main.evaluate(() => [...document.querySelector('#settings-essentials .settings-body').children]
    .map((el) => (el.classList.contains('settings-group-label') ? `[${el.textContent}]`
      : [...el.querySelectorAll('.row-title, .shortcut-name')].map((r) => r.textContent.trim()).join(' / '))));
  assert.deepEqual(general, ['Quick Actions / Show results in a window', '[Appearance]',
    'Language / Theme / Text size', '[System]', 'Start on boot']);
  assert.ok(await main.evaluate(() => document.getElementById('appearance-section').hidden),
    'the appearance section lost all its rows and is hidden');
  assert.equal(await main.evaluate(() => document.getElementById('workflows-settings-section').hidden), true);
  assert.equal(await main.evaluate(() => document.getElementById('settings-panel').classList.contains('is-sidebar')),
    true);

  await nav('behavior-section');
  assert.deepEqual(await visibleIds(), ['behavior-section']);
  assert.equal((await s.storage())['settings-view'], 'behavior-section');
  assert.equal(await main.evaluate(() => document.querySelector('.settings-nav-item.is-on').dataset.view),
    'behavior-section');
  // The view survives a reload.
  await s.reload();
  assert.deepEqual(await visibleIds(), ['behavior-section']);

  // A stored view that is gone, the link section, or a section not shown
  // (all its rows went to General; nothing to show) opens General.
  for (const stored of ['no-such-section', 'provider-link-section', 'splash', 'appearance-section',
    'workflows-settings-section']) {
    await s.reload({ 'settings-view': stored });
    assert.deepEqual(await visibleIds(), ['settings-essentials'], stored);
  }

  // The account tile shows the account section; the title-bar chip shows General.
  await click('#settings-account-tile');
  assert.deepEqual(await visibleIds(), ['account-section']);
  assert.ok(await main.evaluate(() => document.getElementById('settings-account-tile').classList.contains('is-on')));
  await click('#account-chip');
  assert.deepEqual(await visibleIds(), ['settings-essentials']);

  // The "AI Provider" item opens the provider window through the link section.
  const before = s.calls('show_ai_window').length;
  await nav('provider-link-section');
  await until(() => s.calls('show_ai_window').length === before + 1);
  await s.control.until(async () => (await s.control.window('ai-provider')).exists);
  await s.invoke('test_close_window', { label: 'ai-provider' });

  // Keyboard: the link header answers Enter, the switches Space.
  await typeSearch('provider');
  await main.focus('#provider-link-section .settings-link');
  await main.keyboard.press('Enter');
  await until(() => s.calls('show_ai_window').length === before + 2);
  await s.invoke('test_close_window', { label: 'ai-provider' }).catch(() => {});
});

test('search: only matching rows in the sections that hold them; Escape restores the stored view', async () => {
  await s.reload({ 'settings-view': 'ai-triggers-section' });
  await typeSearch('sound');
  assert.deepEqual(await visibleIds(), ['behavior-section']);
  assert.deepEqual(await shownRows('behavior-section'), ['Sound effects']);
  assert.ok(await main.evaluate(() => document.getElementById('settings-panel').classList.contains('is-searching')));

  // A word of a General row: shown in General only, without the other rows.
  await typeSearch('  THEME ');
  assert.deepEqual(await visibleIds(), ['settings-essentials']);
  assert.deepEqual(await shownRows('settings-essentials'), ['Theme']);

  // A section's title shows all of its rows.
  await typeSearch('behavior');
  assert.deepEqual(await visibleIds(), ['behavior-section']);
  assert.equal((await shownRows('behavior-section')).length, 6);

  // The accordion: a click on an expanded header collapses it, a second expands it again.
  await click('#behavior-heading');
  assert.ok(await main.evaluate(() => document.getElementById('behavior-section').classList.contains('collapsed')));
  assert.equal((await s.storage())['settings-open-section'], undefined);
  // Rows that arrive meanwhile (a reply, a list redrawn) run the search
  // again: what the person folded stays folded.
  await main.evaluate(() => document.getElementById('behavior-section').append(document.createElement('span')));
  await main.evaluate(() => new Promise((r) => { setTimeout(r, 0); }));
  assert.ok(await main.evaluate(() => document.getElementById('behavior-section').classList.contains('collapsed')),
    'still folded after the search ran again');
  await click('#behavior-heading');
  assert.equal((await s.storage())['settings-open-section'], 'behavior-section');

  // Nothing matches: the empty note.
  await typeSearch('zzqx');
  assert.deepEqual(await visibleIds(), []);
  assert.match(await main.textContent('.settings-search-empty'), /zzqx/);

  await main.focus('#settings-search');
  await main.keyboard.press('Escape');
  assert.equal(await main.inputValue('#settings-search'), '');
  assert.deepEqual(await visibleIds(), ['ai-triggers-section']);
  assert.ok(!(await main.evaluate(() => document.querySelector('.is-search-hidden'))));

  // A section that appears after the search began is filtered too: the
  // account section, whose reply comes late.
  await s.peer.script({ method: 'GET', path: '/api/credits',
    replies: [{ ...json({ credits: 1200, credits_total: 2000, email: 'ana@example.test' }), delay_ms: 1500 }] });
  await main.evaluate(() => localStorage.setItem('settings-view', 'behavior-section'));
  await main.reload();
  await main.waitForSelector('#settings-search');
  assert.ok(await main.evaluate(() => document.getElementById('account-section').hidden), 'the reply is still out');
  await typeSearch('sound');
  await main.waitForFunction(() => !document.getElementById('account-section').hidden, null, { timeout: 10000 });
  assert.deepEqual(await visibleIds(), ['behavior-section']);
  assert.deepEqual(await shownRows('behavior-section'), ['Sound effects']);
  await typeSearch('');
  await settingsReady(main);
});

test('search: a key that leaves the same rows shown touches no row, and a changed row text is searched anew', async () => {
  await s.reload({ 'settings-view': 'ai-triggers-section' });
  await typeSearch('soun');
  // Every change the search makes (a class, `hidden`, a header's folding)
  // to a node that stands under the panel now, from here on. The page's own
  // lists may still be drawn anew meanwhile (a reply of its start-up): their
  // new rows, and the busy mark of the list they fill, are not the search's.
  await main.evaluate(() => {
    window.searchChanges = [];
    const panel = document.getElementById('settings-panel');
    const standing = new Set(panel.querySelectorAll('*'));
    new MutationObserver((records) => {
      for (const r of records) {
        if (!standing.has(r.target) || !['class', 'hidden', 'aria-expanded'].includes(r.attributeName)) continue;
        window.searchChanges.push(`${r.target.id || r.target.className}:${r.attributeName}`);
      }
    }).observe(panel, { attributes: true, subtree: true });
  });
  await typeSearch('sound');
  await main.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await main.evaluate(() => window.searchChanges), [], 'the same rows stay shown without a change');
  assert.deepEqual(await shownRows('behavior-section'), ['Sound effects']);

  // A row whose text changes after a search is found by its new text.
  await main.evaluate(() => {
    const title = [...document.querySelectorAll('#behavior-section .settings-row .row-title')]
      .find((el) => el.textContent.trim() === 'Sound effects');
    title.textContent = 'Sound effects zzqxfresh';
  });
  await typeSearch('zzqxfresh');
  assert.deepEqual(await visibleIds(), ['behavior-section']);
  assert.deepEqual(await shownRows('behavior-section'), ['Sound effects zzqxfresh']);
  await typeSearch('');
  await s.reload({ 'settings-view': 'ai-triggers-section' });
});

// ---- behaviour switches ----

test('empty storage: start on boot, notifications and sounds on, the rest off, all sent at start', async () => {
  await s.reload({ 'app-settings': null, 'actions-output-mode': null });
  const expected = {
    'toggle-autostart': true, 'toggle-notifications': true, 'toggle-sounds': true, 'toggle-review-insert': false,
    'toggle-hide-on-blur': false, 'toggle-notify-on-tray': false, 'toggle-ontop': false,
    'toggle-trigger-instant-run': false, 'toggle-output-window': true,
  };
  for (const [id, on] of Object.entries(expected)) {
    assert.equal(await isOn(id), on, id);
    assert.equal(await main.getAttribute(`#${id}`, 'role'), 'switch', id);
    assert.equal(await main.getAttribute(`#${id}`, 'aria-checked'), String(on), id);
  }
  await until(() => s.calls('set_autostart').length > 0);
  assert.deepEqual(s.lastCall('set_main_window_behavior').args,
    { hideOnBlur: false, alwaysOnTop: false, notifyOnTray: false });
  for (const [cmd, enabled] of [['set_review_before_insert', false], ['set_sounds', true],
    ['set_notifications', true], ['set_autostart', true]]) {
    assert.deepEqual(s.lastCall(cmd)?.args, { enabled }, cmd);
  }
  // The order of the start: window behaviour, run mode, live translation, then the four.
  const order = s.calls().map((c) => c.cmd).filter((c) => ['set_main_window_behavior', 'set_trigger_confirm_settings',
    'set_live_translate', 'set_review_before_insert', 'set_sounds', 'set_notifications', 'set_autostart'].includes(c));
  assert.deepEqual(order.slice(0, 7), ['set_main_window_behavior', 'set_trigger_confirm_settings', 'set_live_translate',
    'set_review_before_insert', 'set_sounds', 'set_notifications', 'set_autostart']);
  assert.deepEqual(s.lastCall('set_live_translate').args, { enabled: false, language: 'English' });
  assert.deepEqual(s.lastCall('set_double_space_mode').args, { mode: null });
  assert.deepEqual(s.lastCall('set_ui_locale').args, { locale: 'en' });
});

test('every switch reaches its command, keeps its state and is sent again after a restart', async () => {
  await s.reload({ 'app-settings': '{not json', 'settings-view': 'behavior-section' });
  const rows = [
    { id: 'toggle-autostart', field: 'autostart', cmd: 'set_autostart', after: false },
    { id: 'toggle-notifications', field: 'notifications', cmd: 'set_notifications', after: false },
    { id: 'toggle-sounds', field: 'sounds', cmd: 'set_sounds', after: false },
    { id: 'toggle-review-insert', field: 'reviewInsert', cmd: 'set_review_before_insert', after: true },
    { id: 'toggle-hide-on-blur', field: 'hideOnBlur', cmd: 'set_main_window_behavior', after: true },
    { id: 'toggle-notify-on-tray', field: 'notifyOnTray', cmd: 'set_main_window_behavior', after: true },
    { id: 'toggle-ontop', field: 'ontop', cmd: 'set_main_window_behavior', after: true },
  ];
  for (const row of rows) {
    const before = s.calls(row.cmd).length;
    await main.evaluate((id) => document.getElementById(id).click(), row.id);
    assert.equal(await isOn(row.id), row.after, row.id);
    assert.equal((await s.appSettings())[row.field], row.after, row.id);
    await until(() => s.calls(row.cmd).length === before + 1);
    if (row.cmd !== 'set_main_window_behavior') assert.deepEqual(s.lastCall(row.cmd).args, { enabled: row.after });
  }
  // "Always on top" sends all three window fields, and the window follows.
  assert.deepEqual(s.lastCall('set_main_window_behavior').args,
    { hideOnBlur: true, alwaysOnTop: true, notifyOnTray: true });
  await s.control.until(async () => (await s.control.window('main')).alwaysOnTop === true);

  // The keyboard works the switch too.
  const windowCalls = s.calls('set_main_window_behavior').length;
  await main.focus('#toggle-ontop');
  await main.keyboard.press('Space');
  assert.equal(await isOn('toggle-ontop'), false);
  await s.control.until(async () => (await s.control.window('main')).alwaysOnTop === false);
  await main.keyboard.press('Enter');
  assert.equal(await isOn('toggle-ontop'), true);
  await s.control.until(async () => (await s.control.window('main')).alwaysOnTop === true);
  await until(() => s.calls('set_main_window_behavior').length === windowCalls + 2);

  // Output window: stored as the output mode, no setting sent. (The page's
  // frames reach the test late and other commands come on their own, so
  // only setting commands count.)
  const sentBefore = s.calls().length;
  await main.evaluate(() => document.getElementById('toggle-output-window').click());
  assert.equal((await s.storage())['actions-output-mode'], 'paste');
  assert.equal((await s.appSettings()).outputWindow, false);
  // No setting is to be sent: a short look that none is.
  await sleep(300);
  assert.deepEqual(s.calls().slice(sentBefore).filter((c) => c.cmd.startsWith('set_')), []);

  await s.reload();
  for (const row of rows) assert.equal(await isOn(row.id), row.after, `${row.id} after the restart`);
  assert.equal(await isOn('toggle-output-window'), false);
  await until(() => s.calls('set_autostart').length > 0);
  assert.deepEqual(s.lastCall('set_autostart').args, { enabled: false });
  assert.deepEqual(s.lastCall('set_main_window_behavior').args,
    { hideOnBlur: true, alwaysOnTop: true, notifyOnTray: true });
  for (const cmd of ['set_sounds', 'set_notifications']) assert.deepEqual(s.lastCall(cmd).args, { enabled: false });
  assert.deepEqual(s.lastCall('set_review_before_insert').args, { enabled: true });

  // Put the window back for the other tests.
  await s.reload({ 'app-settings': null, 'actions-output-mode': null });
  await s.control.until(async () => (await s.control.window('main')).alwaysOnTop === false);
});

test('permissions: the platform this runs on, no other desktop\'s settings, and the close choice', async () => {
  await s.reload({ 'settings-view': 'platform-settings-section', 'close-behavior': null });
  await main.waitForSelector('#platform-settings-body .settings-note');
  assert.equal((await s.invoke('get_platform_setup')).platform, 'linux');
  assert.equal(await main.textContent('#platform-settings-body > .settings-note'), 'Platform: linux');
  assert.equal(await main.$('#platform-settings-body .platform-status'), null);
  assert.doesNotMatch(await main.textContent('#platform-settings-body'), /Windows/);
  assert.deepEqual(await shownRows('platform-settings-section'), ['Keep running in the tray', 'Quit Tarnwick']);
  assert.equal(await main.isChecked('input[name="close-behavior"][value="tray"]'), true);

  await main.check('input[name="close-behavior"][value="quit"]');
  let st = await s.storage();
  assert.equal(st['close-behavior'], 'quit');
  assert.equal(st['tray-hint-dismissed-forever'], 'true');
  await main.check('input[name="close-behavior"][value="tray"]');
  st = await s.storage();
  assert.equal(st['close-behavior'], 'tray');
  assert.equal(st['tray-hint-dismissed-forever'], undefined);

  // Any other stored value reads as "tray".
  await s.reload({ 'close-behavior': 'sideways' });
  await main.waitForSelector('#platform-settings-body input[name="close-behavior"]');
  assert.equal(await main.isChecked('input[name="close-behavior"][value="tray"]'), true);
});

// ---- appearance ----

test('appearance: theme and text size apply at once; Arabic turns the window right to left and reaches a new pop-up', async () => {
  await s.reload({ 'twk-font-scale': null, 'twk-theme': 'dark', 'twk-language': null,
    'settings-view': 'settings-essentials' });
  assert.equal(await main.evaluate(() => document.documentElement.getAttribute('data-font-scale')), 'small');
  assert.equal(await main.evaluate(() => getComputedStyle(document.documentElement).zoom), '0.9');
  assert.equal(await main.getAttribute('[data-size-pick="small"]', 'aria-checked'), 'true');
  assert.equal(await main.getAttribute('[data-theme-pick="dark"]', 'aria-checked'), 'true');

  await click('[data-theme-pick="light"]');
  assert.equal(await main.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal((await s.storage())['twk-theme'], 'light');
  assert.ok(await main.evaluate(() => document.querySelector('[data-theme-pick="light"]').classList.contains('is-on')));
  // Arrow keys move through the sizes as in any radio group.
  await main.focus('[data-size-pick="small"]');
  await main.keyboard.press('ArrowRight');
  await main.keyboard.press('ArrowRight');
  assert.equal((await s.storage())['twk-font-scale'], 'large');
  assert.equal(await main.evaluate(() => getComputedStyle(document.documentElement).zoom), '1.15');
  await click('[data-size-pick="default"]');
  assert.equal(await main.evaluate(() => document.documentElement.hasAttribute('data-font-scale')), false);

  // The language, as the drop-down sets it.
  const setLanguage = (code) => main.evaluate((c) => {
    const select = document.getElementById('language-select');
    select.value = c;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, code);
  await setLanguage('ar');
  await main.waitForFunction(() => document.documentElement.dir === 'rtl');
  await until(() => s.lastCall('set_ui_locale')?.args.locale === 'ar');
  await main.waitForFunction(() => document.getElementById('settings-essentials-heading').textContent !== 'General');
  assert.notEqual(await main.textContent('#trigger-instant-run-desc'), '', 'the run-mode text is redrawn');
  assert.doesNotMatch(await main.textContent('#trigger-instant-run-desc'), /pause typing/);
  // A window opened afterwards reads the language from storage.
  await s.invoke('show_prompt_context');
  const popup = await s.openPage('prompt-context');
  await translated(popup, 'ar');
  assert.equal(await popup.evaluate(() => document.documentElement.dir), 'rtl');
  assert.notEqual(await popup.textContent('h1'), 'Prompt context');
  await popup.close();
  await s.invoke('test_close_window', { label: 'prompt-context' }).catch(() => {});

  // "System language" with no supported browser language gives English.
  await setLanguage('auto');
  await main.waitForFunction(() => document.documentElement.dir === 'ltr');
  await until(() => s.lastCall('set_ui_locale')?.args.locale === 'en');
  assert.equal((await s.storage())['twk-language'], 'auto');
  await s.reload({ 'twk-theme': 'dark', 'twk-font-scale': null });
});

// ---- typed triggers ----

const listPatterns = () => main.evaluate(() => [...document.querySelectorAll('#triggers-list .trigger-row')]
  .map((row) => row.querySelector('.trigger-pattern, .trigger-pattern-input')?.textContent
    || row.querySelector('.trigger-pattern-input')?.value));
const backendList = () => s.invoke('get_triggers');

async function addCommand({ pattern, scope = 'FollowingText', action = 'fix', prompt = '' }) {
  await click('#trigger-add-btn');
  await main.waitForSelector('#trigger-form:not([hidden])');
  // Set as a script would, past the field's length limit.
  await main.evaluate((p) => { document.getElementById('trigger-form-pattern').value = p; }, pattern);
  await main.evaluate(([sc, ac]) => {
    for (const [id, value] of [['trigger-form-scope', sc], ['trigger-form-action', ac]]) {
      const el = document.getElementById(id);
      el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }, [scope, action]);
  if (prompt) await main.fill('#trigger-form-prompt', prompt);
  await click('#trigger-form-save');
}

test('typed commands: the list, adding with normalised patterns, the form errors, rename, delete, reset', async () => {
  await s.invoke('reset_triggers_to_defaults');
  await s.reload({ 'settings-view': 'ai-triggers-section', 'cached-modes': JSON.stringify(MODES) });
  const defaults = (await backendList()).map((t) => t.pattern.trim());
  assert.deepEqual(await listPatterns(), defaults);
  assert.equal(await main.textContent('#triggers-list .trigger-row:first-child .trigger-desc'),
    'Runs when you pause typing');

  // Blanks folded, one trailing space for "on the text typed after it".
  await addCommand({ pattern: '   /my    cmd  ' });
  await until(async () => (await backendList()).some((t) => t.pattern === '/my cmd '));
  const added = (await backendList()).find((t) => t.pattern === '/my cmd ');
  assert.match(added.id, /^user-[0-9a-z]+$/);
  assert.deepEqual({ action: added.action, scope: added.scope, enabled: added.enabled, description: added.description },
    { action: { AiMode: 'fix' }, scope: 'FollowingText', enabled: true, description: 'Fix grammar' });
  assert.equal(await main.evaluate(() => document.getElementById('trigger-form').hidden), true);

  // An own instruction, on the line before; its description is cut at 60.
  const instruction = 'Rewrite this as a limerick about the sea, with a strong rhythm and a twist at the end';
  await addCommand({ pattern: '/lim', scope: 'Sentence', action: '__own', prompt: instruction });
  await until(async () => (await backendList()).some((t) => t.pattern === '/lim'));
  const own = (await backendList()).find((t) => t.pattern === '/lim');
  assert.deepEqual(own.action, { AiCustomPrompt: instruction });
  assert.equal(own.description, `${instruction.slice(0, 60)}…`);

  // The form refuses what the list cannot hold, and keeps itself open.
  const cases = [
    { pattern: '/', message: 'A command needs 2 to 49 characters.' },
    { pattern: `/${'x'.repeat(49)}`, message: 'A command needs 2 to 49 characters.' },
    { pattern: '/a\u0007b', message: 'A command needs 2 to 49 characters.' },
    { pattern: '  /MY CMD ', message: 'That command already exists.' },
    { pattern: '/new', action: '__own', prompt: '   ', message: 'Add an instruction for the AI.' },
  ];
  for (const c of cases) {
    await main.evaluate(() => { document.getElementById('trigger-form').hidden = true; });
    await main.evaluate(() => { document.getElementById('trigger-add-btn').hidden = false; });
    const count = (await backendList()).length;
    await addCommand(c);
    assert.equal(await main.textContent('#trigger-form-msg'), c.message, JSON.stringify(c.pattern));
    assert.equal(await main.evaluate(() => document.getElementById('trigger-form').hidden), false);
    assert.equal((await backendList()).length, count);
  }
  await click('#trigger-form-cancel');

  // Rename by the pattern button: Escape cancels, Enter commits.
  const row = (pattern) => `#triggers-list .trigger-row:has(.trigger-pattern:text-is("${pattern}"))`;
  await click(`${row('/my cmd')} .trigger-pattern`);
  await main.fill('.trigger-pattern-input', '/other');
  await main.keyboard.press('Escape');
  assert.ok((await listPatterns()).includes('/my cmd'));
  await click(`${row('/my cmd')} .trigger-pattern`);
  await main.fill('.trigger-pattern-input', '  /renamed  ');
  await main.keyboard.press('Enter');
  await until(async () => (await backendList()).some((t) => t.pattern === '/renamed '));
  // A rename onto an existing command is refused with a toast.
  await s.clearToasts();
  await click(`${row('/renamed')} .trigger-pattern`);
  await main.fill('.trigger-pattern-input', '/lim');
  await main.keyboard.press('Enter');
  assert.deepEqual((await s.toasts()).map((t) => t.title), ['That command already exists.']);

  // Switch a command off, then delete it.
  await click(`${row('/renamed')} .trigger-toggle`);
  await until(async () => (await backendList()).find((t) => t.pattern === '/renamed ')?.enabled === false);
  assert.ok(await main.locator(row('/renamed')).evaluate((el) => el.classList.contains('disabled')));
  await click(`${row('/renamed')} .trigger-delete`);
  await until(async () => !(await backendList()).some((t) => t.pattern === '/renamed '));
  assert.equal(await main.$(`${row('/calc')} .trigger-delete`), null, 'built-in commands cannot be deleted');

  await click('#triggers-reset-btn');
  await until(async () => (await listPatterns()).join() === defaults.join());
  assert.deepEqual((await backendList()).map((t) => t.pattern.trim()), defaults);
});

test('typed commands: a click on a row\'s switch while its pattern is edited flips the switch and keeps the edit', async () => {
  await s.invoke('reset_triggers_to_defaults');
  await s.reload({ 'settings-view': 'ai-triggers-section', 'cached-modes': JSON.stringify(MODES) });
  const row = (pattern) => `#triggers-list .trigger-row:has(.trigger-pattern:text-is("${pattern}"))`;
  await addCommand({ pattern: '/flip' });
  await until(async () => (await backendList()).some((t) => t.pattern === '/flip '));
  await click(`${row('/flip')} .trigger-pattern`);
  await main.fill('.trigger-pattern-input', '/flipped');
  await click('#triggers-list .trigger-row:has(.trigger-pattern-input) .trigger-toggle');
  await until(async () => (await backendList()).find((t) => t.pattern === '/flipped ')?.enabled === false);
  assert.ok(await main.locator(row('/flipped')).evaluate((el) => el.classList.contains('disabled')));
  assert.equal(await main.locator(`${row('/flipped')} .trigger-toggle`).getAttribute('aria-checked'), 'false');
  // A second click, with no edit under way, turns it back on.
  await click(`${row('/flipped')} .trigger-toggle`);
  await until(async () => (await backendList()).find((t) => t.pattern === '/flipped ')?.enabled === true);
  await s.invoke('reset_triggers_to_defaults');
  assert.deepEqual(main.errors, []);
});

test('typed commands: a refused save shows the back end\'s reason and keeps the page list', async () => {
  const base = await backendList();
  const filler = Array.from({ length: 100 - base.length }, (_, i) => ({
    id: `user-f${i}`, pattern: `/f${i} `, action: { AiMode: 'fix' }, scope: 'FollowingText', enabled: true,
    description: 'filler', instant_delimiters: null, confirm_suffixes: null,
  }));
  await s.invoke('update_triggers', { triggers: [...base, ...filler] });
  await s.reload({ 'settings-view': 'ai-triggers-section', 'cached-modes': JSON.stringify(MODES) });
  await s.clearToasts();
  await addCommand({ pattern: '/one-more' });
  await until(async () => (await s.toasts()).length > 0);
  assert.deepEqual(await s.toasts(), [{ type: 'error', title: "Couldn't save the trigger",
    message: 'Too many triggers (max 100).' }]);
  assert.ok((await listPatterns()).includes('/one-more'), 'the page keeps its changed list');
  assert.equal((await backendList()).length, 100);
  await s.invoke('reset_triggers_to_defaults');
});

test('trigger word, master switch, run mode, live translation and the double-space action', async () => {
  await s.invoke('reset_triggers_to_defaults');
  await s.invoke('set_triggers_enabled', { enabled: true });
  // Nothing stored and a back end that runs on pause: the page adopts it.
  await s.invoke('set_trigger_confirm_settings', { requireDoubleSpace: false });
  await s.reload({ 'app-settings': null, 'settings-view': 'ai-triggers-section', 'cached-modes': JSON.stringify(MODES) });
  await main.waitForFunction(() => document.getElementById('toggle-trigger-instant-run').classList.contains('active'));
  assert.equal((await s.appSettings()).triggerInstantRun, true);
  assert.match(await main.textContent('#trigger-instant-run-desc'), /^On: after tarnwick/);
  assert.equal(await main.inputValue('#trigger-word-input'), 'tarnwick');

  // The word: trimmed, lower-cased, without blanks, 600 ms after the last key.
  await main.fill('#trigger-word-input', ' Hey  Tw ');
  await until(async () => (await s.invoke('get_trigger_word')) === 'heytw');
  await main.waitForFunction(() => document.getElementById('trigger-word-settings-desc').textContent.includes('heytw'));
  await main.waitForFunction(() => document.querySelector('#triggers-list .trigger-pattern').textContent === 'heytw');
  // Switching a command off afterwards saves the reloaded list: the new word stays.
  await click('#triggers-list .trigger-row:nth-child(2) .trigger-toggle');
  await until(async () => (await s.invoke('get_triggers'))[1].enabled === false);
  assert.equal(await s.invoke('get_trigger_word'), 'heytw');
  // Markup in the word stays text; 31 characters are cut by the field.
  await main.fill('#trigger-word-input', '<img src=x onerror=alert(1)>');
  await until(async () => (await s.invoke('get_trigger_word')) === '<imgsrc=xonerror=alert(1)>');
  await main.waitForFunction(() => document.getElementById('trigger-instant-run-desc').textContent.includes('<imgsrc'));
  assert.equal(await main.evaluate(() => document.querySelectorAll('#ai-triggers-section img').length), 0);
  await main.fill('#trigger-word-input', 'a'.repeat(31));
  assert.equal((await main.inputValue('#trigger-word-input')).length, 30);
  await until(async () => (await s.invoke('get_trigger_word')) === 'a'.repeat(30));
  // What the back end refuses shows its reason.
  await s.clearToasts();
  await main.evaluate(() => {
    const input = document.getElementById('trigger-word-input');
    input.value = 'b'.repeat(40);
    input.dispatchEvent(new Event('input'));
  });
  await until(async () => (await s.toasts()).length > 0);
  assert.deepEqual(await s.toasts(), [{ type: 'error', title: "That trigger word won't work",
    message: 'Trigger word must be 30 characters or less' }]);
  assert.equal(await s.invoke('get_trigger_word'), 'a'.repeat(30));
  await main.fill('#trigger-word-input', 'tarnwick');
  await until(async () => (await s.invoke('get_trigger_word')) === 'tarnwick');

  // The master switch greys the run-mode row; so does the tray's switch.
  await click('#toggle-triggers');
  await until(async () => (await s.invoke('get_triggers_enabled')) === false);
  assert.equal(await main.getAttribute('#toggle-trigger-instant-run', 'aria-disabled'), 'true');
  assert.ok(await main.evaluate(() => document.getElementById('trigger-instant-run-row')
    .classList.contains('settings-row-disabled')));
  await s.invoke('test_emit', { event: 'triggers-enabled-changed', payload: { enabled: true }, label: 'main' });
  await main.waitForFunction(() => document.getElementById('toggle-trigger-instant-run')
    .getAttribute('aria-disabled') === 'false');
  await s.invoke('test_emit', { event: 'triggers-enabled-changed', payload: { enabled: false }, label: 'main' });
  await main.waitForFunction(() => document.getElementById('trigger-instant-run-row')
    .classList.contains('settings-row-disabled'));
  await click('#toggle-triggers');
  await until(async () => (await s.invoke('get_triggers_enabled')) === true);

  // Run mode off: stored, the older field dropped, the back end told.
  await s.main.evaluate(() => {
    const v = JSON.parse(localStorage.getItem('app-settings'));
    v.requireDoubleSpace = false;
    localStorage.setItem('app-settings', JSON.stringify(v));
  });
  await click('#toggle-trigger-instant-run');
  assert.deepEqual(s.lastCall('set_trigger_confirm_settings').args, { requireDoubleSpace: true });
  const settings = await s.appSettings();
  assert.equal(settings.triggerInstantRun, false);
  assert.equal('requireDoubleSpace' in settings, false);
  await until(async () => (await s.invoke('get_trigger_confirm_settings')).requireDoubleSpace === true);

  // Live translation: on with the chosen language, a toast, the back end told.
  await main.evaluate(() => {
    const select = document.getElementById('live-translate-lang');
    select.value = 'German';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await s.clearToasts();
  await click('#toggle-live-translate');
  await until(async () => (await s.invoke('get_live_translate')).enabled === true);
  assert.deepEqual(await s.invoke('get_live_translate'), { enabled: true, language: 'German' });
  assert.deepEqual((await s.appSettings()).liveTranslate, { enabled: true, language: 'German' });
  assert.equal((await s.toasts())[0].title, 'Live translate ON: German');
  await click('#toggle-live-translate');
  await until(async () => (await s.invoke('get_live_translate')).enabled === false);

  // Double space: the modes of the service, stored and sent.
  assert.deepEqual(await main.evaluate(() => [...document.getElementById('double-space-mode').options]
    .map((o) => o.value)), ['', ...MODES.map((m) => m.value)]);
  await main.evaluate(() => {
    const select = document.getElementById('double-space-mode');
    select.value = 'polite';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await until(async () => (await s.invoke('get_double_space_mode')) === 'polite');
  await s.reload();
  assert.equal(await main.inputValue('#double-space-mode'), 'polite');
  await until(() => s.lastCall('set_double_space_mode')?.args.mode === 'polite');
  assert.equal(await isOn('toggle-trigger-instant-run'), false, 'the stored run mode wins at start');
  await until(() => s.lastCall('set_trigger_confirm_settings')?.args.requireDoubleSpace === true);
});

test('a command added in the list fires when typed in an editor', async () => {
  await s.peer.script({ method: 'POST', path: '/api/process', always: true,
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
      body: '{"result":"Good morning, dear friend.","creditsRemaining":40}' }] });
  await s.invoke('reset_triggers_to_defaults');
  await s.reload({ 'settings-view': 'ai-triggers-section', 'cached-modes': JSON.stringify(MODES) });
  await addCommand({ pattern: '/nice', action: '__own', prompt: 'Make it warm and friendly' });
  await until(async () => (await backendList()).some((t) => t.pattern === '/nice '));
  await s.control.launch('notepad', { text: '', name: 'editor' });
  await s.control.focus('editor');
  // The foreground tracker empties what was typed before it sees the switch.
  await s.control.seenInFront('editor');
  await s.control.type('/nice gm friend  ');
  await s.control.until(async () => (await s.control.field('editor')).text === 'Good morning, dear friend.',
    { timeout: 15000 });
  const sent = (await s.peer.requests()).filter((r) => r.path === '/api/process');
  assert.match(sent.at(-1).body, /Make it warm and friendly/);
  await s.control.closeApp('editor');
});

// ---- screenshots ----

test('screenshots: General, Typing trigger, Behavior and Permissions in light, dark, Arabic and German', async () => {
  await s.invoke('reset_triggers_to_defaults');
  const english = ['General', 'Typing trigger', 'Actions', 'Shortcuts', 'Behavior', 'AI Provider', 'Permissions',
    'Help & About'];
  const looks = [['light', 'en'], ['dark', 'en'], ['dark', 'ar'], ['light', 'de']];
  for (const [theme, language] of looks) {
    await s.reload({ 'twk-theme': theme, 'twk-language': language, 'twk-font-scale': 'default' });
    // What the pictures show: the language's direction and texts, the theme, no page error.
    await translated(main, language);
    assert.equal(await main.evaluate(() => document.documentElement.dir), language === 'ar' ? 'rtl' : 'ltr', language);
    const items = await navItems();
    assert.equal(items.length, english.length, language);
    assert.ok(items.every((t) => t !== ''), `${language}: every entry has its text`);
    if (language === 'en') {
      assert.deepEqual(items, english);
    } else {
      assert.ok(items.filter((t, i) => t !== english[i]).length >= english.length / 2,
        `${language}: the entries are translated: ${items.join(', ')}`);
    }
    assert.equal(await main.evaluate(() => document.documentElement.dataset.theme), theme, `${language}: the theme`);
    assert.deepEqual(main.errors, []);
    for (const view of ['settings-essentials', 'ai-triggers-section', 'behavior-section', 'platform-settings-section']) {
      await nav(view);
      await painted(main);
      await s.shot(main, `settings-${view.replace(/-section$/, '')}-${theme}-${language}`);
    }
    // The typed-command list with the add form open.
    await nav('ai-triggers-section');
    await click('#trigger-add-btn');
    await main.evaluate(() => document.querySelector('.trigger-list-buttons').scrollIntoView({ block: 'end' }));
    await painted(main);
    await s.shot(main, `settings-trigger-list-${theme}-${language}`);
  }
  await s.reload({ 'twk-theme': 'dark', 'twk-language': 'en' });
  await typeSearch('on');
  await painted(main);
  await s.shot(main, 'settings-search-dark-en');
});

// Last: a second page takes the main window's bridge connection over.
test('layout on the other modules\' rows: the Quick Actions shortcut leads General, every row stands in a card', async () => {
  const context = await s.browser.newContext({ locale: 'en-US', viewport: { width: 640, height: 600 } });
  await context.addInitScript(() => {
    localStorage.setItem('auth-token', 'page-token');
    localStorage.setItem('twk-welcome-done', '1');
    localStorage.setItem('has-launched-before', 'true');
  });
  const page = await context.newPage();
  await page.goto(s.app.mainUrl);
  await settingsReady(page);
  assert.equal(await page.evaluate(() => document.querySelector('#settings-essentials .shortcut-item')?.dataset.builtin),
    'actions', 'the Quick Actions shortcut leads General');
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#shortcuts-section .shortcut-item')]
    .every((el) => el.closest('.settings-card'))), true, 'the shortcuts left behind stand in cards');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.settings-nav-item')]
    .filter((el) => !el.hidden).map((el) => el.textContent.trim())),
  ['General', 'Typing trigger', 'Actions', 'Shortcuts', 'Behavior', 'AI Provider', 'Permissions', 'Help & About']);
  await page.click('.settings-nav-item[data-view="actions-settings-section"]');
  await page.waitForFunction(() => document.getElementById('actions-panel')?.checkVisibility());
  await context.close();
});

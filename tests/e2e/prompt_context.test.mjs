// The prompt-context window against the running program: load, count and
// the prompt check, saving (button and Ctrl+Enter) with `cp-changed` to the
// main window, a refused save shown in the window, the file chooser, Improve,
// and the saved context reaching the next typed trigger. The main window's
// page runs beside it (its "Active" chip).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startMainPage, sleep } from './main-page.mjs';
import { until, painted, translated } from './harness.mjs';

let s;
let page;

before(async () => {
  s = await startMainPage();
  await s.reload({ 'twk-theme': 'dark' });
});

after(async () => {
  await page?.close().catch(() => {});
  assert.deepEqual(s?.main.errors ?? [], []);
  assert.equal(await s?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

// The window opened as the main window's "Edit" button opens it.
async function open(prompt) {
  await s.invoke('set_trigger_custom_prompt', { prompt });
  await s.reload({ 'settings-view': 'ai-triggers-section' });
  await s.main.click('#cp-edit-btn');
  page = await s.openPage('prompt-context');
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.sent = [];
  await page.waitForFunction(() => document.getElementById('cp-count').textContent !== '');
  return page;
}

const windowExists = async () => (await s.invoke('test_window_state', { label: 'prompt-context' })).exists;
const text = (selector) => page.textContent(selector);
const saveEnabled = () => page.evaluate(() => !document.getElementById('cp-save').disabled);
const warning = () => page.evaluate(() => {
  const el = document.getElementById('cp-warning');
  return el.classList.contains('show') ? el.textContent : null;
});

async function closeIfOpen() {
  if (await windowExists()) await s.invoke('test_close_window', { label: 'prompt-context' });
  await page?.close().catch(() => {});
  page = null;
}

test('load: the stored prompt, its count, Save disabled; closing without an edit saves nothing', async () => {
  const stored = `Always be brief. ${'x'.repeat(1217)}`;
  await open(stored);
  assert.equal(await page.inputValue('#cp-text'), stored);
  assert.equal(await text('#cp-count'), '1,234 chars');
  assert.equal(await saveEnabled(), false);
  assert.equal(await page.title(), 'Prompt context');
  // Ctrl+Enter with Save disabled does nothing.
  await page.focus('#cp-text');
  await page.keyboard.press('Control+Enter');
  // Nothing is to happen: a short look that nothing does.
  await sleep(300);
  assert.ok(await windowExists());
  assert.equal(await s.invoke('get_trigger_custom_prompt'), stored);
  await s.shot(page, 'prompt-context-dark-en');
  await page.keyboard.press('Escape');
  await s.control.until(async () => !(await windowExists()));
  assert.equal(await s.invoke('get_trigger_custom_prompt'), stored);
  await closeIfOpen();
});

test('the prompt check: finished text, an instruction word, a heading', async () => {
  await open('');
  assert.equal(await warning(), null, 'a blank text has no banner');
  const narrative = 'The quarterly report covered revenue in three regions and the new office in the north. '
    + 'Sales grew by a fifth over the year and the team hired twelve people across the company.';
  assert.ok(narrative.length > 150);
  const rows = [
    { text: narrative, want: /finished text/ },
    { text: `Always ${narrative}`, want: null },
    { text: 'Notes\n# Heading\nkeep it short', want: /headings/ },
  ];
  for (const row of rows) {
    await page.fill('#cp-text', row.text);
    const shown = await warning();
    if (row.want === null) assert.equal(shown, null, row.text.slice(0, 20));
    else assert.match(shown, row.want, row.text.slice(0, 20));
  }
  assert.equal(await saveEnabled(), true);
  await s.shot(page, 'prompt-context-warning-dark-en');
  await closeIfOpen();
});

test('save with Ctrl+Enter: stored, the main window\'s chip follows, the window closes', async () => {
  await open('');
  assert.equal(await s.main.evaluate(() => document.getElementById('cp-state-chip').hidden), true);
  await page.fill('#cp-text', '  Write in British English.  ');
  await page.keyboard.press('Control+Enter');
  await s.control.until(async () => !(await windowExists()));
  assert.equal(await s.invoke('get_trigger_custom_prompt'), 'Write in British English.');
  await s.main.waitForFunction(() => !document.getElementById('cp-state-chip').hidden);
  await closeIfOpen();

  // Saving an empty text clears the prompt and hides the chip.
  await open('Write in British English.');
  await s.main.waitForFunction(() => !document.getElementById('cp-state-chip').hidden);
  await page.fill('#cp-text', '');
  await page.click('#cp-save');
  await s.control.until(async () => !(await windowExists()));
  assert.equal(await s.invoke('get_trigger_custom_prompt'), '');
  await s.main.waitForFunction(() => document.getElementById('cp-state-chip').hidden);
  await closeIfOpen();
});

test('cp-changed counts only from the prompt-context window', async () => {
  await s.reload({ 'settings-view': 'ai-triggers-section' });
  await s.invoke('test_emit', { event: 'cp-changed', payload: { prompt: 'forged' }, label: 'main' });
  await s.invoke('test_emit', { event: 'cp-changed', payload: { prompt: 'forged' } });
  // Nothing is to change: a short look that nothing does.
  await sleep(300);
  assert.equal(await s.main.evaluate(() => document.getElementById('cp-state-chip').hidden), true);
});

test('a refused save: the back end\'s reason in the window, the text kept, Save enabled again', async () => {
  await open('Keep it short.');
  const long = 'a'.repeat(20001);
  await page.evaluate((v) => {
    const el = document.getElementById('cp-text');
    el.value = v;
    el.dispatchEvent(new Event('input'));
  }, long);
  assert.equal(await text('#cp-count'), '20,001 chars');
  await page.click('#cp-save');
  await page.waitForFunction(() => document.getElementById('cp-status').textContent !== '');
  assert.equal(await text('#cp-status'), 'Prompt too long (max 20000 characters).');
  assert.equal(await page.inputValue('#cp-text'), long);
  assert.equal(await saveEnabled(), true);
  assert.ok(await windowExists());
  assert.equal(await s.invoke('get_trigger_custom_prompt'), 'Keep it short.');
  await s.shot(page, 'prompt-context-error-dark-en');
  await closeIfOpen();
});

test('the file chooser: a text file replaces the text; a large or binary file is refused', async () => {
  await open('old');
  assert.equal(await page.getAttribute('#cp-file', 'accept'), '.txt,.md,.markdown,text/plain,text/markdown');
  const choose = (name, mimeType, buffer) => page.setInputFiles('#cp-file', { name, mimeType, buffer });
  await choose('context.md', 'text/markdown', Buffer.from('Always answer in short bullet points.\n'));
  // The page reads the file on its own time: its text comes once the read ended.
  await page.waitForFunction(() => document.getElementById('cp-text').value !== 'old');
  assert.equal(await page.inputValue('#cp-text'), 'Always answer in short bullet points.\n');
  assert.equal(await saveEnabled(), true);
  // The chooser is reset, so the same file can be chosen again.
  assert.equal(await page.evaluate(() => document.getElementById('cp-file').value), '');

  const rows = [
    { name: 'big.txt', buffer: Buffer.alloc(5 * 1024 * 1024, 'a'), status: /too large/ },
    { name: 'tool.txt', buffer: Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0, 0, 1, 2, 0, 255]), status: /could not be read/ },
  ];
  for (const row of rows) {
    await choose(row.name, 'text/plain', row.buffer);
    await page.waitForFunction(() => document.getElementById('cp-status').textContent !== '');
    assert.match(await text('#cp-status'), row.status, row.name);
    assert.equal(await page.inputValue('#cp-text'), 'Always answer in short bullet points.\n', row.name);
    await page.evaluate(() => { document.getElementById('cp-status').textContent = ''; });
  }
  await closeIfOpen();
});

test('Improve: the trimmed answer replaces the text; a failure changes nothing', async () => {
  await s.peer.script({ method: 'POST', path: '/api/process',
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
      body: '{"result":"  Always reply in a warm, concise tone.  ","creditsRemaining":30}' }] });
  await open('be nice');
  await page.click('#cp-improve');
  await page.waitForFunction(() => document.getElementById('cp-text').value === 'Always reply in a warm, concise tone.');
  assert.equal(await saveEnabled(), true);
  const sent = (await s.peer.requests()).filter((r) => r.path === '/api/process').at(-1);
  assert.match(sent.body, /be nice/);

  await s.peer.script({ method: 'POST', path: '/api/process', replies: [{ status: 500, body: 'down' }] });
  await page.click('#cp-improve');
  await page.waitForFunction(() => !document.getElementById('cp-improve').disabled);
  // The failure leaves the text: a short look that nothing replaces it.
  await sleep(200);
  assert.equal(await page.inputValue('#cp-text'), 'Always reply in a warm, concise tone.');

  // A blank text asks nothing.
  // (Only the model's requests count: the account and sync ones come on their own.)
  const asks = async () => (await s.peer.requests()).filter((r) => r.path === '/api/process').length;
  const asked = await asks();
  await page.fill('#cp-text', '   ');
  await page.click('#cp-improve');
  // Nothing is to be asked: a short look that nothing is.
  await sleep(300);
  assert.equal(await asks(), asked);
  assert.deepEqual(page.errors, []);
  await closeIfOpen();
});

test('the saved context reaches the next typed trigger', async () => {
  await s.peer.script({ method: 'POST', path: '/api/process', always: true,
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
      body: '{"result":"Cheers, mate!","creditsRemaining":29}' }] });
  await s.invoke('reset_triggers_to_defaults');
  await open('');
  await page.fill('#cp-text', 'Write like a friendly Australian.');
  await page.click('#cp-save');
  await s.control.until(async () => !(await windowExists()));
  await closeIfOpen();

  await s.control.launch('notepad', { text: '', name: 'note' });
  await s.control.focus('note');
  // The foreground tracker empties what was typed before it sees the switch.
  await s.control.seenInFront('note');
  await s.control.idle();
  await s.control.type('Hi, tarnwick write a greeting  ');
  await s.control.until(async () => (await s.control.field('note')).text === 'Hi,Cheers, mate!', { timeout: 15000 });
  const sent = (await s.peer.requests()).filter((r) => r.path === '/api/process').at(-1);
  assert.match(sent.body, /Write like a friendly Australian\./);
  await s.control.closeApp('note');
});

test('screenshots: light and Arabic', async () => {
  for (const [theme, language] of [['light', 'en'], ['dark', 'ar'], ['light', 'de']]) {
    await s.main.evaluate(([th, l]) => {
      localStorage.setItem('twk-theme', th);
      localStorage.setItem('twk-language', l);
    }, [theme, language]);
    await open('Always answer in a concise, professional tone.\n# Heading');
    await translated(page, language);
    // What the picture shows: the language's direction and texts, the theme, no page error.
    const table = (await import(`../../ui/assets/locales/${language}.js`)).default;
    assert.equal(await page.evaluate(() => document.documentElement.dir), language === 'ar' ? 'rtl' : 'ltr', language);
    assert.equal((await text('h1')).trim(), table.cp.title);
    assert.equal((await text('#cp-save span')).trim(), table.cp.save);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    assert.equal(await page.inputValue('#cp-text'), 'Always answer in a concise, professional tone.\n# Heading');
    assert.deepEqual(page.errors, []);
    await painted(page);
    await s.shot(page, `prompt-context-${theme}-${language}`);
    await closeIfOpen();
  }
  await s.main.evaluate(() => {
    localStorage.setItem('twk-theme', 'dark');
    localStorage.setItem('twk-language', 'en');
  });
});

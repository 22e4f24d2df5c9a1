// The workflow commands from a real page through the bridge: the list, a
// save with its refusal, the Markdown export into the downloads folder and a
// refused reveal. The back end's home is a temporary folder, so the export
// lands in its Downloads folder and nowhere else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, launchBrowser, openWindow, withPage } from './harness.mjs';

let app;
let browser;
let main;
let home;
const saved = {};

before(async () => {
  home = await mkdtemp(path.join(tmpdir(), 'twk-home-'));
  await mkdir(path.join(home, 'Downloads'));
  for (const name of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DOWNLOAD_DIR']) saved[name] = process.env[name];
  process.env.HOME = home;
  delete process.env.XDG_CONFIG_HOME;
  delete process.env.XDG_DOWNLOAD_DIR;
  app = await startApp();
  browser = await launchBrowser();
  const context = await browser.newContext();
  main = await openWindow(context, withPage(app.mainUrl, '/test/bridge.html'));
});

after(async () => {
  await browser?.close();
  const code = await app?.stop();
  for (const [name, value] of Object.entries(saved)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
  await rm(home, { recursive: true, force: true });
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

const call = (cmd, args) => main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

test('the list starts with the built-ins and takes a saved workflow after them', async () => {
  const first = await call('get_workflows', {});
  assert.deepEqual(first.ok.map((w) => w.id), ['meeting_notes', 'email_responder', 'translate_polish']);
  assert.equal(first.ok[0].icon, '📝');
  assert.equal(first.ok[2].steps[1].input_source, 'previous_step');

  const mine = { id: 'mine', name: 'Mine', icon: '✨', hotkey: 'Ctrl+Alt+M',
    steps: [{ mode: 'custom', custom_prompt: 'Shorten:\n\n{{text}}', input_source: 'original_text', output_label: 'Short' }] };
  assert.deepEqual(await call('save_user_workflows', { workflows: [mine] }), { ok: null });
  const file = await readFile(path.join(app.dataDir, 'user-workflows.json'), 'utf8');
  assert.ok(file.startsWith('[\n  {\n    "id": "mine",'), file);
  assert.ok(!file.endsWith('\n'));

  const listed = await call('get_workflows', {});
  assert.deepEqual(listed.ok.map((w) => w.id), ['meeting_notes', 'email_responder', 'translate_polish', 'mine']);
  assert.deepEqual(listed.ok[3], { ...mine, description: '', steps: [{ ...mine.steps[0] }] });
});

test('a save is refused with the sentence the page shows, and nothing changes', async () => {
  const before = await readFile(path.join(app.dataDir, 'user-workflows.json'), 'utf8');
  assert.deepEqual(await call('save_user_workflows', { workflows: [{ id: 'meeting_notes', name: 'x', icon: 'x',
    steps: [['fix', null, 'combined', 'L']] }] }), { err: "Cannot overwrite built-in workflow 'meeting_notes'." });
  assert.deepEqual(await call('save_user_workflows', { workflows: [{ id: '  ', name: 'x', icon: 'x', steps: [] }] }),
    { err: 'Each workflow needs an id and at least one step.' });
  const malformed = await call('save_user_workflows', { workflows: [{ id: 'x', icon: 'x', steps: [] }] });
  assert.equal(malformed.err, 'invalid args `workflows` for command `save_user_workflows`: missing field `name`');
  assert.equal(await readFile(path.join(app.dataDir, 'user-workflows.json'), 'utf8'), before);
});

test('an export lands in the downloads folder under a new name and only its folder can be revealed', async () => {
  const downloads = path.join(home, 'Downloads');
  const content = '# Results\r\n\r\n📝 done\n';
  const first = await call('save_markdown_export', { filename: 'Q3: plan/review?', content });
  assert.equal(first.ok, path.join(downloads, 'Q3 planreview.md'));
  assert.equal(await readFile(first.ok, 'utf8'), content);
  const second = await call('save_markdown_export', { filename: '../Q3: plan/review?', content: 'again' });
  assert.equal(second.ok, path.join(downloads, 'Q3 planreview (2).md'));
  assert.equal(await readFile(first.ok, 'utf8'), content);
  assert.deepEqual((await readdir(downloads)).sort(), ['Q3 planreview (2).md', 'Q3 planreview.md']);
  assert.deepEqual((await readdir(home)).filter((n) => n.endsWith('.md')), []);

  for (const p of ['/etc/passwd', path.join(downloads, '..', 'x.md'), first.ok + '/x', 'Q3 planreview.md']) {
    const refused = await call('reveal_in_folder', { path: p });
    assert.ok(refused.err, `refused: ${p}`);
  }
});

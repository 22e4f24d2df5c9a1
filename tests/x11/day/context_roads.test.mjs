// The application in front on the X11 desktop, as the program knows it: its
// process, its window's title and the category the program derives from
// them follow a person who moves between a GTK editor, xterm and a Chromium
// page (and a page whose title changes), each compared with what the X
// server and /proc say of that window; the actions the program suggests for
// it (the command a page asks) are the list its tables give that category.
// And a workflow started by its own shortcut over a GTK selection: its steps
// reach the service in order, each with its own input, the results window
// shows their answers while the editor keeps its text and selection and the
// person's clipboard comes back, and the final answer copied there replaces
// exactly the selection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readlink } from 'node:fs/promises';
import path from 'node:path';
import {
  sessionMissing, useRoad, json, startGtkEditor, startTerminal, startChromiumPage, press, until, x, clipboardText,
  screenGeometry, wordsOnScreen, wordPlace, screenshot,
} from './desktop.mjs';

const skip = sessionMissing();

// A workflow of the person's own with a shortcut: the selection fixed, then
// the fixed text shortened; the service answers each step in turn.
const WORKFLOW_KEYS = 'ctrl+alt+w';
const WORKFLOW = {
  id: 'user_tidy', name: 'Tidy', icon: '✨', hotkey: 'Ctrl+Alt+W',
  steps: [{ mode: 'fix', custom_prompt: null, input_source: 'original_text', output_label: 'Fixed' },
    { mode: 'shorten', custom_prompt: null, input_source: 'previous_step', output_label: 'Short' }],
};
const SELECTED = 'ana ship teh cart friday.';
const FIXED = 'Ana ships the cart on Friday.';
const SHORT = 'Cart ships Friday.';
const answer = (result, creditsRemaining) => json(JSON.stringify({ result, creditsRemaining }));

const { road, gtk, term, page } = useRoad([{ method: 'POST', path: '/api/process',
  replies: [answer(FIXED, 40), answer(SHORT, 39)] }], {
  setup: async (r) => {
    await r.invoke('save_user_workflows', { workflows: [WORKFLOW] });
    // A registration run reads the workflows anew and registers their
    // shortcuts: the control's binding of a mode makes one at once.
    await r.control.bindShortcut('Ctrl+Alt+F', 'fix');
  },
  apps: { gtk: startGtkEditor, term: startTerminal, page: startChromiumPage },
});

// The suggestions of the program's tables: Browser and Other share the
// default list.
const DEFAULT_ACTIONS = ['fix', 'summarize', 'translate', 'shorten', 'elaborate', 'email', 'message'];
const CONTEXTS = [
  { name: 'the GTK editor', app: () => gtk, category: 'Other', actions: DEFAULT_ACTIONS },
  { name: 'xterm', app: () => term, category: 'Terminal', actions: ['fix', 'explain'] },
  { name: 'a Chromium page', app: () => page, category: 'Browser', actions: DEFAULT_ACTIONS },
  { name: 'the Chromium page once its title turns to a mail inbox', app: () => page,
    retitle: 'Inbox (2) - ana@example.test - Gmail', category: 'Email',
    actions: ['email_reply', 'decline_reply', 'fix', 'professional', 'summarize', 'elaborate'] },
];

// A window as the X server and /proc tell it, not the program: the image
// file name of the process the window names (_NET_WM_PID), its title and
// its class.
async function windowFacts(window) {
  const pid = (await x('/usr/bin/xdotool', ['getwindowpid', String(window)])).trim();
  return {
    app: path.basename(await readlink(`/proc/${pid}/exe`)),
    title: (await x('/usr/bin/xdotool', ['getwindowname', String(window)])).trim(),
    windowClass: /= (.*)$/m.exec(await x('/usr/bin/xprop', ['-id', String(window), 'WM_CLASS']))?.[1] ?? '',
  };
}

for (const row of CONTEXTS) {
  test(`${row.name}: the program's context is its process, title and ${row.category}, with that category's actions`,
    { skip: skip || false }, async () => {
      const app = row.app();
      await app.activate();
      if (row.retitle) {
        await app.page.evaluate((t) => { document.title = t; }, row.retitle);
        await until(async () => (await windowFacts(app.window)).title.startsWith(row.retitle), { timeout: 10000 });
      }
      const facts = await windowFacts(app.window);
      const want = { app: facts.app, title: facts.title, category: row.category };
      let seen = null;
      await road.withLog(until(async () => {
        const s = await road.control.state();
        seen = { app: s.trackedApp, title: s.trackedTitle, category: s.trackedCategory };
        return seen.app === want.app && seen.title === want.title && seen.category === want.category;
      }, { timeout: 10000, every: 50 }).catch((e) => {
        throw new Error(`the program's context ${JSON.stringify(seen)}, the window in front ${JSON.stringify(facts)}`
          + ` (${e.message})`);
      }));
      const suggested = await road.invoke('get_context_actions');
      assert.deepEqual(suggested.map((a) => a.id), row.actions, `suggested for ${JSON.stringify(facts)}`);
    });
}

// The person's clipboard holds `text`, owned by another application (xclip,
// which stays until another owner takes the clipboard).
async function clipboardHolds(text) {
  const owner = spawn('/usr/bin/xclip', ['-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
  owner.stdin.end(text);
  await until(async () => (await clipboardText()) === text, { timeout: 10000, every: 50 });
}

test('a workflow by its shortcut over a GTK selection: the steps reach the service in order, the answers are shown, '
  + 'and the final one copied from there replaces exactly the selection', { skip: skip || false }, async () => {
  const { withLog } = road;
  const processed = async () => (await road.peer.requests()).filter((r) => r.method === 'POST'
    && r.path === '/api/process').map((r) => JSON.parse(r.body));
  const field = `Note: ${SELECTED} End`;
  await gtk.set('entry', field);
  await gtk.activate();
  await gtk.select('entry', 6, 6 + SELECTED.length);
  await clipboardHolds('keep me');
  await road.untilIdle();
  const before = (await processed()).length;
  await press(WORKFLOW_KEYS);

  // Each step's request, in order: the selection fixed, then the fixed text
  // shortened.
  const sent = await withLog(until(async () => {
    const all = await processed();
    return all.length >= before + 2 ? all.slice(before) : null;
  }, { timeout: 30000, every: 50 }));
  assert.deepEqual(sent, [{ mode: 'fix', text: SELECTED }, { mode: 'shorten', text: FIXED }]);

  // The results window shows both answers; the editor kept its text and its
  // selection, and the person's clipboard is theirs again.
  const results = await withLog(road.control.until(async () => {
    const w = await road.control.window('workflow-results');
    return w.exists && w.visible && w.native ? w : null;
  }, { timeout: 20000, every: 50 }));
  let words = '';
  const region = await withLog(until(async () => {
    const g = await screenGeometry(results.native);
    words = g ? await wordsOnScreen(g) : '';
    return words.includes(FIXED) && words.includes(SHORT) ? g : null;
  }, { timeout: 20000, every: 200 }).catch((e) => {
    throw new Error(`the results window shows "${words}" (${e.message})`);
  }));
  await screenshot('context-roads-workflow-results');
  assert.deepEqual((await gtk.state()).entry, { text: field, start: 6, end: 6 + SELECTED.length });
  await withLog(until(async () => (await clipboardText()) === 'keep me', { timeout: 10000, every: 50 }));

  // The person copies the final step's answer (the Copy below it) and
  // pastes it over the selection in the editor.
  const last = await wordPlace(region, SHORT.split(' ')[0]);
  assert.ok(last, `the final answer is on the screen: ${words}`);
  const below = { x: region.x, y: last.y, width: region.width, height: region.y + region.height - last.y };
  const copy = await wordPlace(below, 'Copy');
  assert.ok(copy, `the final step's Copy is on the screen: ${words}`);
  await x('/usr/bin/xdotool', ['mousemove', String(copy.x), String(copy.y), 'click', '1']);
  await withLog(until(async () => (await clipboardText()) === SHORT, { timeout: 10000, every: 50 }));
  // Chromium puts a copied text in PRIMARY too, and GTK drops its
  // selection when another client takes PRIMARY: the person selects the
  // words again before pasting.
  await gtk.activate();
  await gtk.select('entry', 6, 6 + SELECTED.length);
  await press('ctrl+v');
  await withLog(gtk.until('entry', `Note: ${SHORT} End`));
  assert.equal((await processed()).length, before + 2, 'no request beyond the two steps');
});

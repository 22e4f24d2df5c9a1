// The main window's page (index.html, as built into the program) signed in,
// against the running program and a loopback peer playing the own service,
// with every command the page sends recorded. Shared by the settings and
// prompt-context page tests.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startApp, startPeer, launchBrowser, openControl, openWindow, until } from './harness.mjs';

export const ARTIFACTS = path.resolve('tests/e2e/.artifacts');
export const json = (body, status = 200) => ({
  status, headers: { 'Content-Type': 'application/json' }, body: typeof body === 'string' ? body : JSON.stringify(body),
});
export const MODES = [
  { value: 'fix', label: 'Fix grammar', prompt: 'Fix it.', custom: false },
  { value: 'polite', label: 'Make polite', prompt: 'Be polite.', custom: false },
  { value: 'pirate', label: 'Pirate voice', prompt: 'Arr.', custom: true },
];
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SERVICE = [
  { method: 'GET', path: '/api/credits', always: true,
    replies: [json({ credits: 1200, credits_total: 2000, email: 'ana@example.test' })] },
  { method: 'GET', path: '/api/modes', always: true, replies: [json({ modes: MODES })] },
  { method: 'GET', path: '/api/shortcuts', always: true, replies: [json({ shortcuts: [] })] },
  { method: 'GET', path: '/api/workflows', always: true, replies: [json({ workflows: [] })] },
  { method: 'GET', path: '/api/sync', always: true, replies: [json({ modes: '1', shortcuts: '1', workflows: '1' })] },
  { method: 'POST', path: '/api/events', always: true, replies: [json({})] },
];

// Waits until a signed-in main page has drawn its settings, including the
// parts drawn from replies: the list of typed commands (in once the master
// switch has its state), the permissions section (from the platform reply;
// its side item stands only once that is drawn), the account section
// (shown once the service's account reply is in) and the user's shortcuts
// (loaded: the list is no longer busy).
export async function settingsReady(page) {
  await page.waitForFunction(() => document.getElementById('settings-side') !== null
    && document.body.classList.contains('is-logged-in'));
  await page.waitForFunction(() => document.querySelector('#triggers-list > *') !== null
    && document.querySelector('#platform-settings-body > *') !== null
    && !document.getElementById('account-section').hidden
    && document.getElementById('shortcuts-list')?.getAttribute('aria-busy') === 'false', null, { timeout: 10000 });
}

// `extraScripts` go before the service's own routes.
export async function startMainPage(extraScripts = []) {
  const s = { sent: [] };
  s.peer = await startPeer([...extraScripts, ...SERVICE], { cors: true });
  s.app = await startApp([`--ai-origin=${s.peer.origin}`, `--connect-src=${s.peer.origin}`]);
  s.control = await openControl(s.app);
  await s.control.signIn('page-token');
  s.browser = await launchBrowser();
  s.context = await s.browser.newContext({ locale: 'en-US', viewport: { width: 640, height: 600 } });
  s.main = await s.context.newPage();
  s.main.errors = [];
  s.main.on('pageerror', (e) => s.main.errors.push(String(e)));
  s.main.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (typeof f.payload !== 'string') return;
    const frame = JSON.parse(f.payload);
    if (frame.kind === 'call') s.sent.push({ cmd: frame.cmd, args: frame.args ?? {} });
  }));
  await s.main.goto(s.app.mainUrl);
  await s.main.waitForFunction(() => document.getElementById('window-title') !== null);

  // The commands the page sent, in order, optionally of one name.
  s.calls = (cmd) => s.sent.filter((c) => cmd === undefined || c.cmd === cmd);
  s.lastCall = (cmd) => s.calls(cmd).at(-1);
  s.invoke = (command, args = {}) => s.control.invoke(command, args);
  s.storage = () => s.main.evaluate(() => ({ ...localStorage }));
  s.appSettings = async () => JSON.parse((await s.storage())['app-settings'] ?? '{}');

  // Reloads the page signed in with these storage keys set (null removes).
  s.reload = async (keys = {}) => {
    await s.main.evaluate((k) => {
      localStorage.setItem('auth-token', 'page-token');
      localStorage.setItem('twk-welcome-done', '1');
      localStorage.setItem('has-launched-before', 'true');
      for (const [key, value] of Object.entries(k)) {
        if (value === null) localStorage.removeItem(key);
        else localStorage.setItem(key, value);
      }
    }, keys);
    s.sent.length = 0;
    await s.main.reload();
    await settingsReady(s.main);
  };

  // Opens a window the back end built, from its own address, in the same
  // browser profile (the pages share their storage).
  s.openPage = async (label) => {
    const state = await s.control.until(async () => {
      const st = await s.invoke('test_window_state', { label });
      return st.exists && st.url ? st : null;
    });
    const page = await openWindow(s.context, state.url, { waitForHello: false });
    await until(async () => (await s.invoke('test_window_state', { label })).pageFinished);
    return page;
  };

  s.toasts = () => s.main.evaluate(() => [...document.querySelectorAll('#toast-container .toast:not(.hiding)')]
    .map((el) => ({
      type: [...el.classList].find((c) => c.startsWith('toast-'))?.slice(6),
      title: el.querySelector('.toast-title').textContent,
      message: el.querySelector('.toast-message')?.textContent ?? '',
    })));
  s.clearToasts = () => s.main.evaluate(() => document.getElementById('toast-container').replaceChildren());

  s.shot = async (page, name) => {
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
  };

  s.stop = async () => {
    s.control?.end();
    await s.browser?.close();
    const code = await s.app?.stop();
    await s.peer?.stop();
    return code;
  };
  await s.reload();
  return s;
}

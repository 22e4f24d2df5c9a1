// Starts the real back end in test mode on a free port with a temporary
// data folder, and Debian's Chromium through playwright-core, for the page
// tests. TWK_BIN names the program (default: build/tarnwick).
import { spawn } from 'node:child_process';
import { mkdtemp, rm, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.TWK_CHROMIUM || '/usr/bin/chromium';
const START_TIMEOUT_MS = 15000;

export async function startApp(extraArgs = []) {
  const bin = process.env.TWK_BIN || path.resolve('build/tarnwick');
  const dataRoot = await mkdtemp(path.join(tmpdir(), 'twk-e2e-'));
  const child = spawn(bin, ['--test-mode', '--port=0', `--data-root=${dataRoot}`, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });

  const lines = {};
  await new Promise((resolve, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`tarnwick did not start: ${stderr}`)), START_TIMEOUT_MS);
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`tarnwick exited with ${code}: ${stderr}`)); });
    child.stdout.on('data', (d) => {
      buffer += d;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const host = /^TWK_HOST port=(\d+)$/.exec(line);
        if (host) lines.port = Number(host[1]);
        const win = /^TWK_WINDOW (\S+) (\S+)$/.exec(line);
        if (win) lines[win[1]] = win[2];
        if (lines.port && lines.main) {
          clearTimeout(timer);
          resolve();
        }
      }
    });
  });

  const origin = `http://127.0.0.1:${lines.port}`;
  return {
    port: lines.port,
    origin,
    mainUrl: lines.main,
    dataRoot,
    dataDir: path.join(dataRoot, 'tarnwick-ai'),
    log: () => readFile(path.join(dataRoot, 'tarnwick-ai', 'logs', 'tarnwick.log'), 'utf8'),
    async stop() {
      child.kill('SIGTERM');
      const { code } = await exited;
      await rm(dataRoot, { recursive: true, force: true });
      return code;
    },
  };
}

// A window URL of the back end with its page replaced: the secret (which
// fixes the window's label) stays, the test page is loaded instead.
export function withPage(windowUrl, page) {
  const url = new URL(windowUrl);
  url.pathname = page;
  return url.toString();
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--disable-gpu', '--disable-dev-shm-usage', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-quic'],
  });
}

// Opens a window's page in the context (one context plays the app's one
// browser profile) and waits for its bridge to say hello.
export async function openWindow(context, url, { waitForHello = true } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url);
  if (waitForHello) await page.waitForFunction(() => window.hello !== undefined, null, { timeout: 5000 });
  return page;
}

// The blank-window fallback through the assembled program: its own browser
// (--browser-windows) cannot reach the display, so the main page is never
// requested, and after the watchdog's wait the program logs the blank start,
// flips the stored rendering mode and asks the desktop's message tool for a
// dialog, opening nothing. The wait is the watchdog's real one (the program
// runs on the real clock), so the test polls for its outcome and takes
// about that long.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, until } from './harness.mjs';

// A display number nothing serves on this machine: the browser started on
// it ends at once, as it does on a desktop whose compositor is gone.
function unservedDisplay() {
  for (let n = 31999; n > 31000; --n) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`)) return `:${n}`;
  }
  throw new Error('no free display number');
}

test('a start whose page is never requested flips the rendering mode and shows a dialog, opening nothing',
  async () => {
    // Stand-ins for the desktop's message tool and opener: each notes its
    // arguments, the tool answers as if the person pressed OK.
    const bin = await mkdtemp(path.join(tmpdir(), 'twk-blank-'));
    const dialog = path.join(bin, 'dialog.txt');
    const opened = path.join(bin, 'opened.txt');
    await writeFile(path.join(bin, 'zenity'), '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$TWK_DIALOG"\n', { mode: 0o755 });
    await writeFile(path.join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$TWK_OPENED"\n', { mode: 0o755 });
    const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, DISPLAY: unservedDisplay(),
      TWK_DIALOG: dialog, TWK_OPENED: opened };
    delete env.WAYLAND_DISPLAY;
    const app = await startApp(['--browser-windows'], { env });
    try {
      const shown = await until(() => readFile(dialog, 'utf8').catch(() => null), { timeout: 40000, every: 100 });
      const args = shown.split('\n');
      assert.ok(args.includes('--title=Tarnwick AI - nothing rendered'), shown);
      assert.match(shown, /--text=Tarnwick AI opened its window, but its pages did not paint\./);
      // The mode stored for the next start, which the dialog names.
      assert.match(shown, /The next start uses GPU rendering/);
      const mode = JSON.parse(await readFile(path.join(app.dataDir, 'render-mode.json'), 'utf8'));
      assert.deepEqual(mode, { attempts: 1, mode: 'gpu' });
      const log = await app.log();
      assert.match(log, /\[window\] main frontend NEVER booted after 1\ds/);
      assert.doesNotMatch(log, /slow start/);
      assert.equal(existsSync(opened), false, 'nothing was opened');
    } finally {
      assert.equal(await app.stop(), 0);
      await rm(bin, { recursive: true, force: true });
    }
  });

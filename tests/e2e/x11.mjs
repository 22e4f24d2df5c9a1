// A private X11 display for the page tests that open real windows: Xvfb
// with openbox (a window manager that honours the standard hints), the
// x11-utils probes on it, and a screenshot of the whole screen as PNG.
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { deflateSync } from 'node:zlib';

const run = promisify(execFile);

export function x11Missing() {
  const tools = ['/usr/bin/Xvfb', '/usr/bin/openbox', '/usr/bin/xprop', '/usr/bin/xwininfo', '/usr/bin/xwd',
    '/usr/bin/wmctrl', '/usr/bin/xlogo'];
  const missing = tools.filter((t) => !existsSync(t));
  return missing.length ? `missing ${missing.join(', ')} (scripts/setup.sh installs them)` : null;
}

async function until(probe, timeout, what) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe().catch((e) => {
      if (e.fatal) throw e;
      return null;
    });
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what} did not happen in time`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A display tool with its output kept, so that one that ends early says why.
function spawnLogged(name, argv, env = process.env) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'], env });
  child.name = name;
  child.output = '';
  const keep = (d) => { child.output = (child.output + d).slice(-4000); };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  return child;
}

// True while the child runs; throws (ending the wait) once it has ended.
async function alive(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    const how = child.exitCode !== null ? `exit code ${child.exitCode}` : child.signalCode;
    const error = new Error(`${child.name} ended (${how}): ${child.output.trim()}`);
    error.fatal = true;
    throw error;
  }
  return true;
}

// Xvfb on a free display number with openbox on it. The waits are generous
// for a busy two-core machine; a tool that ends early ends the wait at once,
// with its own output in the error.
export async function startDisplay() {
  let n = 40 + (process.pid % 400);
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n += 1;
  const display = `:${n}`;
  const xvfb = spawnLogged('Xvfb', ['/usr/bin/Xvfb', display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp']);
  const env = { ...process.env, DISPLAY: display };
  let wm = null;
  try {
    await until(async () => (await alive(xvfb)) && (await run('/usr/bin/xprop', ['-root', '-display', display])).stdout,
      30000, 'Xvfb');
    // On a loaded machine openbox has been seen to miss a display that
    // answers: it is started again, up to three times.
    for (let attempt = 1; ; attempt += 1) {
      wm = spawnLogged('openbox', ['/usr/bin/openbox'], env);
      try {
        await until(async () => (await alive(wm)) && /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(
          (await run('/usr/bin/xprop', ['-root', '-display', display])).stdout), 30000, 'openbox');
        break;
      } catch (e) {
        if (!e.fatal || attempt === 3) throw e;
        await alive(xvfb);
      }
    }
  } catch (e) {
    wm?.kill('SIGKILL');
    xvfb.kill('SIGKILL');
    throw e;
  }
  const x = {
    display,
    env,
    xvfb,
    async prop(id, ...names) {
      return (await run('/usr/bin/xprop', ['-display', display, '-id', String(id), ...names])).stdout;
    },
    // {mapped, x, y, width, height} of a client window, in root coordinates.
    async info(id) {
      const out = (await run('/usr/bin/xwininfo', ['-display', display, '-id', String(id)])).stdout;
      const num = (re) => Number(re.exec(out)[1]);
      return {
        mapped: /Map State: IsViewable/.test(out),
        x: num(/Absolute upper-left X:\s+(-?\d+)/),
        y: num(/Absolute upper-left Y:\s+(-?\d+)/),
        width: num(/Width:\s+(\d+)/),
        height: num(/Height:\s+(\d+)/),
      };
    },
    // The class instances of every top-level client the window manager holds.
    async clients() {
      const out = (await run('/usr/bin/wmctrl', ['-l', '-x'], { env })).stdout;
      return out.split('\n').filter(Boolean).map((line) => line.split(/\s+/)[2]);
    },
    // Asks the window manager to close the window, as its close button does.
    async close(id) { await run('/usr/bin/wmctrl', ['-i', '-c', String(id)], { env }); },
    async move(id, left, top) { await run('/usr/bin/wmctrl', ['-i', '-r', String(id), '-e', `0,${left},${top},-1,-1`], { env }); },
    async place(id, left, top, width, height) {
      await run('/usr/bin/wmctrl', ['-i', '-r', String(id), '-e', `0,${left},${top},${width},${height}`], { env });
    },
    // xwd reads the colour maps of the windows on the screen as it goes, and
    // fails (BadWindow) when one goes away meanwhile (a pop-up closing, the
    // ready window made again): it is taken again.
    async screenshot() {
      for (let attempt = 1; ; attempt += 1) {
        try {
          const { stdout } = await run('/usr/bin/xwd', ['-root', '-silent', '-display', display],
            { encoding: 'buffer', maxBuffer: 64 << 20 });
          return xwdToPng(stdout);
        } catch (e) {
          if (attempt === 5 || !/BadWindow/.test(String(e.stderr ?? e.message))) throw e;
        }
      }
    },
    until,
    async stop() {
      wm.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await new Promise((r) => (xvfb.exitCode !== null ? r() : xvfb.once('exit', r)));
    },
  };
  return x;
}

// The 24-bit TrueColor screen dump of xwd (32 bits a pixel) as a PNG.
export function xwdToPng(buf) {
  const field = (i) => buf.readUInt32BE(i * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const colours = field(19);
  if (bitsPerPixel !== 32) throw new Error(`xwd: ${bitsPerPixel} bits a pixel is not read here`);
  const start = headerSize + colours * 12;
  const row = width * 3 + 1;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = start + y * bytesPerLine + x * 4;
      const px = byteOrder === 0 ? buf.readUInt32LE(o) : buf.readUInt32BE(o);
      const d = y * row + 1 + x * 3;
      raw[d] = (px >> 16) & 255;
      raw[d + 1] = (px >> 8) & 255;
      raw[d + 2] = px & 255;
    }
  }
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b) => {
    let c = 0xffffffff;
    for (const v of b) c = table[(c ^ v) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 2; // RGB
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The page side of the host: commands, events, window operations and the
// app version, over the bridge's WebSocket to the back end.
//
//   import { invoke, listen, emit, emitTo, currentWindow, getVersion, onPageCall } from '/host.js';
//
// The host opens every window's page with a secret: in the URL fragment
// (#twk=...), or, in the program's own browser windows (whose addresses the
// browser shows as titles and keeps in its history), already in this tab's
// session storage, put there before the page's scripts run. It opens this
// page's bridge connection and fixes the window's label; it is kept in the
// session storage so that a reload still connects, and taken out of the
// address.
//
// Every function returns a promise. A failed command rejects with the error
// text exactly as the back end sent it, so a page can show it unchanged.

const SECRET_KEY = 'twk-bridge-secret';
const CLOSE_WINDOW_GONE = 4001;
const CLOSE_REPLACED = 4002;
const MAX_RECONNECTS = 10;
const LOST = 'The connection to the app was lost.';
// The back end refuses a larger message unread, with this text; the one
// command allowed past it (the recorded audio) keeps the server's limit.
const MAX_MESSAGE_BYTES = 8 * 1024 * 1024;
const TOO_LARGE = 'Bridge message is too large.';
const LARGE_MESSAGE_COMMAND = 'byok_transcribe';

// Whether a frame is over the message limit: a text's UTF-8 length is at
// least its length in UTF-16 units and at most three times it.
function tooLarge(frame) {
  if (typeof frame !== 'string') return frame.byteLength > MAX_MESSAGE_BYTES;
  if (frame.length > MAX_MESSAGE_BYTES) return true;
  if (frame.length * 3 <= MAX_MESSAGE_BYTES) return false;
  return new TextEncoder().encode(frame).length > MAX_MESSAGE_BYTES;
}

function takeSecret() {
  let secret = '';
  const match = /(?:^#|&)twk=([0-9a-f]+)/.exec(location.hash);
  if (match) {
    secret = match[1];
    const rest = location.hash.slice(1).split('&').filter((p) => !p.startsWith('twk=')).join('&');
    try {
      history.replaceState(history.state, '', location.pathname + location.search + (rest ? '#' + rest : ''));
    } catch (_) { /* the address keeps the fragment */ }
    try { sessionStorage.setItem(SECRET_KEY, secret); } catch (_) { /* storage off: no reload support */ }
  } else {
    try { secret = sessionStorage.getItem(SECRET_KEY) || ''; } catch (_) { secret = ''; }
  }
  return secret;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// Page calls every page answers, in place of scripts the back end would
// run in a web view.
const BUILT_IN_CALLS = Object.freeze({
  __proto__: null,
  // The window's browser window goes (the browser driver hides this way).
  '__twk.close-window': () => window.close(),
  // Adds a class to the element with this id (the notification's "hiding").
  '__twk.add-class': (id, name) => {
    const el = document.getElementById(String(id));
    if (el) el.classList.add(String(name));
  },
  // Measures the page's viewport for the pop-up size repair.
  '__twk.report-viewport': (label, expectedW, expectedH) => {
    try {
      const root = document.documentElement;
      invoke('report_viewport', {
        label: typeof label === 'string' ? label : '?',
        cssW: window.innerWidth,
        cssH: window.innerHeight,
        dpr: window.devicePixelRatio,
        scrollW: root ? root.scrollWidth : 0,
        scrollH: root ? root.scrollHeight : 0,
        expectedW: Number(expectedW),
        expectedH: Number(expectedH),
      }).catch(() => {});
    } catch (_) { /* a failed probe changes nothing */ }
  },
});

// No translucent backdrop on this platform; pages read this flag early.
if (window.__TWK_ACRYLIC === undefined) window.__TWK_ACRYLIC = false;

class Bridge {
  constructor() {
    this.secret = takeSecret();
    this.nextId = 1;
    this.pending = new Map();     // id -> {resolve, reject}
    this.handlers = new Map();    // event -> Set of handlers
    this.live = new Map();        // event -> promise of the listen reply
    this.pageCalls = new Map();   // name -> function
    this.queue = [];              // frames waiting for the connection
    this.ws = null;
    this.open = false;
    this.reconnects = 0;
    this.gone = false;
    this.info = null;
    this.hello = deferred();
    this.connect();
  }

  connect() {
    if (this.gone) return;
    const url = `ws://${location.host}/__twk/bridge?s=${encodeURIComponent(this.secret)}`;
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    ws.onopen = () => {
      this.open = true;
      this.reconnects = 0;
      // Listeners of an earlier connection are live again on this one.
      for (const event of this.handlers.keys()) {
        // A refusal reaches the listen() that waits on it; one that nothing
        // waits on is not an error of the page.
        const live = this.request({ kind: 'listen', event });
        live.catch(() => {});
        this.live.set(event, live);
      }
      const queued = this.queue;
      this.queue = [];
      for (const frame of queued) ws.send(frame);
      // The load goes last: the back end answers it at once (a pop-up's
      // load hook sends the page its state), and the page's listeners must
      // be live by then. The back end reads one connection's frames in order.
      this.sendNow({ kind: 'page-load', event: 'started' });
      const finished = () => this.sendNow({ kind: 'page-load', event: 'finished' });
      if (document.readyState === 'complete') finished();
      else window.addEventListener('load', finished, { once: true });
    };
    ws.onmessage = (e) => this.receive(e.data);
    ws.onclose = (e) => {
      this.open = false;
      for (const { reject } of this.pending.values()) reject(LOST);
      this.pending.clear();
      if (e.code === CLOSE_WINDOW_GONE) {
        // The back end closed this window: the page ends here. The window is
        // the back end's to close, or to keep ready for the next pop-up (a
        // close from here could take it away as the next pop-up took it).
        this.gone = true;
        return;
      }
      if (e.code === CLOSE_REPLACED || this.reconnects >= MAX_RECONNECTS) {
        this.gone = true;
        return;
      }
      const delay = Math.min(5000, 250 * 2 ** this.reconnects);
      this.reconnects += 1;
      setTimeout(() => this.connect(), delay);
    };
  }

  receive(data) {
    if (typeof data !== 'string') return;
    let msg;
    try { msg = JSON.parse(data); } catch (_) { return; }
    if (msg === null || typeof msg !== 'object') return;
    if ('id' in msg && ('ok' in msg || 'err' in msg)) {
      if (msg.id === null) {
        console.warn('[host] bridge refused a message:', msg.err);
        return;
      }
      const waiter = this.pending.get(msg.id);
      if (!waiter) return;
      this.pending.delete(msg.id);
      if ('err' in msg) waiter.reject(msg.err);
      else waiter.resolve(msg.ok);
      return;
    }
    switch (msg.kind) {
      case 'hello':
        this.info = { label: msg.label, version: msg.version };
        window.__TWK_ACRYLIC = !!msg.acrylic;
        if (msg.acrylic) document.documentElement.classList.add('acrylic');
        this.hello.resolve(this.info);
        break;
      case 'event': {
        const set = this.handlers.get(msg.event);
        if (!set) return;
        const event = { event: msg.event, payload: msg.payload };
        if (typeof msg.source === 'string') event.source = msg.source;
        for (const handler of [...set]) {
          try { handler(event); } catch (err) { console.error(err); }
        }
        break;
      }
      case 'page-call': {
        const fn = this.pageCalls.get(msg.name) ||
          (Object.hasOwn(BUILT_IN_CALLS, msg.name) ? BUILT_IN_CALLS[msg.name] : undefined);
        if (!fn) return;
        try { fn(...(Array.isArray(msg.args) ? msg.args : [])); } catch (err) { console.error(err); }
        break;
      }
      default:
        break;
    }
  }

  sendNow(frame) {
    const text = typeof frame === 'string' || frame instanceof ArrayBuffer ? frame : JSON.stringify(frame);
    if (this.open) this.ws.send(text);
    else this.queue.push(text);
  }

  request(message, bytes) {
    if (this.gone) return Promise.reject(LOST);
    const id = this.nextId++;
    // The id goes first, so that even a refusal of the message unread
    // names it.
    let frame;
    if (bytes) {
      const header = new TextEncoder().encode(JSON.stringify({ id, ...message }));
      const whole = new Uint8Array(4 + header.length + bytes.length);
      new DataView(whole.buffer).setUint32(0, header.length);
      whole.set(header, 4);
      whole.set(bytes, 4 + header.length);
      frame = whole.buffer;
    } else {
      frame = JSON.stringify({ id, ...message });
    }
    if (tooLarge(frame) && !(message.kind === 'call' && message.cmd === LARGE_MESSAGE_COMMAND)) {
      return Promise.reject(TOO_LARGE);
    }
    const { promise, resolve, reject } = deferred();
    this.pending.set(id, { resolve, reject });
    this.sendNow(frame);
    return promise;
  }
}

const bridge = new Bridge();

// The window label and app version, once connected.
export const ready = bridge.hello.promise;

export function invoke(cmd, args = {}) {
  if (args instanceof ArrayBuffer) args = new Uint8Array(args);
  if (args instanceof Uint8Array) return bridge.request({ kind: 'call', cmd }, args);
  return bridge.request({ kind: 'call', cmd, args });
}

// Resolves, with the function that stops listening, once the back end will
// deliver the event to this page.
export async function listen(event, handler) {
  let set = bridge.handlers.get(event);
  if (!set) {
    set = new Set();
    bridge.handlers.set(event, set);
  }
  set.add(handler);
  if (!bridge.live.has(event)) bridge.live.set(event, bridge.request({ kind: 'listen', event }));
  try {
    await bridge.live.get(event);
  } catch (err) {
    set.delete(handler);
    if (set.size === 0) {
      bridge.handlers.delete(event);
      bridge.live.delete(event);
    }
    throw err;
  }
  return () => {
    const current = bridge.handlers.get(event);
    if (!current || !current.delete(handler) || current.size > 0) return;
    bridge.handlers.delete(event);
    bridge.live.delete(event);
    bridge.request({ kind: 'unlisten', event }).catch(() => {});
  };
}

export async function once(event, handler) {
  const stop = await listen(event, (e) => {
    stop();
    handler(e);
  });
  return stop;
}

export function emit(event, payload = null) {
  return bridge.request({ kind: 'emit', event, payload });
}

export function emitTo(label, event, payload = null) {
  return bridge.request({ kind: 'emit', event, payload, target: label });
}

// Registers a function the back end may call by name in this page.
export function onPageCall(name, fn) {
  bridge.pageCalls.set(name, fn);
}

function host(op, args = {}) {
  return bridge.request({ kind: 'host', op, args });
}

export function getVersion() {
  return host('app.version');
}

// The host's updater (check, download, install) and the restart of the
// application; granted to the main window only.
export const updater = {
  check: () => host('updater.check'),
  download: () => host('updater.download'),
  install: () => host('updater.install'),
  downloadAndInstall: () => host('updater.download_and_install'),
};

export const processControl = {
  restart: () => host('process.restart'),
};

// Operations on this page's own window. Sizes and positions are logical
// pixels unless { physical: true } is given.
export const currentWindow = {
  get label() { return bridge.info ? bridge.info.label : null; },
  close: () => host('window.close'),
  hide: () => host('window.hide'),
  show: () => host('window.show'),
  setFocus: () => host('window.set_focus'),
  minimize: () => host('window.minimize'),
  resetMicrophone: () => host('window.reset_microphone'),
  toggleMaximize: () => host('window.internal_toggle_maximize'),
  startDragging: () => host('window.start_dragging'),
  setSize: (width, height, opts = {}) => host('window.set_size', { width, height, physical: !!opts.physical }),
  setPosition: (x, y, opts = {}) => host('window.set_position', { x, y, physical: !!opts.physical }),
  setAlwaysOnTop: (on) => host('window.set_always_on_top', { on: !!on }),
  setSkipTaskbar: (skip) => host('window.set_skip_taskbar', { skip: !!skip }),
  isVisible: () => host('window.is_visible'),
  isFocused: () => host('window.is_focused'),
  isMinimized: () => host('window.is_minimized'),
  isMaximized: () => host('window.is_maximized'),
  innerSize: () => host('window.inner_size'),
  outerSize: () => host('window.outer_size'),
  innerPosition: () => host('window.inner_position'),
  outerPosition: () => host('window.outer_position'),
  scaleFactor: () => host('window.scale_factor'),
  currentMonitor: () => host('window.current_monitor'),
  primaryMonitor: () => host('window.primary_monitor'),
  availableMonitors: () => host('window.available_monitors'),
  title: () => host('window.title'),
};

// The host paints a new window in the pages' theme until its page paints:
// every page tells it the theme it shows (set by /apply-theme.js before this
// module runs) as it connects, and again when the theme changes.
let themeTold = null;
function tellTheme() {
  const theme = document.documentElement.getAttribute('data-theme');
  if ((theme !== 'dark' && theme !== 'light') || theme === themeTold) return;
  themeTold = theme;
  bridge.sendNow({ kind: 'page-theme', theme });
}
tellTheme();
new MutationObserver(tellTheme).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

// Drag regions of frameless windows: a press of the main button on an
// element marked data-twk-drag-region (not on a control inside it) drags the
// window; a double click toggles maximise.
const DRAG_REGION = '[data-twk-drag-region]';
const NO_DRAG = 'button, a, input, select, textarea, [role="button"], .win-ctrl';
function inDragRegion(target) {
  if (!(target instanceof Element)) return false;
  const region = target.closest(DRAG_REGION);
  if (!region) return false;
  const control = target.closest(NO_DRAG);
  return !control || !region.contains(control);
}
document.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || e.detail > 1 || !inDragRegion(e.target)) return;
  currentWindow.startDragging().catch(() => {});
});
document.addEventListener('dblclick', (e) => {
  if (e.button !== 0 || !inDragRegion(e.target)) return;
  currentWindow.toggleMaximize().catch(() => {});
});

// The global form of the same interface, for inline scripts.
window.__TWK__ = Object.freeze({
  invoke, listen, once, emit, emitTo, onPageCall, getVersion, currentWindow, ready,
});

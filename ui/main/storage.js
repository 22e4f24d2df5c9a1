// The main window's page storage: every key this page reads or writes, with
// its default, in one place. Values are strings (JSON text for objects); a
// missing or unreadable key means the default, and storage errors are
// swallowed, so a page whose storage is off still works with its defaults.

export const KEYS = Object.freeze({
  // Sign-in and account.
  authToken: { key: 'auth-token', fallback: null },
  // The service lists the settings and pop-ups read.
  cachedModes: { key: 'cached-modes', fallback: null },
  userShortcuts: { key: 'user-shortcuts', fallback: null },
  // The window frame.
  launchedBefore: { key: 'has-launched-before', fallback: null },
  windowSize: { key: 'main_window_size', fallback: null },
  closeBehavior: { key: 'close-behavior', fallback: 'tray' },
  // The onboarding state this page decides by.
  welcomeDone: { key: 'twk-welcome-done', fallback: null },
  // Settings kept by the page and read at the moment of use.
  appSettings: { key: 'app-settings', fallback: null },
  settingsView: { key: 'settings-view', fallback: null },
  settingsOpenSection: { key: 'settings-open-section', fallback: null },
  actionsOutputMode: { key: 'actions-output-mode', fallback: 'window' },
  trayHintDismissed: { key: 'tray-hint-dismissed-forever', fallback: null },
  // Shared with every window through the appearance script.
  theme: { key: 'twk-theme', fallback: null },
  fontScale: { key: 'twk-font-scale', fallback: null },
  // The setup tour and the what's-new report.
  tourShown: { key: 'twk-settings-tour-shown', fallback: null },
  seenVersion: { key: 'twk-seen-version', fallback: null },
  // Updates.
  updateDismissed: { key: 'update-dismissed-version', fallback: null },
  updateLater: { key: 'update-later-version', fallback: null },
  lastSeenVersion: { key: 'last-seen-version', fallback: null },
  // The satisfaction survey's quiet period (written by the survey window).
  npsDismissedAt: { key: 'nps-dismissed-at', fallback: null },
  npsLastSubmitted: { key: 'nps-last-submitted', fallback: null },
  // Analytics bookkeeping across runs.
  sessionHadSuccess: { key: 'session-had-success', fallback: null },
  sessionsWithoutSuccess: { key: 'sessions-without-success', fallback: null },
  firstTransformTracked: { key: 'first-transform-tracked', fallback: null },
  installTs: { key: 'install-ts', fallback: null },
});

function entry(name) {
  const e = KEYS[name];
  if (!e) throw new Error(`unknown storage name ${name}`);
  return e;
}

// The stored text, or the key's default.
export function read(name) {
  const { key, fallback } = entry(name);
  try {
    const v = localStorage.getItem(key);
    return v === null ? fallback : v;
  } catch (_) {
    return fallback;
  }
}

export function has(name) {
  return read(name) !== null;
}

export function write(name, value) {
  try {
    localStorage.setItem(entry(name).key, String(value));
    return true;
  } catch (_) {
    return false;
  }
}

export function remove(name) {
  try {
    localStorage.removeItem(entry(name).key);
  } catch (_) { /* the next key is removed all the same */ }
}

// The stored JSON value, or undefined when absent or unreadable.
export function readJson(name) {
  const text = read(name);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch (_) {
    return undefined;
  }
}

export function writeJson(name, value) {
  return write(name, JSON.stringify(value));
}

// A stored list, or [] when absent, unreadable or not a list.
export function readList(name) {
  const v = readJson(name);
  return Array.isArray(v) ? v : [];
}

// One switch of `app-settings`: on unless stored exactly false.
export function settingOn(name) {
  const settings = readJson('appSettings');
  return !(settings !== null && typeof settings === 'object' && settings[name] === false);
}

// The `app-settings` object: {} when absent, unreadable or not an object.
export function appSettings() {
  const v = readJson('appSettings');
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

// Changes fields of `app-settings` on the stored object read anew, so the
// owners of different fields never overwrite each other. `change` edits the
// object in place.
export function updateAppSettings(change) {
  const settings = appSettings();
  change(settings);
  return writeJson('appSettings', settings);
}

// Every key of every page of this origin, settings and flags included.
export function clearAll() {
  try {
    localStorage.clear();
  } catch (_) { /* nothing to clear */ }
}

// What the small dialog windows share: their texts, the application
// version, the operating-system name the service files reports under, and
// closing their own window.
import { initLanguage } from '/assets/i18n.js';
import { getVersion, currentWindow } from '/assets/backend.js';

// The interface texts of the page; a failing table leaves English.
export async function setUpTexts() {
  try {
    await initLanguage();
  } catch (err) {
    console.error('[dialog] texts:', err);
  }
}

let versionAsked = null;

// The running version, "0.0.0" when the host cannot say.
export function appVersion() {
  versionAsked ??= getVersion().then((v) => (typeof v === 'string' && v !== '' ? v : '0.0.0'), () => '0.0.0');
  return versionAsked;
}

// "windows", "mac" or "linux", from the user agent.
export function osName(agent = navigator.userAgent) {
  if (/Windows/.test(agent)) return 'windows';
  if (/Mac/.test(agent)) return 'mac';
  return 'linux';
}

export function closeSelf() {
  try {
    currentWindow.close().catch(() => {});
  } catch (_) { /* the window is already gone */ }
}

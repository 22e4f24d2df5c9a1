// What the small dialog windows share: their texts, the application
// version, closing their own window, and the mark of their first frame.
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

export function closeSelf() {
  try {
    currentWindow.close().catch(() => {});
  } catch (_) { /* the window is already gone */ }
}

// The time of the page's first translated frame, for the page benchmarks.
export function markPainted() {
  requestAnimationFrame(() => { window.pagePaintedMs = performance.now(); });
}

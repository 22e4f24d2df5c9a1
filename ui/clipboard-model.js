// What the clipboard panel shows of its entries, apart from the page: the
// display order, the application names, the ages and which thumbnails may
// be shown. No DOM here, so the rules are tested on their own.

// Executable names, lower-cased and without their extension, and the names
// people know them by.
const APP_NAMES = Object.freeze({
  __proto__: null,
  code: 'VS Code',
  chrome: 'Chrome',
  msedge: 'Edge',
  firefox: 'Firefox',
  'tarnwick-ai': 'Tarnwick',
  explorer: 'Explorer',
  slack: 'Slack',
  discord: 'Discord',
  notion: 'Notion',
  outlook: 'Outlook',
  winword: 'Word',
  excel: 'Excel',
  powerpnt: 'PowerPoint',
  teams: 'Teams',
  'ms-teams': 'Teams',
  terminal: 'Terminal',
  windowsterminal: 'Terminal',
  cmd: 'Command Prompt',
  powershell: 'PowerShell',
});

// Pinned entries first, then the others, each group in the list's order
// (newest first). Rows are numbered in this order.
export function displayOrder(list) {
  const items = Array.isArray(list) ? list.filter((i) => i && typeof i === 'object') : [];
  return [...items.filter((i) => i.pinned === true), ...items.filter((i) => i.pinned !== true)];
}

// The name shown for an entry's source application; null when there is
// none to show (the page says "Unknown app" in the interface language).
export function appName(sourceApp) {
  const trimmed = typeof sourceApp === 'string' ? sourceApp.trim() : '';
  if (trimmed === '' || trimmed.toLowerCase() === 'unknown') return null;
  const bare = trimmed.replace(/\.(exe|app)$/i, '');
  const known = APP_NAMES[bare.toLowerCase()];
  if (known) return known;
  if (bare === '') return null;
  const [first, ...rest] = bare;
  return first.toUpperCase() + rest.join('').toLowerCase();
}

// How long ago an entry was copied, in whole units: { unit: 'now' } under a
// minute, else { unit: 'm' | 'h' | 'd', n }. A timestamp in the future (a
// clock set back) counts as now.
export function age(timestampMs, nowMs) {
  const seconds = (Number(nowMs) - Number(timestampMs)) / 1000;
  if (!Number.isFinite(seconds) || seconds < 60) return { unit: 'now' };
  if (seconds < 3600) return { unit: 'm', n: Math.floor(seconds / 60) };
  if (seconds < 86400) return { unit: 'h', n: Math.floor(seconds / 3600) };
  return { unit: 'd', n: Math.floor(seconds / 86400) };
}

const JPEG_DATA_URL = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;

// Only a JPEG picture held in the address itself may become an image
// source: nothing is fetched and no other kind of address is followed.
export function isShownThumb(value) {
  return typeof value === 'string' && JPEG_DATA_URL.test(value);
}

// The row's text: the preview, or the text when the preview is empty.
export function rowText(item) {
  const preview = typeof item?.preview === 'string' ? item.preview : '';
  if (preview !== '') return preview;
  return typeof item?.text === 'string' ? item.text : '';
}

export function isImage(item) {
  return item?.kind === 'image';
}

// An image entry's size ("160×90"), from the preview the history writes
// for it ("Image 160×90"), so that the page says the rest in the interface
// language; null for any other entry or preview.
export function imageSize(item) {
  if (!isImage(item) || typeof item.preview !== 'string') return null;
  const m = /^Image (\d{1,6}\u00D7\d{1,6})$/.exec(item.preview);
  return m ? m[1] : null;
}

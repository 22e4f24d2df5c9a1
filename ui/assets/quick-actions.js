// The action list the action pages share: the built-in actions, the user's
// custom actions (from the page copy of the service's mode list under
// `cached-modes`) and the user's layout of the list (order, favourites,
// hidden ids) under `twk-quick-actions`. No back-end calls; every read of
// storage survives a storage that is off or holds garbage.

const LAYOUT_KEY = 'twk-quick-actions';
const MODES_KEY = 'cached-modes';

export const BUILT_IN_ACTIONS = Object.freeze([
  { id: 'fix', label: 'Fix grammar', icon: 'check' },
  { id: 'professional', label: 'Make professional', icon: 'pen' },
  { id: 'shorten', label: 'Shorten', icon: 'scissors' },
  { id: 'translate', label: 'Translate', icon: 'globe' },
  { id: 'summarize', label: 'Summarize', icon: 'lines' },
  { id: 'reply', label: 'Draft reply', icon: 'reply' },
  { id: 'quick_reply', label: 'Quick reply', icon: 'reply' },
  { id: 'decline_reply', label: 'Decline politely', icon: 'close' },
  { id: 'friendly', label: 'Make friendly', icon: 'smile' },
  { id: 'email', label: 'Write as email', icon: 'mail' },
  { id: 'message', label: 'Write as message', icon: 'chat' },
  { id: 'elaborate', label: 'Expand', icon: 'expand' },
  { id: 'explain', label: 'Explain simply', icon: 'lightbulb' },
  { id: 'bullet_points', label: 'Bullet points', icon: 'bullets' },
].map((a) => Object.freeze({ ...a, custom: false, prompt: '' })));

export const DEFAULT_FAVORITES = Object.freeze(['fix', 'professional', 'shorten', 'translate', 'summarize']);

// The first rule whose pattern occurs in "label prompt" (any case) names the
// icon of a custom action.
const ICON_RULES = Object.freeze([
  [['translat', 'language', 'english', 'spanish', 'german', 'french', 'albanian'], 'globe'],
  [['reply', 'respond', 'answer'], 'reply'],
  [['mail', 'e-mail', 'email'], 'mail'],
  [['message', 'chat', 'slack', 'whatsapp', 'text'], 'chat'],
  [['summar', 'tldr', 'short', 'condense', 'brief'], 'lines'],
  [['bullet', 'list', 'points'], 'bullets'],
  [['grammar', 'fix', 'correct', 'spell'], 'check'],
  [['friendly', 'casual', 'funny', 'joke', 'witty', 'nice'], 'smile'],
  [['professional', 'formal', 'polish', 'business'], 'pen'],
  [['expand', 'longer', 'elaborate', 'extend'], 'expand'],
  [['explain', 'simple', 'eli5', 'clarif'], 'lightbulb'],
  [['quote', 'cite', 'citation'], 'quote'],
  [['search', 'find', 'research'], 'search'],
  [['copy', 'duplicate'], 'copy'],
  [['voice', 'dictat', 'speech'], 'mic'],
  [['code', 'script', 'program'], 'clipboard'],
]);
const FALLBACK_ICONS = Object.freeze(['wand', 'bolt', 'star', 'target', 'chart', 'cap', 'swap', 'scan']);

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch (_) {
    return null;
  }
}

function readJson(key) {
  try {
    const raw = storage()?.getItem(key);
    return raw == null ? undefined : JSON.parse(raw);
  } catch (_) {
    return undefined;
  }
}

// The icon of a custom action: by its words, else a stable pick by its id.
export function customActionIcon(id, label, prompt) {
  const text = `${label ?? ''} ${prompt ?? ''}`.toLowerCase();
  for (const [patterns, name] of ICON_RULES) {
    if (patterns.some((p) => text.includes(p))) return name;
  }
  let h = 0;
  const s = String(id ?? '');
  for (let i = 0; i < s.length; i += 1) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return FALLBACK_ICONS[h % FALLBACK_ICONS.length];
}

export function customActions() {
  const modes = readJson(MODES_KEY);
  if (!Array.isArray(modes)) return [];
  const out = [];
  for (const m of modes) {
    if (!m || typeof m !== 'object' || m.custom !== true) continue;
    if (typeof m.value !== 'string' || m.value === '') continue;
    const label = typeof m.label === 'string' && m.label !== '' ? m.label : m.value;
    const prompt = typeof m.prompt === 'string' ? m.prompt : '';
    out.push({ id: m.value, label, icon: customActionIcon(m.value, label, prompt), custom: true, prompt });
  }
  return out;
}

function defaultLayout() {
  return { order: BUILT_IN_ACTIONS.map((a) => a.id), favorites: [...DEFAULT_FAVORITES], hidden: [] };
}

export function loadLayout() {
  const stored = readJson(LAYOUT_KEY);
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return defaultLayout();
  const list = (v, fallback) => (Array.isArray(v) ? v : fallback);
  return {
    order: list(stored.order, []),
    favorites: list(stored.favorites, [...DEFAULT_FAVORITES]),
    hidden: list(stored.hidden, []),
  };
}

export function saveLayout(layout) {
  try {
    storage()?.setItem(LAYOUT_KEY, JSON.stringify(layout));
  } catch (_) { /* the layout stays as it was */ }
}

// Stars a new action and hides the built-in it replaces (either may be
// null) in the stored layout; with neither, nothing is written.
export function recordNewAction(favorite, hides) {
  if (!favorite && !hides) return;
  const layout = loadLayout();
  if (favorite && !layout.favorites.includes(favorite)) layout.favorites.push(favorite);
  if (hides && !layout.hidden.includes(hides)) layout.hidden.push(hides);
  saveLayout(layout);
}

export function orderedActions(layout) {
  const order = Array.isArray(layout?.order) ? layout.order : [];
  const position = new Map();
  order.forEach((id, i) => { if (!position.has(id)) position.set(id, i); });
  const all = [...BUILT_IN_ACTIONS.map((a) => ({ ...a })), ...customActions()];
  const key = (a) => (position.has(a.id) ? position.get(a.id) : Infinity);
  // Array sort is stable: equal keys keep built-ins first, then storage order.
  return all.sort((a, b) => (key(a) === key(b) ? 0 : key(a) < key(b) ? -1 : 1));
}

export function visibleActions(layout) {
  const hidden = new Set(Array.isArray(layout?.hidden) ? layout.hidden : []);
  return orderedActions(layout).filter((a) => !hidden.has(a.id));
}

// The label an action shows: a custom action's own name, a built-in's text
// under "mode.<id>" in the interface tables (`translate` is the page's `t`),
// else its English label.
export function actionLabel(action, translate) {
  if (action.custom) return action.label;
  const key = `mode.${action.id}`;
  const text = translate(key);
  return text === key ? action.label : text;
}

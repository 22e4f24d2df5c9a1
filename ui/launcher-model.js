// The launcher's rules apart from its page: the calculator, the usage
// record that orders the tools, clipboard row titles, key caps and the chat
// transcript. No DOM here, so each rule is tested on its own.

// --- calculator ------------------------------------------------------------

const CALC_CHARS = /^[0-9.,+\-*/%^()]+$/;
const CALC_OPERATOR = /[+\-*/%^]/;
const PLAIN_NUMBER = /^[+-]?\d+(?:[.,]\d+)?$/;

// Recursive descent over the text with a comma read as a decimal point:
//   expression = term { ("+" | "-") term }
//   term       = factor { ("*" | "/" | "%") factor }
//   factor     = "+" factor | "-" factor | primary [ "^" factor ]
//   primary    = "(" expression ")" | digits [ "." digits ]
// Throws on anything else.
function evaluate(text) {
  let at = 0;
  const peek = () => text[at];
  const fail = () => { throw new SyntaxError(`unexpected input at ${at}`); };

  function primary() {
    if (peek() === '(') {
      at += 1;
      const v = expression();
      if (peek() !== ')') fail();
      at += 1;
      return v;
    }
    const start = at;
    while (at < text.length && text[at] >= '0' && text[at] <= '9') at += 1;
    if (at === start) fail();
    if (peek() === '.') {
      const point = at;
      at += 1;
      while (at < text.length && text[at] >= '0' && text[at] <= '9') at += 1;
      if (at === point + 1) fail();
    }
    return Number(text.slice(start, at));
  }
  function factor() {
    if (peek() === '+') { at += 1; return factor(); }
    if (peek() === '-') { at += 1; return -factor(); }
    const base = primary();
    if (peek() === '^') { at += 1; return base ** factor(); }
    return base;
  }
  function term() {
    let v = factor();
    for (let op = peek(); op === '*' || op === '/' || op === '%'; op = peek()) {
      at += 1;
      const rhs = factor();
      if (op === '*') v *= rhs;
      else if (op === '/') v /= rhs;
      else v %= rhs;  // the remainder keeps the dividend's sign
    }
    return v;
  }
  function expression() {
    let v = term();
    for (let op = peek(); op === '+' || op === '-'; op = peek()) {
      at += 1;
      const rhs = term();
      v = op === '+' ? v + rhs : v - rhs;
    }
    return v;
  }

  const value = expression();
  if (at !== text.length) fail();
  return value;
}

// The result of arithmetic typed as `raw`, as text, or null when the text
// is not a calculation (a plain number, words, a broken expression) or its
// value is not finite. 12 significant digits, written as the shortest form.
export function calculate(raw) {
  const text = String(raw ?? '').replace(/\s+/g, '');
  if (!CALC_CHARS.test(text) || !/\d/.test(text) || !CALC_OPERATOR.test(text) || PLAIN_NUMBER.test(text)) return null;
  let value;
  try {
    value = evaluate(text.replaceAll(',', '.'));
  } catch (_) {
    return null;  // a syntax error, or nesting deeper than the stack
  }
  if (!Number.isFinite(value)) return null;
  return String(Number(value.toPrecision(12)));
}

// --- usage record ----------------------------------------------------------

export const USAGE_KEY = 'launcher-frecency';
export const MAX_USES = 200;
const DAY_MS = 86_400_000;
const HALF_LIFE_DAYS = 14;

// The stored record as an object of tool id -> {n, t}; anything unreadable
// is left out, a record that is not an object at all is empty.
export function parseUsage(stored) {
  const out = Object.create(null);
  let parsed;
  try {
    parsed = JSON.parse(stored);
  } catch (_) {
    return out;
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return out;
  for (const [id, rec] of Object.entries(parsed)) {
    if (!id.startsWith('tool-') || rec === null || typeof rec !== 'object') continue;
    const n = Number(rec.n);
    const t = Number(rec.t);
    if (!Number.isFinite(n) || !Number.isFinite(t) || n < 0) continue;
    out[id] = { n: Math.min(n, MAX_USES), t };
  }
  return out;
}

// Uses weighted by age: the weight halves every 14 days.
export function toolScore(record, nowMs) {
  if (!record) return 0;
  return record.n * 0.5 ** ((nowMs - record.t) / DAY_MS / HALF_LIFE_DAYS);
}

// The record after one more use of the tool; only tool ids are recorded.
export function recordUse(usage, id, nowMs) {
  const next = Object.assign(Object.create(null), usage);
  if (!String(id).startsWith('tool-')) return next;
  const before = usage[id] ?? { n: 0, t: 0 };
  next[id] = { n: Math.min(before.n + 1, MAX_USES), t: nowMs };
  return next;
}

// Highest score first; equal scores keep the given order.
export function sortTools(tools, usage, nowMs) {
  return tools
    .map((tool, i) => ({ tool, i, score: toolScore(usage[tool.id], nowMs) }))
    .sort((a, b) => b.score - a.score || a.i - b.i)
    .map((x) => x.tool);
}

// --- rows --------------------------------------------------------------------

const TITLE_MAX = 70;

// A clipboard entry in one line: its preview (or text), runs of white space
// as one space, at most 70 characters with an ellipsis.
export function clipTitle(item) {
  const preview = typeof item?.preview === 'string' && item.preview !== '' ? item.preview : item?.text;
  const line = String(preview ?? '').replace(/\s+/g, ' ').trim();
  const chars = [...line];
  return chars.length > TITLE_MAX ? `${chars.slice(0, TITLE_MAX - 1).join('')}…` : line;
}

const MAC_KEYS = Object.freeze({ __proto__: null, ctrl: '⌘', cmd: '⌘', shift: '⇧', alt: '⌥' });

// The key caps of an accelerator ("Ctrl + Shift + K"), with the Mac
// symbols on a Mac.
export function keyCaps(accelerator, mac) {
  if (typeof accelerator !== 'string' || accelerator.trim() === '') return [];
  return accelerator.split('+').map((k) => k.trim()).filter((k) => k !== '')
    .map((k) => (mac ? MAC_KEYS[k.toLowerCase()] ?? k : k));
}

// --- chat --------------------------------------------------------------------

export const CHAT_WINDOW_TURNS = 10;

// The last ten turns as the service reads them.
export function transcript(turns) {
  return turns.slice(-CHAT_WINDOW_TURNS)
    .map((turn) => `${turn.role === 'user' ? 'User' : 'Assistant'}: ${turn.text}`)
    .join('\n');
}

// Characters added per frame while an answer is revealed.
export function revealStep(length) {
  return Math.max(2, Math.round(length / 120));
}

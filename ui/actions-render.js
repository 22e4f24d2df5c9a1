// The text rules of the quick-actions pop-up that need no page: the answer's
// blocks (paragraphs, lists, inline code), the one-line preview of the
// captured text, the reveal pace, the loading labels, the manual-paste hint
// and the formatting HTML rebuilt from the user's edits. The page turns the
// blocks into elements with text nodes, so an answer never becomes markup.

export const LONG_RESULT = 220;
const PREVIEW_MAX = 90;

// Inline pieces of a line: [{ text, code }], code for a run between two
// backticks that holds no backtick and no line break.
export function inlinePieces(line) {
  const out = [];
  const re = /`([^`\n]+)`/g;
  let at = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    if (m.index > at) out.push({ text: line.slice(at, m.index), code: false });
    out.push({ text: m[1], code: true });
    at = m.index + m[0].length;
  }
  if (at < line.length || out.length === 0) out.push({ text: line.slice(at), code: false });
  return out;
}

const BULLET = /^ *[-*•]\s+/;
const NUMBER = /^ *\d+[.)]\s+/;

// The answer as blocks: { kind: 'p' | 'ul' | 'ol', lines: [pieces] }.
// Paragraphs break at blank lines; a paragraph whose every line is a bullet
// (or every line a number) is a list. Nothing else is interpreted.
export function resultBlocks(text) {
  const blocks = [];
  for (const para of String(text ?? '').split(/\n\s*\n/)) {
    if (para === '') continue;
    const lines = para.split('\n');
    let kind = 'p';
    if (lines.every((l) => BULLET.test(l))) kind = 'ul';
    else if (lines.every((l) => NUMBER.test(l))) kind = 'ol';
    const strip = kind === 'ul' ? BULLET : kind === 'ol' ? NUMBER : null;
    blocks.push({ kind, lines: lines.map((l) => inlinePieces(strip ? l.replace(strip, '') : l)) });
  }
  return blocks;
}

// Whether `more` appended to `shown` leaves every block of resultBlocks
// as it was but the last, a plain paragraph whose last line grows by
// `more`: no line break and no backtick comes, the last line already holds
// a word (so no new paragraph starts), and whether that line reads as a
// list item does not change. Decided from the last line's start, without
// reading the whole answer again: a reveal frame of a long answer then
// costs what it adds.
export function appendKeepsBlocks(shown, more) {
  if (more === '' || more.includes('\n') || more.includes('`')) return false;
  const line = shown.slice(shown.lastIndexOf('\n') + 1);
  if (!/\S/.test(line)) return false;
  const grown = line + more;
  return BULLET.test(line) === BULLET.test(grown) && NUMBER.test(line) === NUMBER.test(grown);
}

// One line of the captured text for the context strip: whitespace runs
// collapsed; past 90 characters cut at the last whole word and "…" added.
export function previewText(text) {
  const flat = String(text ?? '').trim().replace(/\s+/g, ' ');
  if (flat.length <= PREVIEW_MAX) return flat;
  const cut = flat.slice(0, PREVIEW_MAX);
  const space = cut.search(/\s\S*$/);
  return `${space > 0 ? cut.slice(0, space) : cut}…`;
}

// Characters revealed in the next frame: a tenth of what is still hidden,
// at least one.
export function revealStep(revealed, target) {
  const rest = target - revealed;
  if (rest <= 0) return revealed;
  return Math.min(target, revealed + Math.max(1, Math.ceil(rest / 10)));
}

// The key of the loading label of a mode.
export function loadingKey(mode, language) {
  const known = ['fix', 'professional', 'friendly', 'summarize', 'elaborate', 'explain', 'reply', 'bullet_points'];
  if (known.includes(mode)) return { key: `actions.loadingMode.${mode}` };
  if (mode === 'translate') {
    return language ? { key: 'actions.loadingMode.translateTo', params: { language } } : { key: 'actions.loadingMode.translate' };
  }
  return { key: 'actions.loading' };
}

export const REPLY_MODES = Object.freeze(['reply', 'quick_reply', 'email_reply', 'decline_reply']);

// The Insert row's icon and label key for a mode and a known app name.
export function insertLabel(mode, app) {
  const reply = REPLY_MODES.includes(mode);
  const key = reply ? (app ? 'actions.insert.addIn' : 'actions.insert.add')
    : (app ? 'actions.insert.replaceIn' : 'actions.insert.replace');
  return { icon: reply ? 'below' : 'swap', key };
}

// The manual-paste hint as pieces [{ text, key }]: the closing "it's on
// your clipboard" sentence removed, the paste keys marked as key caps.
export function hintPieces(hint) {
  const s = String(hint ?? '')
    .replace(/\s*(?:it['\u2019]s on your clipboard|copied to clipboard)\.?\s*$/i, '')
    .trim();
  const out = [];
  const re = /Ctrl\+V|⌘V|Cmd\+V|\bInsert\b/g;
  let at = 0;
  for (let m = re.exec(s); m; m = re.exec(s)) {
    if (m.index > at) out.push({ text: s.slice(at, m.index), key: false });
    out.push({ text: m[0], key: true });
    at = m.index + m[0].length;
  }
  if (at < s.length) out.push({ text: s.slice(at), key: false });
  return out;
}

const FORMAT_TAGS = Object.freeze({ B: 'b', STRONG: 'b', I: 'i', EM: 'i', U: 'u', STRIKE: 's', S: 's', DEL: 's' });
const BLOCK_TAGS = new Set(['P', 'DIV']);

function escapeText(s) {
  return s.replace(/[&<>]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : '&gt;'));
}

// The formatting HTML of an edited result, or null when the user added no
// bold, italic, underline or strike: text escaped, line breaks as br,
// paragraphs and divisions as p, other elements by their content only.
export function formattingHtml(root) {
  if (!root || !root.querySelector(Object.keys(FORMAT_TAGS).join(','))) return null;
  const walk = (node) => {
    let out = '';
    for (const child of node.childNodes) {
      if (child.nodeType === 3) {
        out += escapeText(child.nodeValue);
      } else if (child.nodeType === 1) {
        const name = child.tagName;
        if (name === 'BR') out += '<br>';
        // The pieces of a long paragraph: each after the first starts a line.
        else if (child.classList?.contains('stream-piece')) out += `${child.previousElementSibling?.classList?.contains('stream-piece') ? '<br>' : ''}${walk(child)}`;
        else if (FORMAT_TAGS[name]) out += `<${FORMAT_TAGS[name]}>${walk(child)}</${FORMAT_TAGS[name]}>`;
        else if (BLOCK_TAGS.has(name)) out += `<p>${walk(child)}</p>`;
        else out += walk(child);
      }
    }
    return out;
  };
  return walk(root);
}

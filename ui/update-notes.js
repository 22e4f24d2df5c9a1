// The release notes as the update window shows them: at most three lines,
// list markers, headings and version lines taken out.
export const MAX_NOTE_LINES = 3;
const MARKER = /^\s*(?:[-*•]|\d+[.)])\s*/;
const VERSION_LINE = /^tarnwick ai\s*v?\d/i;

export function noteLines(notes) {
  if (typeof notes !== 'string') return [];
  const out = [];
  // Line by line, so that a huge text is read only up to its third note.
  for (let start = 0; start <= notes.length && out.length < MAX_NOTE_LINES;) {
    let end = notes.indexOf('\n', start);
    if (end < 0) end = notes.length;
    const line = notes.slice(start, end).replace(/\r$/, '').replace(MARKER, '').trim();
    start = end + 1;
    if (line === '' || line.startsWith('#') || VERSION_LINE.test(line)) continue;
    out.push(line);
  }
  return out;
}

// Text helpers shared by the pages: escaping for the few places that build
// markup, and the matching used by search fields.

const ENTITIES = Object.freeze({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#x27;' });

// The text as HTML text: & < > " and ' become entities, so the result is
// safe both between tags and inside a quoted attribute.
export function escape(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// Case-insensitive: the text contains the query, or the query's characters
// occur in the text in order. An empty query matches everything.
export function fuzzyMatch(query, text) {
  const q = String(query ?? '').toLowerCase();
  const s = String(text ?? '').toLowerCase();
  if (s.includes(q)) return true;
  const wanted = [...q];
  let i = 0;
  for (const ch of s) {
    if (ch === wanted[i]) i += 1;
    if (i === wanted.length) return true;
  }
  return false;
}

// The escaped text with the first case-insensitive occurrence of the query
// wrapped in <span class="highlight">. The search runs on the plain text, so
// a query never matches inside an entity.
export function highlight(text, query) {
  const s = String(text ?? '');
  const q = String(query ?? '');
  if (!q) return escape(s);
  const at = s.toLowerCase().indexOf(q.toLowerCase());
  // Lower-casing can change the length (İ becomes i̇); then the offsets of
  // the two forms no longer line up and the text is shown unmarked.
  if (at < 0 || s.toLowerCase().length !== s.length) return escape(s);
  return `${escape(s.slice(0, at))}<span class="highlight">${escape(s.slice(at, at + q.length))}</span>${escape(s.slice(at + q.length))}`;
}

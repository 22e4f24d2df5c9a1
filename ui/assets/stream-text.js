// A long text shown as it grows, for the pages that reveal an answer a
// little per frame (the quick-actions pop-up, the result window, the
// launcher chat) and the step outputs of the workflow results page.
//
// The browser lays out a block's whole text again whenever any of it
// changes, and a line of tens of kilobytes with no break in it costs far
// more than its length to wrap. So the text goes into pieces of its own
// blocks: a piece ends at the first line break after PIECE characters (the
// break itself becomes the end of the block, which shows the same and
// copies as the same line break), or after LONG_RUN characters where no
// line break came (a base64 blob, a long URL, minified code). A new frame
// appends its characters to the last piece's text node, so it costs what
// it adds and the size of one piece, never the whole answer.

const PIECE = 2048;
const LONG_RUN = 4096;
// What a finished piece of 2,048 to 4,096 characters is taken to measure
// before it was ever drawn (about 40 lines of a pop-up's width).
const PIECE_HEIGHT = 800;

export class StreamText {
  // `host` receives the pieces; `tail` (optional) is an element kept at the
  // end of the last piece, such as a caret.
  constructor(host, { tail = null } = {}) {
    this.host = host;
    this.tail = tail;
    this.text = '';
    this.node = null;
    this.count = 0;
    this.closed = false;
  }

  // Empties the host.
  reset() {
    this.host.replaceChildren();
    this.text = '';
    this.node = null;
    this.count = 0;
    this.closed = false;
  }

  // Shows `value`: only its new end when it continues what is shown,
  // otherwise from the start.
  show(value) {
    const v = String(value ?? '');
    if (v === this.text) return;
    if (!v.startsWith(this.text) || this.node === null) this.reset();
    this.add(v.slice(this.text.length));
  }

  add(more) {
    this.text += more;
    let at = 0;
    while (at < more.length) {
      if (this.node === null || this.closed) this.newPiece();
      let end = more.length;
      const room = LONG_RUN - this.count;
      if (end - at > room) end = at + room;
      // The first line break once the piece holds PIECE characters ends it.
      const from = Math.max(at, at + PIECE - this.count);
      const nl = from < end ? more.indexOf('\n', from) : -1;
      if (nl !== -1 && nl < end) {
        this.append(more.slice(at, nl));
        this.closed = true;
        at = nl + 1;
        continue;
      }
      this.append(more.slice(at, end));
      at = end;
      if (this.count >= LONG_RUN) this.closed = true;
    }
  }

  append(s) {
    if (s !== '') this.node.appendData(s);
    this.count += s.length;
  }

  newPiece() {
    // A finished piece is laid out and painted only while it is in view:
    // 100 KB shown at once (a step output), or a reveal that scrolled past
    // its start, cost what is on screen. Until the browser has drawn it, it
    // counts as PIECE_HEIGHT tall; then as tall as it was drawn. The piece
    // that grows stays as it is (it is where the view follows the text, and
    // its end may hold a caret).
    const done = this.node?.parentNode;
    if (done) {
      done.style.contentVisibility = 'auto';
      done.style.containIntrinsicBlockSize = `auto ${PIECE_HEIGHT}px`;
    }
    const piece = document.createElement('span');
    piece.className = 'stream-piece';
    piece.style.display = 'block';
    this.node = document.createTextNode('');
    piece.append(this.node);
    if (this.tail) piece.append(this.tail);
    this.host.append(piece);
    this.count = 0;
    this.closed = false;
  }
}

// Fills `host` with `text` in pieces at once (a step output that arrives
// whole).
export function showLongText(host, text) {
  const s = new StreamText(host);
  s.show(text);
  return s;
}

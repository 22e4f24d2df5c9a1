// A searchable model list in front of a hidden native <select>: the input
// filters the select's options (every word of the query must occur in an
// option's text or value), the matching words are marked, and a choice sets
// the select's value and raises its change. The select stays the source of
// truth; option texts go in as text, never as markup.

// The query's lower-case words.
export function queryWords(query) {
  return String(query ?? '').toLowerCase().split(/\s+/).filter((w) => w !== '');
}

// The options (each {text, value}, with `hay` = lower-cased "text value"
// added by `prepare`) that hold every word, in list order, as indexes.
export function filterOptions(options, words) {
  const out = [];
  outer: for (let i = 0; i < options.length; i += 1) {
    const hay = options[i].hay;
    for (const w of words) if (!hay.includes(w)) continue outer;
    out.push(i);
  }
  return out;
}

export function prepare(options) {
  return options.map((o) => ({ ...o, hay: `${o.text} ${o.value}`.toLowerCase() }));
}

// The ranges of `text` to mark: every occurrence of every word, case
// ignored, merged where they touch. A text whose lower-case form has
// another length (so offsets would not line up) is not marked.
export function markRanges(text, words) {
  const lower = text.toLowerCase();
  if (lower.length !== text.length || words.length === 0) return [];
  const ranges = [];
  for (const w of words) {
    for (let at = lower.indexOf(w); at >= 0; at = lower.indexOf(w, at + w.length)) ranges.push([at, at + w.length]);
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}

// The option text as nodes: text nodes with <mark> around the ranges.
export function markedNodes(text, ranges) {
  const nodes = [];
  let at = 0;
  for (const [from, to] of ranges) {
    if (from > at) nodes.push(document.createTextNode(text.slice(at, from)));
    const mark = document.createElement('mark');
    mark.textContent = text.slice(from, to);
    nodes.push(mark);
    at = to;
  }
  if (at < text.length) nodes.push(document.createTextNode(text.slice(at)));
  return nodes;
}

const RENDER_STEP = 30;     // rows drawn at a time (the list shows about ten)
const MORE_WITHIN_PX = 120;  // scrolled this near the end: draw the next rows

export class ModelCombo {
  // `combo`: the wrapper; `input`: the text field; `list`: the list box;
  // `select`: the native select it drives; `emptyText`: a function giving
  // the "nothing matches" text.
  constructor({ combo, input, list, select, emptyText }) {
    Object.assign(this, { combo, input, list, select, emptyText });
    this.options = [];
    this.matches = [];
    this.words = [];
    this.shown = 0;
    this.active = -1;
    this.isOpen = false;
    this.query = null;  // what the person typed since the list opened or a choice
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-expanded', 'false');
    input.setAttribute('aria-controls', list.id);
    input.autocomplete = 'off';
    input.spellcheck = false;
    list.setAttribute('role', 'listbox');
    list.hidden = true;

    input.addEventListener('focus', () => {
      this.open();
      input.select();
    });
    input.addEventListener('input', () => {
      this.query = input.value;
      if (this.isOpen) this.filter(input.value);
      else this.open();
    });
    input.addEventListener('keydown', (e) => this.onKey(e));
    input.addEventListener('blur', () => this.close());
    list.addEventListener('mousedown', (e) => {
      e.preventDefault();
      const item = e.target instanceof Element ? e.target.closest('[role="option"]') : null;
      if (item && item.dataset.index !== undefined) this.choose(Number(item.dataset.index));
    });
    list.addEventListener('scroll', () => {
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - MORE_WITHIN_PX) this.render(this.shown + RENDER_STEP);
    });
    document.addEventListener('pointerdown', (e) => {
      if (this.isOpen && !combo.contains(e.target)) this.close();
    }, true);
    select.addEventListener('change', () => this.sync());
    this.reload();
  }

  // Reads the select's options again (after it was rebuilt).
  // A list rebuilt while the person types in it (the back end's answer to
  // the choice they just made) keeps what they typed and filters by it.
  reload() {
    this.options = prepare([...this.select.options].map((o) => ({ text: o.text, value: o.value })));
    if (this.isOpen && this.query !== null) this.filter(this.query);
    else this.sync();
  }

  selectedText() {
    const o = this.select.selectedOptions[0];
    return o ? o.text : '';
  }

  // The input shows the chosen option; an open list filters again. Shown
  // in a field that has the focus, it is selected as the focus selects it,
  // so the next key replaces it (a list rebuilt between the focus and the
  // first key left the caret after it, and the query was typed onto it).
  sync() {
    this.query = null;
    this.input.value = this.selectedText();
    if (this.isOpen) this.filter('');
    if (document.activeElement === this.input) this.input.select();
  }

  open() {
    this.isOpen = true;
    this.combo.classList.add('open');
    this.input.setAttribute('aria-expanded', 'true');
    this.list.hidden = false;
    this.filter(this.input.value === this.selectedText() ? '' : this.input.value);
  }

  close() {
    if (!this.isOpen) return;
    this.isOpen = false;
    this.combo.classList.remove('open');
    this.input.setAttribute('aria-expanded', 'false');
    this.input.removeAttribute('aria-activedescendant');
    this.list.hidden = true;
    this.query = null;
    this.input.value = this.selectedText();
  }

  filter(query) {
    this.words = queryWords(query);
    this.matches = filterOptions(this.options, this.words);
    this.shown = 0;
    this.list.replaceChildren();
    this.list.scrollTop = 0;
    if (this.matches.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'model-combo-empty';
      empty.textContent = this.emptyText();
      this.list.append(empty);
    }
    const selected = this.select.value;
    const at = this.matches.findIndex((i) => this.options[i].value === selected);
    this.setActive(at >= 0 ? at : (this.matches.length > 0 ? 0 : -1));
    if (this.shown === 0) this.render(RENDER_STEP);
  }

  // Draws the matches up to `upTo` (a long list grows as it is scrolled or
  // walked with the arrows, so a key never rebuilds hundreds of rows).
  render(upTo) {
    const end = Math.min(this.matches.length, upTo);
    if (end <= this.shown) return;
    const id = this.combo.id;
    const selected = this.select.value;
    const frag = document.createDocumentFragment();
    for (let n = this.shown; n < end; n += 1) {
      const o = this.options[this.matches[n]];
      const item = document.createElement('div');
      item.className = 'model-combo-option';
      item.id = `${id}-opt-${n}`;
      item.setAttribute('role', 'option');
      item.dataset.index = String(n);
      item.setAttribute('aria-selected', o.value === selected ? 'true' : 'false');
      item.append(...markedNodes(o.text, markRanges(o.text, this.words)));
      frag.append(item);
    }
    this.list.append(frag);
    this.shown = end;
  }

  setActive(n) {
    this.list.querySelector('.model-combo-option.is-active')?.classList.remove('is-active');
    this.active = n;
    if (n < 0) {
      this.input.removeAttribute('aria-activedescendant');
      return;
    }
    if (n >= this.shown) this.render(Math.max(n + 1, RENDER_STEP));
    const item = this.list.children[n];
    if (!item) return;
    item.classList.add('is-active');
    this.input.setAttribute('aria-activedescendant', item.id);
    // The first row of a freshly drawn list is in view already; scrolling
    // would only force a layout in the middle of a key press.
    if (n > 0 || this.list.scrollTop > 0) item.scrollIntoView({ block: 'nearest' });
  }

  choose(n) {
    const index = this.matches[n];
    if (index === undefined) return;
    this.select.value = this.options[index].value;
    this.select.dispatchEvent(new Event('change', { bubbles: true }));
    this.close();
  }

  onKey(e) {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!this.isOpen) {
        this.open();
        return;
      }
      const count = this.matches.length;
      if (count === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      this.setActive(((this.active < 0 ? (step > 0 ? -1 : 0) : this.active) + step + count) % count);
    } else if (e.key === 'Enter' && this.isOpen) {
      e.preventDefault();
      if (this.active >= 0) this.choose(this.active);
    } else if (e.key === 'Escape' && this.isOpen) {
      e.preventDefault();
      e.stopPropagation();
      this.close();
      this.input.blur();
    }
  }
}

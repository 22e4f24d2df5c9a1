// The drop-down that replaces a native <select>: a button showing the
// chosen option and a pop-up list. The native select stays the source of
// truth: the list reads its options when it opens, a choice sets its index
// and fires its change event, and the button follows it.

const SEARCH_ABOVE = 12;      // more options than this get a search field
const TYPE_AHEAD_MS = 700;    // keys closer than this extend the prefix
const EDGE = 8;               // the list stays this far inside the window
const GAP = 6;                // between the button and the list
const MIN_WIDTH = 220;
const MIN_SPACE_BELOW = 200;
const MIN_HEIGHT = 120;
const MAX_HEIGHT = 300;

const CHEVRON = '<svg class="menu-chevron" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M6 9l6 6l6-6"/></svg>';
const CHECK = '<svg class="menu-check" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>';

let nextId = 1;

function optionLabel(option) {
  return option.text || option.value;
}

function clamp(v, lo, hi) {
  return Math.min(Math.max(v, lo), hi);
}

// The list's place for a button at `rect` in a window of `view` size: the
// pure part of the placement, kept apart so it can be reasoned about alone.
export function placeMenu(rect, view) {
  const width = Math.min(Math.max(MIN_WIDTH, rect.width), view.width - 2 * EDGE);
  const left = clamp(rect.right - width, EDGE, view.width - EDGE - width);
  const below = view.height - rect.bottom - GAP - EDGE;
  const above = rect.top - GAP - EDGE;
  const up = below < MIN_SPACE_BELOW && above > below;
  const maxHeight = clamp(up ? above : below, MIN_HEIGHT, MAX_HEIGHT);
  return up
    ? { left, width, maxHeight, up, bottom: view.height - rect.top + GAP }
    : { left, width, maxHeight, up, top: rect.bottom + GAP };
}

// A script that sets the select's value or index fires no event and no
// mutation: the select's own setters are wrapped so that the button follows
// at once. (Polling the value instead woke every page with a menu a few
// times a second, shown or hidden, for as long as it stayed open.)
function followValue(select, changed) {
  const proto = HTMLSelectElement.prototype;
  for (const name of ['value', 'selectedIndex']) {
    const own = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(select, name, {
      configurable: true,
      enumerable: own.enumerable,
      get() { return own.get.call(this); },
      set(v) {
        own.set.call(this, v);
        changed();
      },
    });
  }
}

class SelectMenu {
  constructor(select, inline) {
    this.select = select;
    this.inline = inline || null;
    this.list = null;
    this.search = null;
    this.items = [];
    this.active = -1;
    this.prefix = '';
    this.lastKey = 0;
    this.id = `menu-${nextId++}`;
    this.onOutside = (e) => {
      if (!this.list) return;
      if (this.list.contains(e.target) || this.button.contains(e.target)) return;
      this.close(false);
    };
    this.onResize = () => this.close(false);
    this.onScroll = (e) => {
      if (this.list && e.target instanceof Node && this.list.contains(e.target)) return;
      this.close(false);
    };

    select.setAttribute('data-menu', '');
    select.classList.add('menu-native');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'menu-button';
    button.setAttribute('aria-haspopup', 'listbox');
    button.setAttribute('aria-expanded', 'false');
    if (select.id) {
      button.setAttribute('aria-label', select.getAttribute('aria-label') || select.id.replace(/-/g, ' '));
    }
    this.labelEl = document.createElement('span');
    this.labelEl.className = 'menu-label';
    button.append(this.labelEl);
    button.insertAdjacentHTML('beforeend', CHEVRON);
    select.after(button);
    this.button = button;

    button.addEventListener('click', () => (this.list ? this.close(true) : this.open()));
    button.addEventListener('keydown', (e) => {
      if (this.list) return;
      if (['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(e.key)) {
        e.preventDefault();
        this.open();
      }
    });
    select.addEventListener('change', () => this.refresh());
    new MutationObserver(() => this.refresh()).observe(select, {
      childList: true, subtree: true, attributes: true, characterData: true,
    });
    followValue(select, () => this.refresh());
    this.refresh();
  }

  refresh() {
    const opt = this.select.options[this.select.selectedIndex];
    const label = opt ? optionLabel(opt) : '';
    if (this.labelEl.textContent !== label) this.labelEl.textContent = label;
    this.button.disabled = this.select.disabled;
  }

  open() {
    if (this.list || this.select.disabled) return;
    const list = document.createElement('div');
    list.className = 'menu-list';
    list.id = this.id;
    list.setAttribute('role', 'listbox');
    list.tabIndex = -1;
    if (this.inline) list.classList.add('menu-inline');
    const options = [...this.select.options];
    if (options.length > SEARCH_ABOVE) {
      const search = document.createElement('input');
      search.type = 'search';
      search.className = 'menu-search';
      search.placeholder = this.select.dataset.searchPlaceholder || 'Search';
      search.setAttribute('aria-controls', this.id);
      search.addEventListener('input', () => this.filter(search.value));
      list.append(search);
      this.search = search;
    }
    this.items = [];
    let group = null;
    let heading = null;
    for (const option of options) {
      const parent = option.parentElement;
      const inGroup = parent && parent.tagName === 'OPTGROUP' ? parent : null;
      if (inGroup !== group) {
        group = inGroup;
        heading = null;
        if (group) {
          heading = document.createElement('div');
          heading.className = 'menu-heading';
          heading.setAttribute('role', 'presentation');
          heading.textContent = group.label;
          list.append(heading);
        }
      }
      const item = document.createElement('div');
      item.className = 'menu-item';
      item.id = `${this.id}-${option.index}`;
      item.setAttribute('role', 'option');
      const selected = option.index === this.select.selectedIndex;
      item.setAttribute('aria-selected', selected ? 'true' : 'false');
      if (option.disabled) {
        item.setAttribute('aria-disabled', 'true');
        item.classList.add('is-disabled');
      }
      const text = document.createElement('span');
      text.className = 'menu-item-label';
      text.textContent = optionLabel(option);
      item.append(text);
      if (selected) item.insertAdjacentHTML('beforeend', CHECK);
      item.addEventListener('mousedown', (e) => e.preventDefault());
      item.addEventListener('click', () => this.choose(option.index));
      item.addEventListener('mousemove', () => this.setActive(this.items.findIndex((x) => x.el === item), false));
      list.append(item);
      this.items.push({ el: item, option, heading, label: optionLabel(option).toLowerCase() });
    }
    list.addEventListener('keydown', (e) => this.onKey(e));
    this.list = list;
    if (this.inline) {
      this.inline.append(list);
    } else {
      document.body.append(list);
      this.place();
      window.addEventListener('resize', this.onResize);
      document.addEventListener('scroll', this.onScroll, true);
    }
    document.addEventListener('mousedown', this.onOutside, true);
    this.button.setAttribute('aria-expanded', 'true');
    this.button.setAttribute('aria-controls', this.id);
    this.setActive(this.items.findIndex((x) => x.option.index === this.select.selectedIndex), true);
    if (this.search) {
      this.filter('');
      this.search.focus();
    } else {
      list.focus();
    }
  }

  place() {
    const p = placeMenu(this.button.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight });
    const s = this.list.style;
    s.position = 'fixed';
    s.left = `${p.left}px`;
    s.width = `${p.width}px`;
    s.maxHeight = `${p.maxHeight}px`;
    if (p.up) s.bottom = `${p.bottom}px`;
    else s.top = `${p.top}px`;
  }

  close(focusButton) {
    if (!this.list) return;
    this.list.remove();
    this.list = null;
    this.search = null;
    this.items = [];
    this.active = -1;
    window.removeEventListener('resize', this.onResize);
    document.removeEventListener('scroll', this.onScroll, true);
    document.removeEventListener('mousedown', this.onOutside, true);
    this.button.setAttribute('aria-expanded', 'false');
    this.button.removeAttribute('aria-controls');
    if (focusButton) this.button.focus();
  }

  visible() {
    return this.items.filter((x) => !x.el.hidden);
  }

  setActive(index, scroll) {
    this.items.forEach((x, i) => x.el.classList.toggle('is-active', i === index));
    this.active = index;
    const owner = this.search || this.list;
    const item = this.items[index];
    if (item) {
      owner.setAttribute('aria-activedescendant', item.el.id);
      if (scroll) item.el.scrollIntoView({ block: 'nearest' });
    } else {
      owner.removeAttribute('aria-activedescendant');
    }
  }

  filter(query) {
    const q = query.toLowerCase();
    for (const x of this.items) x.el.hidden = q !== '' && !x.label.includes(q);
    for (const heading of this.list.querySelectorAll('.menu-heading')) {
      heading.hidden = !this.items.some((x) => x.heading === heading && !x.el.hidden);
    }
    const first = this.items.findIndex((x) => !x.el.hidden);
    this.setActive(first, true);
  }

  move(step) {
    const shown = this.visible();
    if (shown.length === 0) return;
    const at = shown.findIndex((x) => x === this.items[this.active]);
    const next = at < 0 ? (step > 0 ? 0 : shown.length - 1) : clamp(at + step, 0, shown.length - 1);
    this.setActive(this.items.indexOf(shown[next]), true);
  }

  typeAhead(key) {
    const now = Date.now();
    this.prefix = now - this.lastKey <= TYPE_AHEAD_MS ? this.prefix + key.toLowerCase() : key.toLowerCase();
    this.lastKey = now;
    const hit = this.visible().find((x) => x.label.startsWith(this.prefix));
    if (hit) this.setActive(this.items.indexOf(hit), true);
  }

  onKey(e) {
    const shown = this.visible();
    switch (e.key) {
      case 'ArrowDown': this.move(1); break;
      case 'ArrowUp': this.move(-1); break;
      case 'Home': if (shown.length) this.setActive(this.items.indexOf(shown[0]), true); break;
      case 'End': if (shown.length) this.setActive(this.items.indexOf(shown[shown.length - 1]), true); break;
      case 'Enter': if (this.items[this.active]) this.choose(this.items[this.active].option.index); break;
      case 'Escape': this.close(true); break;
      case 'Tab': this.close(false); return;
      default:
        if (!this.search && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
          this.typeAhead(e.key);
          break;
        }
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  choose(index) {
    const option = this.select.options[index];
    if (!option || option.disabled) return;
    const changed = this.select.selectedIndex !== index;
    if (changed) {
      this.select.selectedIndex = index;
      this.select.dispatchEvent(new Event('change', { bubbles: true }));
    }
    this.refresh();
    this.close(true);
  }
}

const menus = new WeakMap();

// Enhances one select (once; never one of class combo-native). With an
// inline container the list opens inside it instead of floating.
export function enhanceSelect(select, inlineContainer) {
  if (!(select instanceof HTMLSelectElement)) return null;
  if (select.classList.contains('combo-native')) return null;
  if (menus.has(select) || select.hasAttribute('data-menu')) return menus.get(select) || null;
  const menu = new SelectMenu(select, inlineContainer);
  menus.set(select, menu);
  return menu;
}

export function enhanceAll(root = document) {
  const found = root.querySelectorAll(
    'select.settings-select:not(.combo-native), select.menu-source, select.shortcut-mode-select, select.shortcut-lang-select');
  for (const select of found) enhanceSelect(select);
}

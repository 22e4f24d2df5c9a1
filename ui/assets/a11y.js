// Accessibility roles and keyboard behaviour for elements the pages build
// from divs: switches, buttons, dialogs and list boxes.

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';
const enhanced = new WeakSet();

function isActivationKey(e) {
  return e.key === ' ' || e.key === 'Enter';
}

// The focusable elements inside the container, in document order, less the
// disabled, hidden and unrendered ones.
export function focusables(container) {
  if (!container) return [];
  return [...container.querySelectorAll(FOCUSABLE)].filter((el) => {
    if (el.disabled) return false;
    if (el.getAttribute('aria-disabled') === 'true') return false;
    if (el.hasAttribute('hidden')) return false;
    if (el.getAttribute('tabindex') === '-1') return false;
    if (el.tagName === 'AREA') return true;
    // An invisible element keeps its box (and offset parent) but cannot
    // take focus; Tab would stall on it.
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.visibility === 'collapse') return false;
    if (el.offsetParent === null) {
      // No offset parent: undisplayed itself, inside an undisplayed parent,
      // or fixed (which has none yet is shown).
      if (style.display === 'none') return false;
      if (typeof el.checkVisibility === 'function' && !el.checkVisibility()) return false;
    }
    return true;
  });
}

// A switch: role switch, in the tab order, aria-checked mirrors the class
// "active", and Space or Enter clicks it unless it is disabled.
export function makeSwitch(el) {
  if (!el || enhanced.has(el)) return el;
  enhanced.add(el);
  el.setAttribute('role', 'switch');
  el.setAttribute('tabindex', '0');
  const sync = () => el.setAttribute('aria-checked', el.classList.contains('active') ? 'true' : 'false');
  sync();
  new MutationObserver(sync).observe(el, { attributes: true, attributeFilter: ['class'] });
  el.addEventListener('keydown', (e) => {
    if (!isActivationKey(e)) return;
    e.preventDefault();
    if (el.getAttribute('aria-disabled') !== 'true') el.click();
  });
  return el;
}

export function setEnabled(el, on) {
  if (!el) return;
  el.setAttribute('aria-disabled', on ? 'false' : 'true');
  el.setAttribute('tabindex', on ? '0' : '-1');
  el.style.pointerEvents = on ? '' : 'none';
  el.style.opacity = on ? '1' : '0.35';
}

function onButtonKey(e) {
  if (!isActivationKey(e)) return;
  e.preventDefault();
  e.currentTarget.click();
}
const buttonKeys = new WeakSet();

// A button made of another element: role, tab stop, a label when it has
// none, and Space or Enter to click.
export function makeButton(el, label) {
  if (!el) return el;
  el.setAttribute('role', 'button');
  el.setAttribute('tabindex', '0');
  if (label && !el.hasAttribute('aria-label')) el.setAttribute('aria-label', String(label));
  if (!buttonKeys.has(el)) {
    buttonKeys.add(el);
    el.addEventListener('keydown', onButtonKey);
  }
  return el;
}

export function unmakeButton(el) {
  if (!el) return el;
  el.removeAttribute('role');
  el.removeAttribute('tabindex');
  el.removeAttribute('aria-label');
  if (buttonKeys.delete(el)) el.removeEventListener('keydown', onButtonKey);
  return el;
}

function isShown(el) {
  return !el.hasAttribute('hidden') && el.style.display !== 'none';
}

// A modal dialog: focus moves in when it shows and back to where it was when
// it hides; Escape calls onClose; Tab and Shift+Tab cycle inside it.
export function makeDialog(el, onClose, label) {
  if (!el || enhanced.has(el)) return el;
  enhanced.add(el);
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-modal', 'true');
  if (label) el.setAttribute('aria-label', String(label));
  let shown = false;
  let returnTo = null;
  const update = () => {
    const now = isShown(el);
    if (now === shown) return;
    shown = now;
    if (now) {
      const active = document.activeElement;
      returnTo = active && active !== document.body && !el.contains(active) ? active : null;
      const first = focusables(el)[0];
      if (first) first.focus();
    } else {
      const back = returnTo;
      returnTo = null;
      if (back && back.isConnected && typeof back.focus === 'function') back.focus();
    }
  };
  new MutationObserver(update).observe(el, { attributes: true, attributeFilter: ['style', 'hidden', 'class'] });
  update();
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (typeof onClose === 'function') onClose();
      return;
    }
    if (e.key !== 'Tab') return;
    const items = focusables(el);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement);
    let next;
    if (e.shiftKey) next = at <= 0 ? items[items.length - 1] : items[at - 1];
    else next = at < 0 || at === items.length - 1 ? items[0] : items[at + 1];
    e.preventDefault();
    next.focus();
  });
  return el;
}

// A list with an input that filters it: listbox and combobox roles.
export function makeListbox(list, input, label) {
  if (list) {
    list.setAttribute('role', 'listbox');
    if (label && !list.hasAttribute('aria-label') && !list.hasAttribute('aria-labelledby')) {
      list.setAttribute('aria-label', String(label));
    }
  }
  if (input) {
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-expanded', 'true');
    input.setAttribute('aria-autocomplete', 'list');
    if (list && list.id) input.setAttribute('aria-controls', list.id);
  }
}

// Marks the items as options, the selected one as selected, and points the
// input's active descendant at it.
export function markOptions(list, input, items, selectedIndex, idPrefix) {
  let selected = null;
  [...(items || [])].forEach((item, i) => {
    item.setAttribute('role', 'option');
    if (!item.id) item.id = `${idPrefix}-${i}`;
    const on = i === selectedIndex;
    item.setAttribute('aria-selected', on ? 'true' : 'false');
    if (on) selected = item;
  });
  if (!input) return;
  if (selected) input.setAttribute('aria-activedescendant', selected.id);
  else input.removeAttribute('aria-activedescendant');
}

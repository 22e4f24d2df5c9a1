// The region selector: the frozen picture of the screen, dimmed, and one
// drag that picks the area to read. The rectangle goes to the back end in
// the capture's pixels, which are the screen's physical pixels.
import '/assets/no-context-menu.js';
import { invoke, send } from '/assets/backend.js';

const MIN_SIDE = 8;           // physical pixels; smaller drags are ignored
const FOCUS_GRACE_MS = 600;   // focus losses this soon after the start are the window settling
const BADGE_GAP = 8;
const BADGE_HEIGHT = 24;
const BADGE_ABOVE = 26;

const loadTime = performance.now();
const $ = (id) => document.getElementById(id);
const frame = $('frame');
const selection = $('selection');
const badge = $('badge');
const hint = $('hint');
const busy = $('busy');
const panels = { top: $('dim-top'), bottom: $('dim-bottom'), left: $('dim-left'), right: $('dim-right') };

let start = null;   // {x, y} of the press, CSS pixels
let dragging = false;
let closing = false;

const ratio = () => window.devicePixelRatio || 1;

function place(el, left, top, width, height) {
  el.style.left = `${left}px`;
  el.style.top = `${top}px`;
  el.style.width = `${Math.max(0, width)}px`;
  el.style.height = `${Math.max(0, height)}px`;
}

function dimAll() {
  place(panels.top, 0, 0, window.innerWidth, window.innerHeight);
  for (const p of [panels.bottom, panels.left, panels.right]) place(p, 0, 0, 0, 0);
}

function closeOverlay() {
  if (closing) return;
  closing = true;
  send('close_region_ocr');
}

// The rectangle between the press and `to`, in CSS pixels.
function rectTo(to) {
  return {
    left: Math.min(start.x, to.x),
    top: Math.min(start.y, to.y),
    width: Math.abs(to.x - start.x),
    height: Math.abs(to.y - start.y),
  };
}

function show(r) {
  const W = window.innerWidth;
  const H = window.innerHeight;
  place(selection, r.left, r.top, r.width, r.height);
  place(panels.top, 0, 0, W, r.top);
  place(panels.bottom, 0, r.top + r.height, W, H - (r.top + r.height));
  place(panels.left, 0, r.top, r.left, r.height);
  place(panels.right, r.left + r.width, r.top, W - (r.left + r.width), r.height);
  // The physical size; the numbers are not words, so they need no table.
  badge.textContent = `${Math.round(r.width * ratio())} × ${Math.round(r.height * ratio())}`;
  const below = r.top + r.height + BADGE_GAP;
  badge.style.left = `${r.left}px`;
  badge.style.top = `${below + BADGE_HEIGHT <= H ? below : Math.max(0, r.top - BADGE_ABOVE)}px`;
}

function resetDrag() {
  selection.hidden = true;
  badge.hidden = true;
  hint.style.opacity = '1';
  dimAll();
}

dimAll();
// A reply without a picture leaves nothing to select on: the overlay goes,
// as it does when there is no frame.
invoke('get_region_ocr_frame').then(
  (reply) => {
    const image = reply !== null && typeof reply === 'object' ? reply.image : undefined;
    if (typeof image === 'string' && image !== '') frame.src = image;
    else closeOverlay();
  },
  () => closeOverlay(),
);
// The texts load after the frame is asked for: the frozen frame is what the
// user waits for, and the hint is hidden during a drag anyway.
import('/assets/i18n.js').then((i18n) => i18n.initLanguage()).catch(() => { /* English stays */ });

window.addEventListener('load', () => {
  document.body.tabIndex = -1;
  document.body.focus();
});

window.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || closing) return;
  start = { x: e.clientX, y: e.clientY };
  dragging = true;
  selection.hidden = false;
  badge.hidden = false;
  hint.style.opacity = '0';
  show(rectTo(start));
});

window.addEventListener('mousemove', (e) => {
  if (dragging) show(rectTo({ x: e.clientX, y: e.clientY }));
});

window.addEventListener('mouseup', (e) => {
  if (e.button !== 0 || !dragging || closing) return;
  dragging = false;
  const r = rectTo({ x: e.clientX, y: e.clientY });
  const k = ratio();
  const area = {
    x: Math.round(r.left * k),
    y: Math.round(r.top * k),
    width: Math.round(r.width * k),
    height: Math.round(r.height * k),
  };
  if (area.width < MIN_SIDE || area.height < MIN_SIDE) {
    resetDrag();
    return;
  }
  closing = true;
  busy.hidden = false;
  // The back end closes the window itself, and reports a failure to the user.
  invoke('finish_region_ocr', area).catch((err) => console.error('[OCR] Region read failed:', err));
});

window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    closeOverlay();
  }
});

window.addEventListener('blur', () => {
  if (!dragging && performance.now() - loadTime >= FOCUS_GRACE_MS) closeOverlay();
});

window.addEventListener('resize', () => {
  if (!dragging && selection.hidden) dimAll();
});

// The appearance rows: the interface language, the theme cards and the text
// size. Theme and size are applied by the appearance script in every window
// (this one at once, the others through storage); the language turns this
// window at once, other windows when they next load, and the tray menu
// through the back end.
import { t, setLanguage, currentLanguage, storedLanguagePreference, SUPPORTED_LANGUAGES, LANGUAGE_NAMES } from '/assets/i18n.js';
import { notify } from '../api.js';
import * as storage from '../storage.js';
import { track } from '../analytics.js';

const SIZES = Object.freeze(['small', 'default', 'large', 'xlarge']);
const $ = (id) => document.getElementById(id);

const languageHooks = [];

// Parts of the page drawn with texts that depend on the language, redrawn
// after each change.
export function onLanguageApplied(fn) {
  languageHooks.push(fn);
}

// Sends the resolved language to the back end and redraws what depends on
// it; once at start, after the first translation, and after every change.
export function reapplyLanguage() {
  notify.setUiLocale(currentLanguage());
  for (const fn of languageHooks) {
    try { fn(); } catch (err) { console.error('[appearance]', err); }
  }
}

function fillLanguages(select) {
  const options = [new Option(t('language.auto'), 'auto')];
  for (const code of SUPPORTED_LANGUAGES) {
    const option = new Option(LANGUAGE_NAMES[code], code);
    option.lang = code;
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = storedLanguagePreference();
}

function markPicks(selector, attr, value) {
  for (const button of document.querySelectorAll(selector)) {
    const on = button.getAttribute(attr) === value;
    button.classList.toggle('is-on', on);
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
}

// A radio group of buttons driving a hidden select: a click (or an arrow
// key, as in any radio group) sets the select and raises its change.
function wirePicks(group, select, attr, fallback) {
  if (!group || !select) return;
  const buttons = () => [...group.querySelectorAll(`[${attr}]`)];
  const pick = (button) => {
    const value = button.getAttribute(attr) || fallback;
    if (select.value !== value) {
      select.value = value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }
    markPicks(`#${group.id} [${attr}]`, attr, select.value);
  };
  group.addEventListener('click', (e) => {
    const button = e.target instanceof Element ? e.target.closest(`[${attr}]`) : null;
    if (button) pick(button);
  });
  group.addEventListener('keydown', (e) => {
    const forward = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
    if (!forward) return;
    e.preventDefault();
    const all = buttons();
    const rtl = document.documentElement.dir === 'rtl' && (e.key === 'ArrowRight' || e.key === 'ArrowLeft');
    const step = rtl ? -forward : forward;
    const at = all.indexOf(document.activeElement);
    const next = all[(Math.max(at, 0) + step + all.length) % all.length];
    next.focus();
    pick(next);
  });
}

function changed() {
  window.dispatchEvent(new Event('twk-appearance-changed'));
}

export function mountAppearance() {
  const language = $('language-select');
  if (language) {
    fillLanguages(language);
    language.addEventListener('change', async () => {
      await setLanguage(language.value);
      const auto = [...language.options].find((o) => o.value === 'auto');
      if (auto) auto.textContent = t('language.auto');
      reapplyLanguage();
      track('language_changed', { language: language.value });
    });
  }

  const theme = $('theme-select');
  if (theme) {
    theme.value = storage.read('theme') === 'light' ? 'light' : 'dark';
    markPicks('#theme-cards [data-theme-pick]', 'data-theme-pick', theme.value);
    theme.addEventListener('change', () => {
      storage.write('theme', theme.value);
      changed();
      track('theme_changed', { theme: theme.value });
    });
    wirePicks($('theme-cards'), theme, 'data-theme-pick', 'dark');
  }

  const size = $('font-scale-select');
  if (size) {
    const stored = storage.read('fontScale');
    size.value = SIZES.includes(stored) ? stored : 'small';
    markPicks('#size-seg [data-size-pick]', 'data-size-pick', size.value);
    size.addEventListener('change', () => {
      storage.write('fontScale', size.value);
      changed();
      track('font_scale_changed', { scale: size.value });
    });
    wirePicks($('size-seg'), size, 'data-size-pick', 'default');
  }
}

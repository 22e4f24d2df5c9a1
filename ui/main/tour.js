// The spotlight tour over the settings panel (drawn by driver.js), its
// starters, the first-open tour after the onboarding, the what's-new toast,
// and the about section's rows that run the tour and the welcome window.
import { driver } from '/vendor/driver.js';
import { t } from '/assets/i18n.js';
import { notify, on } from './api.js';
import * as auth from './auth.js';
import * as storage from './storage.js';
import { switchPanel, showSettingsView } from './views/shell.js';
import { showToast } from './toast.js';
import { track } from './analytics.js';

const FIRST_TOUR_DELAY_MS = 450;
const WHATS_NEW_DELAY_MS = 2500;

// The steps in order: the element, its texts, the pop-over's side, and the
// settings view shown before it is highlighted (null: the panel only).
export const STEPS = Object.freeze([
  { element: '[data-builtin="actions"]', texts: 'tour2.hotkey', side: 'bottom', view: 'settings-essentials' },
  { element: '#trigger-word-input', texts: 'tour2.typing', side: 'bottom', view: 'ai-triggers-section' },
  { element: '#builtin-shortcuts', texts: 'tour2.more', side: 'top', view: 'shortcuts-section' },
  { element: '.settings-account-tile', texts: 'tour2.home', side: 'bottom', view: null },
]);

// The settings panel with the view shown: through its side item when the
// navigation has one, else the view itself.
function showView(view) {
  switchPanel('settings');
  if (view === null) return;
  const item = document.querySelector(`[data-view="${view}"]`);
  if (item instanceof HTMLElement) item.click();
  else if (document.getElementById(view)?.classList.contains('settings-view')) showSettingsView(view);
}

// A step's element; one that has gone is skipped by the tour. The tour also
// asks for the next step's element to know whether there is one, so finding
// it shows nothing: the step's view is shown as its highlight starts.
function target(step) {
  return () => {
    const el = document.querySelector(step.element);
    return el instanceof HTMLElement ? el : undefined;
  };
}

// A step whose element is not in the page (its section hidden, say) is left
// out before the tour starts, so that the progress counts the steps shown.
function present(step) {
  const el = document.querySelector(step.element);
  return el instanceof HTMLElement && el.closest('[hidden]') === null;
}

let active = null;

export function startTour(trigger) {
  if (active?.isActive()) return;
  const steps = STEPS.filter(present);
  if (steps.length === 0) return;
  const root = document.documentElement;
  const scale = root.getAttribute('data-font-scale');
  if (scale !== null) root.removeAttribute('data-font-scale');
  const tour = driver({
    animate: true,
    overlayOpacity: 0.6,
    stagePadding: 6,
    stageRadius: 12,
    showProgress: true,
    skipMissingElement: true,
    progressText: t('tour.step', { current: '{{current}}', total: '{{total}}' }),
    nextBtnText: t('tour2.next'),
    prevBtnText: t('tour2.back'),
    doneBtnText: t('tour2.done'),
    closeBtnLabel: t('tour.close'),
    popoverClass: 'twk-tour',
    steps: steps.map((step) => ({
      element: target(step),
      onHighlightStarted: () => showView(step.view),
      popover: { title: t(`${step.texts}.title`), description: t(`${step.texts}.desc`), side: step.side, align: 'start' },
    })),
    onDestroyed: () => {
      if (scale !== null && !root.hasAttribute('data-font-scale')) root.setAttribute('data-font-scale', scale);
      switchPanel('settings');
      active = null;
    },
  });
  active = tour;
  tour.drive();
  track('tour_started', trigger ? { kind: 'spotlight', trigger } : { kind: 'spotlight' });
}

// The first focus after the onboarding, signed in, starts the tour once.
function watchFirstFocus() {
  const onFocus = () => {
    if (!auth.onboardingDone() || auth.token() === '' || storage.read('tourShown') === '1') return;
    if (!storage.write('tourShown', '1')) return;
    window.removeEventListener('focus', onFocus);
    setTimeout(() => startTour('first-settings-open'), FIRST_TOUR_DELAY_MS);
  };
  window.addEventListener('focus', onFocus);
}

// Once the version is known: the what's-new toast for those who finished
// the onboarding before this version was ever recorded.
export function versionKnown(version) {
  if (!storage.has('seenVersion') && auth.onboardingDone()) {
    setTimeout(() => showToast({
      type: 'info',
      title: t('redesign.title'),
      message: t('redesign.msg'),
      action: { label: t('redesign.cta'), run: () => startTour('redesign_toast') },
    }), WHATS_NEW_DELAY_MS);
  }
  storage.write('seenVersion', version);
}

function aboutRow(titleKey, descKey, buttonKey, id, run) {
  const row = document.createElement('div');
  row.className = 'settings-row';
  const text = document.createElement('div');
  text.className = 'row-text';
  const title = document.createElement('div');
  title.className = 'row-title';
  title.setAttribute('data-i18n', titleKey);
  title.textContent = t(titleKey);
  const desc = document.createElement('div');
  desc.className = 'row-desc';
  desc.setAttribute('data-i18n', descKey);
  desc.textContent = t(descKey);
  text.append(title, desc);
  const button = document.createElement('button');
  button.type = 'button';
  button.id = id;
  button.className = 'btn';
  button.setAttribute('data-i18n', buttonKey);
  button.textContent = t(buttonKey);
  button.addEventListener('click', run);
  row.append(text, button);
  return row;
}

function addAboutRows() {
  const section = document.getElementById('help-about-section');
  if (!section || document.getElementById('run-tour-btn')) return;
  // Between "Send feedback" and the updates row.
  const before = document.getElementById('about-updates-version')?.closest('.settings-row')
    ?? section.querySelector('.link-row');
  const rows = [
    aboutRow('guide.tour.title', 'guide.tour.desc', 'settings.tour.run', 'run-tour-btn', () => startTour()),
    aboutRow('guide.welcome.title', 'guide.welcome.desc', 'guide.welcome.again', 'show-welcome-btn',
      () => notify.showWelcomeAgain()),
  ];
  for (const row of rows) section.insertBefore(row, before);
}

export function mountTour() {
  addAboutRows();
  on('run-setup-tour', () => startTour('tray'));
  watchFirstFocus();
}

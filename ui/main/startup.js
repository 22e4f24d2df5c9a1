// The main page's start-up, step by step in its fixed order. Each step is
// one function; a step that fails is logged and the next one runs.
import { initLanguage, currentLanguage, storedLanguagePreference } from '/assets/i18n.js';
import { notify, on, EVENTS, getVersion, currentWindow } from './api.js';
import * as shell from './views/shell.js';
import * as auth from './auth.js';
import * as sync from './sync.js';
import * as storage from './storage.js';
import { wireActionEvents, setTriggerSettings } from './action-events.js';
import { buildLayout, enhanceControls } from './views/settings-layout.js';
import { mountBehaviour, startSwitches, refreshPlatform } from './views/behavior.js';
import { mountAppearance, reapplyLanguage, onLanguageApplied } from './views/appearance.js';
import * as triggers from './views/triggers.js';
import * as analytics from './analytics.js';
import * as tour from './tour.js';
import { scheduleSurvey } from './survey.js';
import * as updates from './updates.js';
import { mountShortcuts } from './views/shortcuts.js';
import { mountByokEditor } from './views/byok-editor.js';
import { mountActionsManager } from './views/actions-manager.js';

const LAYOUT_DIAG_MS = 2000;
let version = '0.0.0';

// The application version; "0.0.0" until the host has answered.
export function appVersion() {
  return version;
}

// 1. The interface texts: resolve the language, translate the page.
async function setUpTexts() {
  await initLanguage();
}

// 2. The first command of the page: the back end's blank-window watchdog
//    waits for it.
function sayReady() {
  notify.frontendReady();
}

// 3. The platform class the stylesheet adapts to.
function markPlatform() {
  const agent = navigator.userAgent;
  if (/Windows/.test(agent)) document.body.classList.add('windows');
  if (/Mac/.test(agent)) document.body.classList.add('macos');
}

// 4. One diagnostic line of where the frame's parts ended up.
function scheduleLayoutDiagnostic() {
  setTimeout(() => notify.diag(shell.layoutLine()), LAYOUT_DIAG_MS);
}

// 5. The version, its diagnostic line and the version labels.
function askVersion() {
  getVersion().then((v) => {
    if (typeof v !== 'string' || v === '') return;
    version = v;
    notify.diag(`[i18n] ui=${v} locale=${currentLanguage()} pref=${storedLanguagePreference()}`);
    shell.showVersion(v);
    analytics.setVersion(v);
    tour.versionKnown(v);
    updates.versionKnown(v);
  }, () => { /* the labels stay empty, the version "0.0.0" */ });
}

// 6. Product analytics (set up after the first paint; whether this is the
//    first launch is read before the readiness routine records it), then
//    the setup tour's starters.
function startAnalyticsAndTour() {
  const launchedBefore = storage.has('launchedBefore');
  requestAnimationFrame(() => setTimeout(() => analytics.setUpAnalytics(launchedBefore), 0));
  tour.mountTour();
}

// 8. The settings panel: what the sections need before the first paint.
// The sections are filled first; the layout then gathers General and
// builds the navigation from whatever rows they hold.
function buildSettingsPanel() {
  shell.wireAbout();
  shell.onPanelShown('settings', sync.onSettingsShown);
  shell.onPanelShown('settings', refreshPlatform);
  sync.loadCachedModes();
  mountActionsManager();
  mountShortcuts();
  mountByokEditor();
  triggers.mountTriggers();
  setTriggerSettings(() => ({ word: triggers.triggerWord(), runOnPause: triggers.runsOnPause() }));
  mountAppearance();
  mountBehaviour();
  buildLayout();
  startSwitches();
  onLanguageApplied(triggers.redrawForLanguage);
  onLanguageApplied(refreshPlatform);
  reapplyLanguage();
  triggers.startDoubleSpace();
}

// 9. The offline banner and the refreshes of the service lists.
function installBannerAndRefreshes() {
  shell.installOfflineBanner(() => {
    auth.restartAccountRefresh(1);
    notify.startSyncListener();
  });
  sync.installRefreshes(auth.restartAccountRefresh);
}

// 10. Title-bar buttons, the listeners, then the readiness routine once.
function wireListeners() {
  shell.wireTitleBar();
  auth.wireAuth();
  wireActionEvents(auth.forcedSignOut);
  on(EVENTS.modelReady, shell.readinessRoutine);
  on(EVENTS.showAbout, shell.showAbout);
  shell.readinessRoutine();
}

// 11. The sign-in state: the reveal decision, the view, the saved sign-in.
async function applySignInState() {
  await auth.adoptHeldSignIn();
  auth.revealDecision();
  if (auth.token() !== '') {
    auth.applySignedIn({ refresh: false });
    analytics.identifyToken(auth.token());
  } else {
    auth.applySignedOut();
  }
  auth.restoreSavedSignIn();
}

// 12. The first start's time, the satisfaction survey check and the
//     update checks.
function scheduleChecks() {
  analytics.recordInstallTime();
  scheduleSurvey();
  updates.mountUpdates();
}

// 13. Drag region, interaction ping, and the size kept after resizes.
function installWindowBehaviour() {
  shell.installDragRegion();
  shell.installInteractionPing();
  shell.watchResizes();
}

// 14. The main window belongs in the taskbar.
function showInTaskbar() {
  currentWindow.setSkipTaskbar(false).catch(() => {});
}

// 15. The title, the account chip, and the settings panel shown.
function finishFrame() {
  shell.buildTitleAndChip();
}

// 16. Last: the settings selects become the page's drop-downs.
function enhanceSettingsControls() {
  enhanceControls();
}

const STEPS = [sayReady, markPlatform, scheduleLayoutDiagnostic, askVersion, startAnalyticsAndTour, buildSettingsPanel,
  installBannerAndRefreshes, wireListeners, applySignInState, scheduleChecks, installWindowBehaviour, showInTaskbar,
  finishFrame, enhanceSettingsControls];

export async function start() {
  try {
    await setUpTexts();
  } catch (err) {
    console.error('[main] texts:', err);
  }
  performance.mark('twk-steps-start');
  for (const step of STEPS) {
    try {
      // A step may wait for the back end (the sign-in it holds): the next one waits for it.
      await step();
    } catch (err) {
      console.error(`[main] start-up step ${step.name}:`, err);
    }
  }
  performance.measure('twk-steps', 'twk-steps-start');
}

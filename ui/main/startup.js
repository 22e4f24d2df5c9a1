// The main page's start-up, step by step in its fixed order. Each step is
// one function; a step that fails is logged and the next one runs.
import { initLanguage, currentLanguage, storedLanguagePreference } from '/assets/i18n.js';
import { notify, on, EVENTS, getVersion, currentWindow } from './api.js';
import * as shell from './views/shell.js';
import * as auth from './auth.js';
import * as sync from './sync.js';
import { wireActionEvents } from './action-events.js';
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
  }, () => { /* the labels stay empty, the version "0.0.0" */ });
}

// (Analytics and the setup tour start here once they exist.)

// 8. The settings panel: what the sections need before the first paint.
function buildSettingsPanel() {
  shell.wireAbout();
  shell.onPanelShown('settings', sync.onSettingsShown);
  sync.loadCachedModes();
  mountActionsManager();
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
function applySignInState() {
  auth.revealDecision();
  if (auth.token() !== '') auth.applySignedIn({ refresh: false });
  else auth.applySignedOut();
  auth.restoreSavedSignIn();
}

// (The satisfaction survey and update checks are scheduled here once they exist.)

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

const STEPS = [sayReady, markPlatform, scheduleLayoutDiagnostic, askVersion, buildSettingsPanel,
  installBannerAndRefreshes, wireListeners, applySignInState, installWindowBehaviour, showInTaskbar, finishFrame];

export async function start() {
  try {
    await setUpTexts();
  } catch (err) {
    console.error('[main] texts:', err);
  }
  performance.mark('twk-steps-start');
  for (const step of STEPS) {
    try {
      step();
    } catch (err) {
      console.error(`[main] start-up step ${step.name}:`, err);
    }
  }
  performance.measure('twk-steps', 'twk-steps-start');
}

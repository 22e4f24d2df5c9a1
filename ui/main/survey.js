// The satisfaction survey check: once per run, 30 s after start, while
// signed in and outside the quiet period after the last dismissal or
// submission, the own service decides whether the survey window opens.
import { ask } from './api.js';
import * as auth from './auth.js';
import * as storage from './storage.js';
import { track } from './analytics.js';

export const SURVEY_DELAY_MS = 30_000;
export const QUIET_MS = 90 * 24 * 3600 * 1000;
const KEYS = ['npsDismissedAt', 'npsLastSubmitted'];

function storedTime(name) {
  const n = Number(storage.read(name) ?? 0);
  return Number.isFinite(n) ? n : 0;
}

// Whether the quiet period after either time has passed.
export function outsideQuietPeriod(now = Date.now()) {
  return KEYS.every((key) => now - storedTime(key) >= QUIET_MS);
}

export async function checkSurvey() {
  const token = auth.token();
  if (token === '' || !outsideQuietPeriod()) return;
  try {
    const origin = await ask.serviceOrigin();
    const res = await fetch(new URL('/api/nps', origin), { headers: { 'x-desktop-token': token } });
    if (!res.ok) return;
    const reply = await res.json();
    if (reply?.show !== true) return;
    await ask.showNpsWindow();
    track('nps_survey_shown', { trigger: reply.trigger });
  } catch (_) { /* the survey waits for the next run */ }
}

export function scheduleSurvey() {
  setTimeout(checkSurvey, SURVEY_DELAY_MS);
}

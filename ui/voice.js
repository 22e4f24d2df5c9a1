// The voice pop-up: records one take from the microphone with a level
// meter and a silence pause, turns it into text (the user's own key when it
// can, else the own service), lets the user review it, and hands it to the
// back end for pasting, polishing or quick actions.
import '/assets/no-context-menu.js';
import { initLanguage, t } from '/assets/i18n.js';
import { invoke, listen, send, currentWindow, errorText } from '/assets/backend.js';
import { enhanceSelect } from '/assets/select-menu.js';
import { makeDialog } from '/assets/a11y.js';
import { icon } from '/assets/icons.js';
import {
  offeredGroups, initialLanguage, transcriptionLanguage, withRecent, normalizeForDelivery, formatTimer, levelOf,
} from '/voice-lang.js';

const MIME_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4', 'audio/ogg;codecs=opus'];
const MIC_SETTINGS = 'ms-settings:privacy-microphone';
// The system the program runs on, as the settings' permissions section reads
// it: only Windows has a microphone settings page to send a person to.
const platform = invoke('get_platform_setup').then((setup) => String(setup?.platform ?? ''), () => '');
const MAX_TAKE_MS = 300000;
const SLICE_MS = 250;
const STOP_WAIT_MS = 2000;
const MIN_AUDIO = 1000;
const MAX_AUDIO = 3800000;
const LONG_TAKE_MS = 30000;
const QUIET_MS = 2500;
const SPEECH = 0.05;
const SOUND = 0.02;
const RESUME = 0.03;
const METER_EVERY_MS = 45;
const HISTORY = 128;
const BARS = 64;
const GAP = 4;
const TRANSCRIBE_TIMEOUT_MS = 60000;
const LOG_CUT = 160;
const QUICK_ACTIONS_KEY = 'Ctrl+Shift+A';

const $ = (id) => document.getElementById(id);
const root = $('voice-popup');
const titleEl = $('title');
const timerEl = $('timer');
const hintEl = $('hint');
const textBox = $('text');
const actionsEl = $('actions');
const canvas = $('meter');
const langSelect = $('lang');
const confirmBox = $('confirm');

// Page state.
let text = '';
let prefix = '';
let transcribedOnce = false;
let edited = false;
let reviewing = false;
let speechHeard = false;
let paused = false;
let lastSound = null;
let history = [];
let lastStored = 0;
let autoStop = null;
let timer = null;
let takeStart = 0;
let serviceOrigin = null;
const rec = { mime: '', stream: null, recorder: null, chunks: [], startedAt: 0, durationMs: 0, pending: null };
const meter = { ctx: null, analyser: null, source: null, frame: 0, bytes: null };

// ---- small helpers

const cut = (s) => String(s ?? '').slice(0, LOG_CUT);
const note = (message) => send('diag_note', { line: `voice: ${message}` });

function setState(state) {
  root.classList.remove('listening', 'processing', 'done', 'error');
  root.classList.add(state);
  if (state !== 'listening') root.classList.remove('paused');
  updateDot();
}

function updateDot() {
  const name = root.classList.contains('error') ? 'close' : root.classList.contains('done') ? 'check' : 'mic';
  if ($('dot').dataset.icon !== name) {
    $('dot').dataset.icon = name;
    $('dot').innerHTML = icon(name, 14);
  }
}

const setTitle = (s) => { titleEl.textContent = s; };
const setHint = (s) => { hintEl.textContent = s; };

function currentText() {
  return (reviewing ? textBox.value : text).trim();
}

function showText(value, { editable }) {
  textBox.value = value;
  textBox.readOnly = !editable;
  root.classList.toggle('has-text', value !== '');
}

function button(label, { primary = false, quiet = false, title = '', onClick }) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = `btn${primary ? ' primary' : ''}${quiet ? ' quiet' : ''}`;
  b.textContent = label;
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

function setActions(...items) {
  actionsEl.replaceChildren(...items.filter(Boolean));
}

function spacer() {
  const s = document.createElement('span');
  s.className = 'spacer';
  return s;
}

// ---- timer and auto-stop

function startTimer() {
  stopTimer();
  takeStart = Date.now();
  timerEl.textContent = formatTimer(0);
  timer = setInterval(() => { timerEl.textContent = formatTimer(Date.now() - takeStart); }, 500);
}

function stopTimer() {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

function cancelAutoStop() {
  if (autoStop !== null) clearTimeout(autoStop);
  autoStop = null;
}

// ---- level meter and silence

function startMeter(stream) {
  try {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    meter.ctx = new Ctx();
    meter.analyser = meter.ctx.createAnalyser();
    meter.analyser.fftSize = 128;
    meter.analyser.smoothingTimeConstant = 0.75;
    meter.source = meter.ctx.createMediaStreamSource(stream);
    meter.source.connect(meter.analyser);
    meter.bytes = new Uint8Array(meter.analyser.fftSize);
    meter.frame = requestAnimationFrame(tick);
  } catch (err) {
    // No analysis: no meter and no silence detection; the take still records.
    stopMeter();
  }
}

function stopMeter() {
  if (meter.frame) cancelAnimationFrame(meter.frame);
  meter.frame = 0;
  try { meter.source?.disconnect(); } catch (_) { /* already gone */ }
  try { meter.ctx?.close(); } catch (_) { /* already closed */ }
  meter.ctx = null;
  meter.analyser = null;
  meter.source = null;
}

function tick(now) {
  if (!meter.analyser) return;
  meter.frame = requestAnimationFrame(tick);
  meter.analyser.getByteTimeDomainData(meter.bytes);
  const level = levelOf(meter.bytes);
  if (level > SOUND || lastSound === null) lastSound = now;
  if (level > SPEECH) speechHeard = true;
  if (root.classList.contains('listening') && (speechHeard || text !== '')) {
    if (!paused && now - lastSound > QUIET_MS) pause();
    else if (paused && level > RESUME) resume();
  }
  if (now - lastStored > METER_EVERY_MS) {
    lastStored = now;
    history.push(Math.min(1, level * 3.2));
    if (history.length > HISTORY) history = history.slice(-HISTORY);
    drawMeter();
  }
}

function cssColor(name, fallback) {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

let colours = null;
function drawMeter() {
  const g = canvas.getContext('2d');
  if (!g) return;
  if (!colours) colours = { idle: cssColor('--text-placeholder', '#7B7B82'), bar: cssColor('--accent', '#5B9BFF') };
  const W = canvas.width;
  const H = canvas.height;
  g.clearRect(0, 0, W, H);
  const width = Math.max(2, Math.floor(W / BARS) - GAP);
  const step = width + GAP;
  const left = (W - (BARS * step - GAP)) / 2;
  if (!history.some((v) => v > 0.04)) {
    g.fillStyle = colours.idle;
    g.beginPath();
    g.roundRect(left, (H - 3) / 2, BARS * step - GAP, 3, 1.5);
    g.fill();
    return;
  }
  g.fillStyle = colours.bar;
  g.beginPath();
  for (let i = 0; i < BARS; i++) {
    const value = history[history.length - BARS + i] ?? 0;
    const h = Math.max(3, value * H);
    g.roundRect(left + i * step, (H - h) / 2, width, h, width / 2);
  }
  g.fill();
}

function pause() {
  if (paused) return;
  paused = true;
  note('paused (silence)');
  if (!root.classList.contains('listening')) return;
  root.classList.add('paused');
  setTitle(t('voice.paused'));
  setActions(
    button(t('voice.review'), { primary: true, onClick: () => finishTake() }),
    button(t('voice.keepTalking'), { onClick: () => { resume(); lastSound = performance.now(); } }),
    spacer(),
    button(t('voice.discard'), { quiet: true, onClick: () => closePopup() }),
  );
}

function resume() {
  if (!paused) return;
  paused = false;
  note('resumed');
  if (!root.classList.contains('listening')) return;
  root.classList.remove('paused');
  setTitle(t('voice.listening'));
  setActions();
}

// ---- recording

function stopMicrophone() {
  for (const track of rec.stream?.getTracks() ?? []) {
    try { track.stop(); } catch (_) { /* ended */ }
  }
  rec.stream = null;
}

// Everything that listens or counts stops: the auto-stop, the meter, the
// microphone and the timer.
function stopAll() {
  cancelAutoStop();
  stopMeter();
  stopMicrophone();
  stopTimer();
}

function recordingBlob() {
  return rec.chunks.length > 0 ? new Blob(rec.chunks, { type: rec.mime }) : null;
}

// The take's recording as one blob, or null (no chunks, a stop that failed
// or took longer than two seconds).
function stopRecorder() {
  const r = rec.recorder;
  if (!r || r.state === 'inactive') return Promise.resolve(recordingBlob());
  rec.durationMs = performance.now() - rec.startedAt;
  root.dataset.recording = 'false';
  return new Promise((resolve) => {
    const late = setTimeout(() => resolve(null), STOP_WAIT_MS);
    r.addEventListener('stop', () => { clearTimeout(late); resolve(recordingBlob()); }, { once: true });
    try {
      r.stop();
    } catch (_) {
      clearTimeout(late);
      resolve(null);
    }
  });
}

const isRecording = () => rec.recorder?.state === 'recording';

async function startTake() {
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
  } catch (err) {
    console.error('[VOICE] Mic denied:', err);
    // The browser keeps the denial for the page's origin: the button sets it
    // back to asking, and the take asks for the microphone again.
    showError(t('voice.micBlocked'), t('voice.micBlocked.browser'), { label: t('voice.allowMic'), onClick: allowMicrophone });
    return;
  }
  rec.stream = stream;
  startMeter(stream);
  try {
    const recorder = new MediaRecorder(stream, { mimeType: rec.mime });
    rec.chunks = [];
    rec.pending = null;
    // A chunk that arrives after its take was discarded (a stop that came
    // back late, the type-in state) belongs to no take.
    recorder.addEventListener('dataavailable', (e) => {
      if (rec.recorder === recorder && e.data && e.data.size > 0) rec.chunks.push(e.data);
    });
    recorder.addEventListener('stop', () => { root.dataset.recording = 'false'; });
    recorder.start(SLICE_MS);
    rec.recorder = recorder;
    root.dataset.recording = 'true';
    rec.startedAt = performance.now();
  } catch (err) {
    console.error('[VOICE] MediaRecorder unavailable:', err);
    if (await platform === 'windows') {
      showTypeIn(t('voice.serviceUnavailable'), t('voice.serviceUnavailable.hint'),
        { label: t('voice.micSettings'), url: MIC_SETTINGS });
    } else {
      showTypeIn(t('voice.serviceUnavailable'), t('voice.serviceUnavailable.here'));
    }
    return;
  }
  startTimer();
  // Each take hears its own quiet: the last sound of an earlier take would
  // pause this one at its first quiet frame.
  lastSound = null;
  lastStored = 0;
  history = [];
  drawMeter();
  setTitle(t('voice.listening'));
  setState('listening');
  setActions();
  cancelAutoStop();
  autoStop = setTimeout(() => finishTake(), MAX_TAKE_MS);
}

async function finishTake() {
  cancelAutoStop();
  rec.pending = stopRecorder();
  edited = false;
  stopMeter();
  stopMicrophone();
  stopTimer();
  reviewing = true;
  setTitle(t('voice.transcribing'));
  setHint('');
  setActions();
  setState('processing');
  // A take that cannot be read or sent ends like one without text, never
  // in "Transcribing…" for good.
  let transcript = '';
  try {
    transcript = await transcribe();
  } catch (err) {
    note(`take could not be transcribed: ${cut(errorText(err, String(err)))}`);
  }
  if (transcript) {
    text = prefix ? `${prefix} ${transcript}` : transcript;
    prefix = '';
    transcribedOnce = true;
    showReview();
    return;
  }
  showError(t('voice.couldNotTranscribe'), t('voice.couldNotTranscribe.hint'), null,
    button(t('voice.typeInstead'), { onClick: () => showTypeIn(t('voice.yourText'), '', null) }));
}

// "Try again": a new take. The text kept from before a "Continue" stays
// for it; with none kept, a new page starts from scratch.
function retry() {
  if (prefix === '') {
    location.reload();
    return;
  }
  reviewing = false;
  edited = false;
  paused = false;
  speechHeard = false;
  root.classList.remove('paused');
  setHint('');
  showText('', { editable: false });
  textBox.placeholder = t('voice.speakPlaceholder');
  setActions();
  startTake();
}

async function allowMicrophone() {
  setActions();
  try {
    await currentWindow.resetMicrophone();
  } catch (err) {
    console.error('[VOICE] microphone permission not reset:', err);
  }
  retry();
}

// ---- transcription

function setProcessing(hint) {
  setTitle(t('voice.transcribing'));
  setHint(hint);
  setState('processing');
  setActions();
}

async function ownKeyTranscript(bytes, filename, language) {
  try {
    if ((await invoke('byok_transcription_available')) !== true) return undefined;
    setProcessing(t('voice.usingOwnKey'));
    const reply = await invoke('byok_transcribe', { audio: Array.from(bytes), filename, language });
    const trimmed = String(reply ?? '').trim();
    note(`own-key transcribed ${trimmed.length} chars`);
    return trimmed;
  } catch (err) {
    note(`own-key transcription failed: ${cut(errorText(err, String(err)))}`);
    console.warn('[VOICE] BYOK transcription failed, falling back:', err);
    return undefined;
  }
}

async function serviceTranscript(blob, filename, language) {
  const token = await invoke('get_auth_token').catch(() => '');
  if (!token) {
    note('no session token; cannot transcribe');
    return '';
  }
  setProcessing(t('voice.polishing'));
  const form = new FormData();
  form.append('audio', blob, filename);
  form.append('durationMs', String(Math.max(1, Math.round(rec.durationMs))));
  if (language) form.append('language', language);
  const abort = new AbortController();
  const late = setTimeout(() => abort.abort(new Error('timed out')), TRANSCRIBE_TIMEOUT_MS);
  try {
    serviceOrigin ??= await invoke('get_service_origin');
    const res = await fetch(`${serviceOrigin}/api/transcribe`, {
      method: 'POST',
      headers: { 'x-desktop-token': token },
      body: form,
      signal: abort.signal,
    });
    if (!res.ok) {
      const body = await res.text().catch(() => '');
      note(`transcribe HTTP ${res.status}: ${cut(body)}`);
      console.warn('[VOICE] transcribe failed:', res.status);
      return '';
    }
    const reply = await res.json();
    const out = String(reply?.text ?? '').trim();
    note(`transcribed ${out.length} chars (${typeof reply?.model === 'string' && reply.model ? reply.model : '?'})`);
    return out;
  } catch (err) {
    note(`transcribe error: ${cut(errorText(err, String(err)))}`);
    console.warn('[VOICE] transcribe error:', err);
    return '';
  } finally {
    clearTimeout(late);
  }
}

// The take's transcript, or '' when there is none.
async function transcribe() {
  const blob = await (rec.pending ?? stopRecorder());
  const size = blob ? blob.size : 0;
  note(`take ended, audio ${size} bytes, ${rec.mime || 'no mime'}, lang ${langSelect.value || 'auto'}`);
  if (size < MIN_AUDIO || size > MAX_AUDIO) {
    note('no usable audio');
    return '';
  }
  const ext = rec.mime.includes('mp4') ? 'mp4' : rec.mime.includes('ogg') ? 'ogg' : 'webm';
  const filename = `audio.${ext}`;
  const language = transcriptionLanguage(langSelect.value);
  const own = await ownKeyTranscript(new Uint8Array(await blob.arrayBuffer()), filename, language);
  if (own !== undefined) return own;
  return serviceTranscript(blob, filename, language);
}

// ---- review, delivery and the other states

function showReview() {
  typeInExtra = undefined;
  setTitle(t('voice.yourText'));
  setHint('');
  setState('done');
  showText(text, { editable: true });
  textBox.placeholder = t('voice.typePlaceholder');
  buildReviewActions();
  setTimeout(() => actionsEl.querySelector('[data-role="insert"]')?.focus(), 30);
}

function buildReviewActions(extra = null) {
  const insert = button(t('voice.insert'), { primary: true, title: t('voice.polishAndPaste'), onClick: () => deliver('fix') });
  insert.dataset.role = 'insert';
  const cancel = button(t('common.cancel'), { title: t('paste.closeWithoutPasting'), onClick: () => closePopup() });
  cancel.hidden = true;
  setActions(
    extra,
    insert,
    transcribedOnce ? null
      : button(t('voice.insertHeard'), { title: t('voice.pasteRaw'), onClick: () => deliverAsHeard() }),
    button(t('voice.continue'), { title: t('voice.keepDictating'), onClick: () => continueTake() }),
    spacer(),
    button(t('voice.quickActions'), {
      quiet: true, title: t('voice.quickActionsHint', { key: QUICK_ACTIONS_KEY }), onClick: () => deliver('actions'),
    }),
    cancel,
  );
}

function deliveryFailed(err) {
  setTitle(t('voice.error'));
  setHint(errorText(err, t('voice.error')));
  setState('error');
  setActions(button(t('common.close'), { onClick: () => closePopup() }));
}

// Set once a text is on its way: a second Enter while the window closes
// must not paste it twice.
let delivering = false;

async function deliver(askedMode) {
  const T = normalizeForDelivery(currentText());
  if (T === '' || delivering) return;
  delivering = true;
  let mode = askedMode;
  if (mode === 'fix' && transcribedOnce) mode = 'paste';
  cancelAutoStop();
  stopMeter();
  stopMicrophone();
  stopTimer();
  if (mode === 'fix' && !edited) {
    try {
      const again = await transcribe();
      if (again) {
        await invoke('voice_to_text_complete', { transcript: again, mode: 'paste' });
        setTitle(t('voice.done'));
        setState('done');
        setActions();
        return;
      }
    } catch (err) {
      console.warn('[VOICE] whisper path failed, falling back:', err);
    }
  }
  setTitle(t(mode === 'actions' ? 'voice.openingActions' : 'voice.inserting'));
  setHint('');
  setActions();
  setState('processing');
  try {
    await invoke('voice_to_text_complete', { transcript: T, mode });
    setTitle(t('voice.done'));
  } catch (err) {
    deliveryFailed(err);
  }
}

async function deliverAsHeard() {
  const T = normalizeForDelivery(currentText());
  if (T === '' || delivering) return;
  delivering = true;
  stopAll();
  setTitle(t('voice.pasting'));
  setHint('');
  setActions();
  setState('processing');
  try {
    await invoke('voice_to_text_complete', { transcript: T, mode: 'paste' });
    setTitle(t('voice.done'));
  } catch (err) {
    showError(t('voice.pasteFailed'), errorText(err, ''), null);
  }
}

function continueTake() {
  prefix = normalizeForDelivery(currentText());
  // The kept text lives in the prefix until the next take's transcript
  // joins it: the take itself starts with no text of its own.
  text = '';
  reviewing = false;
  edited = false;
  paused = false;
  speechHeard = false;
  root.classList.remove('paused');
  showText('', { editable: false });
  textBox.placeholder = t('voice.speakPlaceholder');
  setActions();
  startTake();
}

// The error state: the heading and detail as the hint, an optional button
// that opens an address, then "Try again" (a new page, a new take).
function showError(heading, detail, extra, more = null) {
  stopAll();
  setTitle(t('voice.voice'));
  setHint(detail ? `${heading}. ${detail}` : heading);
  setState('error');
  setActions(
    extra ? button(`${extra.label} ›`, { onClick: extra.onClick ?? (() => send('open_url', { url: extra.url })) }) : null,
    button(t('voice.tryAgain'), { primary: true, onClick: () => retry() }),
    more,
  );
}

// The type-in state: the user types the text and still delivers it.
function showTypeIn(heading, detail, extra) {
  stopAll();
  rec.recorder = null;
  rec.chunks = [];
  rec.pending = null;
  reviewing = true;
  setTitle(t('voice.yourText'));
  setHint('');
  setState('done');
  // The text kept from before a "Continue" is where the typing goes on.
  text = prefix;
  prefix = '';
  showText(text, { editable: true });
  textBox.placeholder = detail ? `${heading}. ${detail}` : heading;
  const extraButton = extra ? button(extra.label, { onClick: () => send('open_url', { url: extra.url }) }) : null;
  typeInExtra = extraButton;
  if (text.trim() !== '') buildReviewActions(extraButton);
  else setActions(extraButton);
  textBox.focus();
  textBox.setSelectionRange(text.length, text.length);
}
// Set (to the extra button or null) while the user types the text in.
let typeInExtra;

textBox.addEventListener('input', () => {
  if (!reviewing) return;
  text = textBox.value;
  root.classList.toggle('has-text', text !== '');
  if (typeInExtra === undefined) {
    edited = true;
    return;
  }
  // Typing in: the actions come with the first character.
  if (text.trim() !== '') {
    if (!actionsEl.querySelector('[data-role="insert"]')) buildReviewActions(typeInExtra);
  } else {
    setActions(typeInExtra);
  }
});

// ---- closing

let confirming = null;
function askDiscard() {
  if (confirming) return confirming;
  confirmBox.hidden = false;
  confirming = new Promise((resolve) => {
    const done = (yes) => {
      confirmBox.hidden = true;
      confirming = null;
      resolve(yes);
    };
    $('confirm-yes').onclick = () => done(true);
    $('confirm-no').onclick = () => done(false);
    confirmBox.onDecline = () => done(false);
  });
  return confirming;
}
makeDialog(confirmBox, () => confirmBox.onDecline?.(), t('voice.discardLong'));

async function closePopup() {
  const long = takeStart > 0 && Date.now() - takeStart > LONG_TAKE_MS;
  if (long && (speechHeard || currentText() !== '' || prefix !== '')) {
    if (!(await askDiscard())) return;
  }
  stopAll();
  currentWindow.close().catch(() => {});
}

// ---- keyboard and the voice shortcut

window.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || e.isComposing) return;
  if (e.target instanceof Element && e.target.closest('.menu-list, .confirm')) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    closePopup();
    return;
  }
  if (e.key !== 'Enter' || e.shiftKey) return;
  if (e.ctrlKey || e.metaKey) {
    if (currentText() !== '') {
      e.preventDefault();
      deliver('fix');
    } else if (isRecording()) {
      // Nothing to send yet: the take ends, as with Enter.
      e.preventDefault();
      finishTake();
    }
    return;
  }
  if (isRecording()) {
    e.preventDefault();
    finishTake();
    return;
  }
  const typing = document.activeElement === textBox && !textBox.readOnly;
  if (currentText() !== '' && !typing) {
    e.preventDefault();
    deliver('fix');
  }
});

// ---- window height: the pop-up grows upward with its content

let appliedHeight = 0;
let adjusting = false;
let wantedHeight = 0;
async function fitHeight(h) {
  wantedHeight = h;
  if (h === 0 || Math.abs(h - appliedHeight) < 2 || adjusting) return;
  adjusting = true;
  try {
    const scale = (await currentWindow.scaleFactor()) || 1;
    const outer = await currentWindow.outerPosition();
    const inner = await currentWindow.innerSize();
    const width = inner.width / scale;
    const innerHeight = inner.height / scale;
    await currentWindow.setSize(width, h);
    if (appliedHeight !== 0) await currentWindow.setPosition(outer.x / scale, outer.y / scale - (h - innerHeight));
    appliedHeight = h;
  } catch (_) {
    /* the window keeps its size */
  } finally {
    adjusting = false;
  }
  // The content changed again while the window was being fitted.
  if (wantedHeight !== h) fitHeight(wantedHeight);
}
new ResizeObserver(() => fitHeight(Math.ceil(root.getBoundingClientRect().height))).observe(root);

// ---- start-up

function fillLanguages() {
  const auto = new Option(t('voice.detectAuto'), 'auto');
  langSelect.append(auto);
  const names = (() => {
    try { return new Intl.DisplayNames([document.documentElement.lang || 'en'], { type: 'language' }); } catch (_) { return null; }
  })();
  const english = (document.documentElement.lang || 'en').startsWith('en');
  for (const { group, entries } of offeredGroups()) {
    const g = document.createElement('optgroup');
    g.label = t(`voice.group.${group.replace(/[^A-Za-z]/g, '')}`);
    for (const entry of entries) {
      // The table's English labels; other languages get the browser's own
      // names for the same codes.
      let label = entry.label;
      if (!english && names) {
        try { label = names.of(entry.code === 'en-US' ? 'en' : entry.code) || label; } catch (_) { /* keep */ }
      }
      g.append(new Option(label, entry.code));
    }
    langSelect.append(g);
  }
}

function readStored(key) {
  try { return localStorage.getItem(key); } catch (_) { return null; }
}
function writeStored(key, value) {
  try { localStorage.setItem(key, value); } catch (_) { /* not kept */ }
}

async function start() {
  await initLanguage().catch(() => {});
  $('close').innerHTML = icon('close', 14);
  updateDot();
  langSelect.dataset.searchPlaceholder = t('voice.searchLanguages');
  fillLanguages();
  langSelect.value = initialLanguage(readStored('voice-lang'), navigator.language);
  langSelect.addEventListener('change', () => {
    writeStored('voice-lang', langSelect.value);
    let recent = [];
    try { recent = JSON.parse(readStored('voice-recent-langs') || '[]'); } catch (_) { recent = []; }
    writeStored('voice-recent-langs', JSON.stringify(withRecent(recent, langSelect.value)));
  });
  enhanceSelect(langSelect, $('menu-host'));
  textBox.placeholder = t('voice.speakPlaceholder');
  listen('voice-stop', () => {
    if (isRecording()) finishTake();
    else if (currentText() !== '') deliver('fix');
    else closePopup();
  }).catch(() => {});
  rec.mime = typeof MediaRecorder === 'undefined' ? ''
    : MIME_TYPES.find((m) => { try { return MediaRecorder.isTypeSupported(m); } catch (_) { return false; } }) || '';
  if (!rec.mime) {
    setTitle(t('voice.notSupported'));
    setHint(t('voice.notSupported.hint'));
    setActions(button(t('common.close'), { onClick: () => closePopup() }));
    return;
  }
  startTake();
}

start();

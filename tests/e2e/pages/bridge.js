// Test page: exposes the host interface to the test, which drives it with
// page.evaluate, and records every event this page receives.
import * as host from '/host.js';

window.host = host;
window.received = [];
window.pageCalls = [];

window.listenAndRecord = async (event) => {
  await host.listen(event, (e) => window.received.push(e));
  return true;
};

// Waits until an event of this name has arrived; resolves with it.
window.waitForEvent = (event, timeoutMs = 5000) => new Promise((resolve, reject) => {
  const started = Date.now();
  const poll = () => {
    const found = window.received.find((e) => e.event === event);
    if (found) return resolve(found);
    if (Date.now() - started > timeoutMs) return reject(new Error(`no ${event} event`));
    setTimeout(poll, 10);
  };
  poll();
});

// Settles a promise into a plain record the test can compare.
window.settle = (promise) => promise.then(
  (ok) => ({ ok }),
  (err) => ({ err: typeof err === 'string' ? err : String(err) }),
);

host.onPageCall('recordCall', (...args) => window.pageCalls.push(args));
// For the tests that watch a real window: hide or show this page's window,
// and say in the log whenever the page learns that it is hidden or shown.
host.onPageCall('hideSelf', () => host.currentWindow.hide());
host.onPageCall('showSelf', () => host.currentWindow.show());
// As a pop-up parked hidden is opened again: shown, then focused.
host.onPageCall('showAndFocusSelf', async () => {
  await host.currentWindow.show();
  await host.currentWindow.setFocus();
});
document.addEventListener('keydown', (e) => {
  host.invoke('diag_note', { line: `bridge page key ${e.key}` }).catch(() => {});
});
const noteVisibility = () => host.invoke('diag_note', { line: `bridge page ${document.visibilityState}` }).catch(() => {});
document.addEventListener('visibilitychange', noteVisibility);
host.ready.then(noteVisibility);

host.ready.then((info) => {
  window.hello = info;
  document.getElementById('status').textContent = `ready ${info.label}`;
});

// Placeholder notification page: the back end fills it through the page
// call "updateNotification"; every text goes in as text.
import { onPageCall } from '/host.js';

onPageCall('updateNotification', (title, message, type, undo, durationMs) => {
  document.getElementById('notif-title').textContent = String(title);
  document.getElementById('notif-message').textContent = String(message);
  const root = document.getElementById('notif');
  root.dataset.type = String(type);
  root.dataset.undo = String(Boolean(undo));
  root.dataset.durationMs = String(durationMs);
});

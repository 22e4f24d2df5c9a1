// Placeholder typing page: the label and outcome lines, as text.
import { listen } from '/host.js';

const show = (id) => (e) => { document.getElementById(id).textContent = e.payload == null ? '' : String(e.payload); };
listen('typing-label', show('typing-label'));
listen('typing-outcome', show('typing-outcome'));

// Loads the shared page modules the way a page does and hands them to the
// page tests. "?noguard" leaves the key guard out, as in the notification and
// typing pop-ups.
import * as i18n from '/assets/i18n.js';
import * as utils from '/assets/utils.js';
import * as a11y from '/assets/a11y.js';
import * as platform from '/assets/platform.js';
import { icon, ICON_NAMES } from '/assets/icons.js';
import { enhanceAll, enhanceSelect } from '/assets/select-menu.js';

const params = new URLSearchParams(location.search);
// Fetched beside the texts, not before them; in place before the page says it is ready.
const guard = params.has('noguard') ? null : import('/assets/no-context-menu.js');

const FRUITS = ['Apple', 'Apricot', 'Banana', 'Blueberry', 'Cherry', 'Date', 'Fig', 'Grape', 'Kiwi', 'Lemon',
  'Mango', 'Melon', 'Orange'];
function fill(id, count) {
  const select = document.getElementById(id);
  for (const name of FRUITS.slice(0, count)) select.append(new Option(name, name.toLowerCase()));
}
fill('twelve', 12);
fill('thirteen', 13);

const dialog = document.getElementById('dialog');
window.dialogCloses = 0;
a11y.makeDialog(dialog, () => { window.dialogCloses += 1; dialog.hidden = true; }, 'Test dialog');
a11y.makeDialog(document.getElementById('empty-dialog'), () => {});
document.getElementById('opener').addEventListener('click', () => { dialog.hidden = false; });
a11y.makeSwitch(document.getElementById('switch'));
enhanceAll(document);

window.seenKeys = [];
document.addEventListener('keydown', (e) => window.seenKeys.push(e.key));
window.seenContextMenu = 0;
document.addEventListener('contextmenu', () => { window.seenContextMenu += 1; });

window.twk = { i18n, utils, a11y, platform, icon, ICON_NAMES, enhanceSelect };
const [language] = await Promise.all([i18n.initLanguage(), guard]);
document.documentElement.dataset.ready = language;
// The first frame that shows the translated document.
requestAnimationFrame(() => setTimeout(() => { window.translatedPaintMs = performance.now(); }, 0));

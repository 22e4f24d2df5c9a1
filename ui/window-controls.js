// Frameless-window controls: the platform class on <body>, and the close
// and minimise buttons (.win-ctrl-close, .win-ctrl-minimize) that act on this
// page's own window. A classic script at the end of the pop-ups' bodies.
(function () {
  'use strict';
  var platform = /Mac/.test(navigator.userAgent) ? 'macos' : 'windows';

  function host() {
    return window.__TWK__ && window.__TWK__.currentWindow;
  }

  function wire() {
    document.body.classList.add(platform);
    document.addEventListener('click', function (e) {
      var button = e.target instanceof Element ? e.target.closest('.win-ctrl') : null;
      if (!button) return;
      var win = host();
      if (!win) return;
      var done = null;
      if (button.classList.contains('win-ctrl-close')) done = win.close();
      else if (button.classList.contains('win-ctrl-minimize')) done = win.minimize();
      if (done && typeof done.catch === 'function') done.catch(function () { /* window already gone */ });
    });
    // A press on a control must not start a window drag from the bar.
    document.addEventListener('mousedown', function (e) {
      if (e.target instanceof Element && e.target.closest('.win-ctrl')) e.stopPropagation();
    }, true);
  }

  if (document.body) wire();
  else document.addEventListener('DOMContentLoaded', wire, { once: true });
}());

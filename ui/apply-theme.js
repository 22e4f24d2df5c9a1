// Theme and text size, applied before the page paints. A classic script
// that every page runs synchronously in its head; it re-applies when
// another window changes the stored choice, when this window's settings
// announce a change, and when the system colour scheme changes while no
// theme (or "system") is stored.
(function () {
  'use strict';
  var THEME = 'twk-theme';
  var SCALE = 'twk-font-scale';
  var RETIRED = { midnight: 'dark', ocean: 'dark', forest: 'dark', sepia: 'light' };
  var root = document.documentElement;

  function read(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function write(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* defaults apply */ }
  }
  function systemScheme() {
    try {
      return window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
    } catch (e) {
      return 'dark';
    }
  }

  function resolveTheme() {
    var stored = read(THEME);
    if (stored === 'dark' || stored === 'light') return stored;
    var theme = Object.prototype.hasOwnProperty.call(RETIRED, stored) ? RETIRED[stored] : systemScheme();
    write(THEME, theme);
    return theme;
  }

  function apply() {
    root.setAttribute('data-theme', resolveTheme());
    var scale = read(SCALE);
    if (scale === null) scale = 'small';
    if (scale === 'default') root.removeAttribute('data-font-scale');
    // An unknown value matches no zoom rule, so the page stays at 1.
    else root.setAttribute('data-font-scale', scale);
  }

  apply();
  window.addEventListener('storage', function (e) {
    if (e.key === THEME || e.key === SCALE || e.key === null) apply();
  });
  window.addEventListener('twk-appearance-changed', apply);
  try {
    window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', function () {
      var stored = read(THEME);
      if (stored === null || stored === 'system') apply();
    });
  } catch (e) { /* no media queries: the stored theme stays */ }
}());

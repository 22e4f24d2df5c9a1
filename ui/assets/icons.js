// Outline icons on a 24-unit grid, stroked in the current colour, never
// filled. icon(name, size) returns the SVG markup; an unknown name draws the
// dot. The shapes are static text, so the markup is safe to insert.

const PATHS = Object.freeze({
  __proto__: null,
  check: 'M5 12.5l4.5 4.5L19 7.5',
  globe: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18M12 3c2.5 2.6 3.75 5.6 3.75 9S14.5 18.4 12 21M12 3C9.5 5.6 8.25 8.6 8.25 12S9.5 18.4 12 21',
  pen: 'M4 20l1-4.5L15.5 5a2.1 2.1 0 0 1 3 3L8 18.5L4 20M13.5 7l3 3',
  smile: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M8.5 14.5c1.8 2 5.2 2 7 0M9 9.5h.01M15 9.5h.01',
  lines: 'M5 7h14M5 12h14M5 17h9',
  expand: 'M14 4h6v6M20 4l-7 7M10 20H4v-6M4 20l7-7',
  lightbulb: 'M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2V16h5v-.1c0-.8.4-1.5 1-2A6 6 0 0 0 12 3',
  reply: 'M9 14L4 9l5-5M4 9h10a6 6 0 0 1 6 6v4',
  bullets: 'M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01',
  quote: 'M5 17c0-4 1-7 4-9M9 17a2.5 2.5 0 1 1 0-5a2.5 2.5 0 1 1 0 5M14 17c0-4 1-7 4-9M18 17a2.5 2.5 0 1 1 0-5a2.5 2.5 0 1 1 0 5',
  cap: 'M2 9l10-5l10 5l-10 5L2 9M6 11v5c3 2.5 9 2.5 12 0v-5M22 9v6',
  target: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 7.5a4.5 4.5 0 1 0 0 9a4.5 4.5 0 1 0 0-9M12 11.5v1',
  chart: 'M4 4v16h16M8 16v-4M12 16V8M16 16v-6',
  feedback: 'M4 5h16v11H9l-5 4V5M8 9h8M8 12.5h5',
  mail: 'M3 6h18v12H3V6M3 7l9 6l9-6',
  wand: 'M4 20L15 9M13 7l4 4M18 3v3M16.5 4.5h3M20 9v2M19 10h2M9 3v2M8 4h2',
  play: 'M7 4.5v15l12-7.5L7 4.5',
  bolt: 'M13 3L5 13.5h6L10 21l8-10.5h-6L13 3',
  clipboard: 'M9 4h6v3H9V4M9 5.5H6v15h12v-15h-3M9 12h6M9 15.5h4',
  mic: 'M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v3M9 21h6',
  scan: 'M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M8 10h8M8 14h5',
  search: 'M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M15.5 15.5L20 20',
  arrow: 'M5 12h14M13 6l6 6l-6 6',
  undo: 'M9 14L4 9l5-5M4 9h10.5a5.5 5.5 0 0 1 0 11H11',
  swap: 'M7 4L3 8l4 4M3 8h14M17 12l4 4l-4 4M21 16H7',
  below: 'M12 4v12M6 10l6 6l6-6M5 20h14',
  copy: 'M9 9h11v11H9V9M5 15H4V4h11v1',
  star: 'M12 3.5l2.6 5.3l5.9.9l-4.3 4.1l1 5.8L12 16.9l-5.2 2.7l1-5.8l-4.3-4.1l5.9-.9L12 3.5',
  settings: 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1',
  plus: 'M12 5v14M5 12h14',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v5M14 11v5',
  close: 'M6 6l12 12M18 6L6 18',
  scissors: 'M6 4a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5M6 15a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5M8.2 7.8L20 18M8.2 16.2L20 6',
  chat: 'M4 5h16v11h-8l-5 4v-4H4V5',
  dot: 'M12 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4',
  eye: 'M2.5 12S6 5.5 12 5.5S21.5 12 21.5 12S18 18.5 12 18.5S2.5 12 2.5 12M12 9.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5',
  'eye-off': 'M4 4l16 16M9.9 5.8A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.7 3.4M14.1 14.2A2.5 2.5 0 0 1 9.8 10M6.6 7.1C4 8.8 2.5 12 2.5 12S6 18.5 12 18.5c1.6 0 3-.4 4.2-1',
  minus: 'M6 12h12',
  grip: 'M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01',
});

export const ICON_NAMES = Object.freeze(Object.keys(PATHS));

export function icon(name, size = 18) {
  const d = PATHS[name] ?? PATHS.dot;
  const px = Number.isFinite(Number(size)) && Number(size) > 0 ? Math.round(Number(size)) : 18;
  return `<svg class="twk-icon" width="${px}" height="${px}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="${d}"/></svg>`;
}

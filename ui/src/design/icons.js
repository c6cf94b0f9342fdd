// The icon drawings: 24 x 24, ink strokes drawn by the Icon widget, fills from the palette.
// Each icon is a list of [element, attributes].
const Y = 'var(--yellow)';
const P = 'var(--pink)';
const S = 'var(--sky)';
const M = 'var(--mint)';
const T = 'var(--tan)';
const C = 'var(--card)';
const O = 'var(--orange)';
const D = 'var(--danger)';
const V = 'var(--violet)';
const INK = 'var(--ink)';

/** @typedef {['path' | 'rect' | 'circle', Record<string, string | number>]} IconPart one element of a drawing and its attributes */
/** @param {string} d @returns {IconPart} */
const path = (d, fill = 'none') => ['path', { d, fill }];
/** @param {number} x @param {number} y @param {number} width @param {number} height @param {number} rx @returns {IconPart} */
const rect = (x, y, width, height, rx, fill = 'none') => ['rect', { x, y, width, height, rx, fill }];
/** @param {number} cx @param {number} cy @param {number} r @returns {IconPart} */
const circle = (cx, cy, r, fill = 'none') => ['circle', { cx, cy, r, fill }];

const starPath = 'M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z';

/** @satisfies {Record<string, IconPart[]>} */
export const IconNames = {
  library: [rect(3, 3, 8, 8, 2, Y), rect(13, 3, 8, 8, 2, P), rect(3, 13, 8, 8, 2, S), rect(13, 13, 8, 8, 2, M)],
  search: [circle(10.5, 10.5, 6.5, S), path('M8 8.5a3 3 0 0 1 3-2', C), path('M15.5 15.5L21 21')],
  plug: [path('M9 3v4M15 3v4'), path('M6 7h12v4a6 6 0 0 1-12 0z', Y), path('M12 17v4')],
  gear: [
    path(
      'M12 2.8l1.6 2.3 2.7-.8.6 2.8 2.7.9-.8 2.7 2.2 1.6-2.2 1.6.8 2.7-2.7.9-.6 2.8-2.7-.8L12 21.2l-1.6-2.3-2.7.8-.6-2.8-2.7-.9.8-2.7L3 12l2.2-1.6-.8-2.7 2.7-.9.6-2.8 2.7.8z',
      T,
    ),
    circle(12, 12, 3, C),
  ],
  activity: [rect(4, 3, 16, 18, 2.5, C), path('M11 8h6M11 12h6M11 16h4'), circle(7.5, 8, 1.2, O)],
  shield: [path('M12 3l8 3v6c0 5-3.6 8-8 9-4.4-1-8-4-8-9V6z', M), path('M8.5 12l2.5 2.5 4.5-5')],
  stop: [rect(5, 5, 14, 14, 3, C)],
  play: [path('M7 4.5v15l12.5-7.5z', C)],
  pause: [rect(6, 4.5, 4, 15, 1.5, C), rect(14, 4.5, 4, 15, 1.5, C)],
  close: [path('M6 6l12 12M18 6L6 18')],
  check: [path('M4.5 12.5l5 5L19.5 7')],
  trash: [path('M4 7h16'), path('M9 7V4.5h6V7'), path('M6 7l1 13h10l1-13z', P), path('M10 11v5.5M14 11v5.5')],
  arrowLeft: [path('M19 12H5M11 6l-6 6 6 6')],
  arrowRight: [path('M5 12h14M13 6l6 6-6 6')],
  external: [
    path('M19 13.5V19a1.5 1.5 0 0 1-1.5 1.5h-12A1.5 1.5 0 0 1 4 19V6.5A1.5 1.5 0 0 1 5.5 5H11', C),
    path('M14 4h6v6M20 4l-9 9'),
  ],
  replay: [path('M4.5 12a7.5 7.5 0 1 0 2.2-5.3'), path('M4 4v5h5')],
  edit: [path('M4 20l1-4.5L15.5 5l3.5 3.5L8.5 19z', Y), path('M13.5 7l3.5 3.5'), path('M15.5 5l2-2 3.5 3.5-2 2z', P)],
  headphones: [path('M4 15v-3a8 8 0 0 1 16 0v3'), rect(3, 14, 4.5, 7, 2, P), rect(16.5, 14, 4.5, 7, 2, P)],
  star: [path(starPath, Y)],
  starOff: [path(starPath, C)],
  sparkle: [
    path('M9 3l1.8 5.2L16 10l-5.2 1.8L9 17l-1.8-5.2L2 10l5.2-1.8z', Y),
    path('M18 13l.9 2.6 2.6.9-2.6.9L18 20l-.9-2.6-2.6-.9 2.6-.9z', P),
  ],
  image: [rect(3, 4, 18, 16, 2.5, S), path('M3.5 18l5.5-6 4 4 2.5-2.5 5 4.5', M), circle(16, 8.5, 1.8, Y)],
  film: [rect(4, 3, 16, 18, 2, P), path('M8 3v18M16 3v18M4 8h4M4 12h4M4 16h4M16 8h4M16 12h4M16 16h4')],
  speaker: [path('M4 9.5h3.5L12 5v14l-4.5-4.5H4z', Y), path('M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11')],
  warning: [path('M12 3.5L21.5 20h-19z', Y), path('M12 9.5v4.5'), circle(12, 17, 0.9, INK)],
  key: [circle(8, 12, 4.5, Y), circle(8, 12, 1.5, C), path('M12.5 12H21M18 12v3M21 12v2.5')],
  pack: [path('M3.5 8L12 4l8.5 4v9L12 21l-8.5-4z', T), path('M3.5 8L12 12l8.5-4M12 12v9')],
  folder: [
    path(
      'M3 6.5A1.5 1.5 0 0 1 4.5 5H10l2 2.5h7.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z',
      Y,
    ),
  ],
  inbox: [
    path('M3.5 13.5L6 5h12l2.5 8.5V19a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 19z', S),
    path('M3.5 13.5H9l1 2.5h4l1-2.5h5.5', C),
  ],
  compass: [circle(12, 12, 9, S), path('M15.5 8.5L13 13l-4.5 2.5L11 11z', O)],
  globe: [circle(12, 12, 9, S), path('M3 12h18M12 3c3 3.2 3 14.8 0 18M12 3c-3 3.2-3 14.8 0 18')],
  sliders: [path('M6 3v18M12 3v18M18 3v18'), circle(6, 15, 2.3, P), circle(12, 8, 2.3, Y), circle(18, 14, 2.3, S)],
  camera: [rect(3, 7, 18, 13, 2.5, P), path('M8 7l1.5-3h5L16 7'), circle(12, 13.5, 3.5, Y), circle(18, 10, 0.9, D)],
  tv: [rect(3, 5, 18, 12.5, 2.5, S), path('M8 21h8M12 17.5V21')],
  chat: [
    path(
      'M4 5.5A1.5 1.5 0 0 1 5.5 4h13A1.5 1.5 0 0 1 20 5.5v9a1.5 1.5 0 0 1-1.5 1.5H10l-5 4v-4h.5A1.5 1.5 0 0 1 4 14.5z',
      V,
    ),
  ],
  gem: [path('M6.5 4h11L21 9l-9 11L3 9z', V), path('M3 9h18M9 4l3 16M15 4l-3 16')],
  ticket: [path('M3 7h18v3a2 2 0 0 0 0 4v3H3v-3a2 2 0 0 0 0-4z', Y), path('M15 7v10', 'none')],
  rocket: [
    path('M12 2.5c3.5 2.5 5 6 4.5 11h-9C7 8.5 8.5 5 12 2.5z', C),
    circle(12, 9, 1.8, S),
    path('M7.5 13.5L5 17h3.5M16.5 13.5L19 17h-3.5', P),
    path('M10 16.5h4L12 21z', O),
  ],
  mouse: [rect(6, 3, 12, 18, 6, C), path('M12 3v6'), path('M12 3a6 6 0 0 0-6 6h6z', P)],
  keyboard: [rect(2.5, 6, 19, 12, 2.5, C), path('M6 10h1M9.5 10h1M13 10h1M16.5 10h1M7.5 14h9')],
  phone: [rect(6.5, 2.5, 11, 19, 2.5, S), path('M10.5 18.5h3')],
  puzzle: [path('M4 8h4a2 2 0 1 1 4 0h4v4a2 2 0 1 1 0 4v4H4v-4a2 2 0 1 0 0-4z', M)],
  bell: [path('M5.5 17h13l-1.5-2.5V10a5 5 0 0 0-10 0v4.5z', O), circle(12, 19.5, 1.6, O), path('M12 3v2')],
  shrug: [circle(12, 12, 9, Y), circle(9, 10, 0.9, INK), circle(15, 10, 0.9, INK), path('M8.5 15h7')],
};
/** @typedef {keyof typeof IconNames} IconName */

// @ts-check
import { memo } from 'react';
import { IconNames } from './icons.js';

const BADGES = ['yellow', 'pink', 'sky', 'tan', 'mint', 'cream', 'orange', 'violet'];

/**
 * @typedef {object} IconProps
 * @property {string} name one of `IconNames`
 * @property {string} [badge] a palette colour to draw the icon on, smaller
 * @property {number | string} [size] width and height, else the style's
 * @property {string} [className]
 * @property {string} [title] the accessible name; without it the picture is hidden from assistive technology
 */

// An inline picture of one icon; an unknown name draws nothing rather than failing. Memoized:
// a picture depends on its few props only.
export const Icon = memo(function Icon(/** @type {IconProps} */ { name, badge, size, className, title }) {
  const parts = Object.hasOwn(IconNames, name) ? IconNames[/** @type {import('./icons.js').IconName} */ (name)] : [];
  const drawing = parts.map(([Tag, attrs], i) => <Tag key={i} {...attrs} />);
  const classes = ['icon'];
  if (badge && BADGES.includes(badge)) classes.push('icon--badge', `icon--${badge}`);
  if (className) classes.push(className);
  /** @type {import('react').SVGProps<SVGSVGElement>} */
  const a11y = title ? { role: 'img', 'aria-label': title } : { 'aria-hidden': 'true' };
  return (
    <svg
      className={classes.join(' ')}
      viewBox="0 0 24 24"
      style={size ? { width: size, height: size } : undefined}
      fill="none"
      stroke="var(--ink)"
      strokeWidth="1.9"
      strokeLinecap="round"
      strokeLinejoin="round"
      focusable="false"
      {...a11y}
    >
      {title && <title>{title}</title>}
      {badge ? <g transform="translate(4.2 4.2) scale(0.65)">{drawing}</g> : drawing}
    </svg>
  );
});

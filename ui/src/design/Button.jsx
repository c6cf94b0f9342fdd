// @ts-check
import { Icon } from './Icon.jsx';

/**
 * @typedef {'yellow' | 'pink' | 'sky' | 'mint' | 'orange' | 'danger' | 'ghost'} ButtonVariant
 * @typedef {object} ButtonOwnProps
 * @property {ButtonVariant} [variant] the colour, or `ghost` for a borderless one; none: the plain button
 * @property {'sm' | 'lg'} [size] none: the regular size
 * @property {string} [icon] an icon name (`IconNames`) drawn before the label
 * @property {boolean} [square] a square button holding only its icon (it still needs an accessible name)
 * @property {boolean} [round] fully rounded corners: a square one becomes a circle
 * @property {boolean} [busy] its action runs: marked busy for assistive technology (the action hook
 *   ignores presses meanwhile; the button keeps its focus)
 * @typedef {ButtonOwnProps & Omit<import('react').ButtonHTMLAttributes<HTMLButtonElement>, 'type'> & {
 *   type?: 'button' | 'submit', ref?: import('react').Ref<HTMLButtonElement> }} ButtonProps
 */

// The one button: its look comes from its props, so every button has the same classes for the
// same look, and a busy one says so. `className` adds a screen's own classes.
/** @param {ButtonProps} props */
export function Button({
  variant,
  size,
  icon,
  square = false,
  round = false,
  busy = false,
  className,
  type = 'button',
  disabled,
  children,
  ...rest
}) {
  const classes = ['btn'];
  if (size) classes.push(`btn--${size}`);
  if (variant) classes.push(`btn--${variant}`);
  if (square) classes.push('btn--icon');
  if (round) classes.push('btn--round');
  if (className) classes.push(className);
  return (
    <button type={type} className={classes.join(' ')} disabled={disabled} aria-busy={busy || undefined} {...rest}>
      {icon && <Icon name={icon} />}
      {children}
    </button>
  );
}

export { Button } from './Button.jsx';
export { Icon } from './Icon.jsx';
export { IconNames } from './icons.js';
export { Modal } from './Modal.jsx';
export { Toggle, SegmentedControl, Slider, Field, CopyField, StatusDot, useReducedMotion } from './widgets.jsx';
export { useLayer, focusables } from './layers.js';
export { usePopover } from './popover.js';

// @ts-check
// The shortcut capture field: press it, then the keys; Escape gives up, Backspace or Delete clears,
// Tab moves on.
import { useId, useState } from 'react';
import { useTranslate, formatHotkey } from '../i18n/index.js';
import { shortcutFromKeyEvent } from '../shared/hotkeys.js';
import { isTabKey } from '../shared/keys.js';
import { Button } from './Button.jsx';

// `hint` null leaves the hint out, for rows that show it themselves.
/**
 * @param {object} props
 * @param {string | null | undefined} props.value the accelerator, e.g. "CmdOrCtrl+Shift+KeyA"
 * @param {(accelerator: string | null) => void} props.onChange null clears it
 * @param {string} props.label
 * @param {boolean} [props.hideLabel]
 * @param {import('react').ReactNode} [props.hint] undefined shows the usual hint
 */
export function HotkeyInput({ value, onChange, label, hideLabel, hint }) {
  const t = useTranslate();
  const [capturing, setCapturing] = useState(false);
  const labelId = useId();
  const buttonId = useId();
  const onKeyDown = (/** @type {import('react').KeyboardEvent} */ e) => {
    if (!capturing) return;
    // Tab and Shift+Tab move on, as everywhere: a keyboard alone could not leave the field else.
    if (isTabKey(e) && !e.ctrlKey && !e.metaKey && !e.altKey) {
      setCapturing(false);
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    const mods = e.ctrlKey || e.metaKey || e.altKey || e.shiftKey;
    if (e.key === 'Escape') {
      setCapturing(false);
      return;
    }
    if ((e.key === 'Backspace' || e.key === 'Delete') && !mods) {
      onChange(null);
      setCapturing(false);
      return;
    }
    const accel = shortcutFromKeyEvent(e);
    if (accel) {
      onChange(accel);
      setCapturing(false);
    }
  };
  return (
    <div className="field">
      <span id={labelId} className={hideLabel ? 'sr-only' : 'label'}>
        {label}
      </span>
      <div className="row">
        <Button
          variant={capturing ? 'yellow' : undefined}
          id={buttonId}
          className="mono hotkey-btn"
          // Read as what it sets and the key it holds ("Hotkey Ctrl+Shift+." or "Hotkey No shortcut").
          aria-labelledby={`${labelId} ${buttonId}`}
          aria-pressed={capturing}
          onClick={() => setCapturing(true)}
          onBlur={() => setCapturing(false)}
          onKeyDown={onKeyDown}
        >
          {capturing ? t('hotkey.press') : value ? formatHotkey(value) : t('hotkey.none')}
        </Button>
        {value && !capturing && (
          <Button variant="ghost" size="sm" onClick={() => onChange(null)}>
            {t('hotkey.clear')}
          </Button>
        )}
      </div>
      {hint !== null && <span className="field-hint">{hint ?? t('hotkey.hint')}</span>}
    </div>
  );
}

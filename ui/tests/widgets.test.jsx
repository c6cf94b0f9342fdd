import { afterEach, describe, expect, test, vi } from 'vitest';
import { act, createRef, useState } from 'react';
import { Button } from '../src/design/Button.jsx';
import { Modal } from '../src/design/Modal.jsx';
import { Icon } from '../src/design/Icon.jsx';
import { Slider } from '../src/design/FormControls.jsx';
import { LanguagePicker } from '../src/design/LanguagePicker.jsx';
import { HotkeyInput } from '../src/design/HotkeyInput.jsx';
import languages from '../src/i18n/languages.json';
import { render, press, click, settle } from './render.js';

afterEach(() => {
  document.body.innerHTML = '';
});

function Opener({ onClose, children }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button id="opener" onClick={() => setOpen(true)}>
        open
      </button>
      {open && (
        <Modal
          title="Edit"
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        >
          {children}
        </Modal>
      )}
    </>
  );
}

describe('Modal', () => {
  test('Escape handled by an inner control stays there; focus goes back to the opener', async () => {
    const onClose = vi.fn();
    // A hotkey capture field takes Escape for itself.
    const capture = (e) => e.key === 'Escape' && e.preventDefault();
    await render(
      <Opener onClose={onClose}>
        <input id="hotkey" onKeyDown={capture} />
        <input id="plain" />
      </Opener>,
    );
    const opener = document.getElementById('opener');
    opener.focus();
    await click(opener);
    expect(document.activeElement.getAttribute('role')).toBe('dialog');
    await press(document.getElementById('hotkey'), 'Escape');
    expect(onClose).not.toHaveBeenCalled();
    await press(document.getElementById('plain'), 'Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  test('a dialog whose field autofocuses gives the focus back to its opener; Tab wraps inside; Escape works from the body', async () => {
    const onClose = vi.fn();
    await render(
      <Opener onClose={onClose}>
        <input id="first" autoFocus />
        <button id="last">ok</button>
      </Opener>,
    );
    const opener = document.getElementById('opener');
    opener.focus();
    await click(opener);
    expect(document.activeElement.id).toBe('first');
    const dialog = document.querySelector('[role="dialog"]');
    const close = dialog.querySelector('.modal-head button');
    document.getElementById('last').focus();
    await press(document.getElementById('last'), 'Tab');
    expect(document.activeElement).toBe(close);
    await press(close, 'Tab', { shiftKey: true });
    expect(document.activeElement.id).toBe('last');
    // Shift+Tab as X hands it to WebKitGTK: no key, only its code and key code.
    close.focus();
    await press(close, 'Unidentified', { code: 'Tab', keyCode: 9, shiftKey: true });
    expect(document.activeElement.id).toBe('last');
    // A control that went away (a button disabled while it works) leaves the focus on the body.
    document.body.focus();
    await press(document.body, 'Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
  });

  test('Escape closes only the topmost of two dialogs', async () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const tree = (second) => (
      <Modal title="Outer" onClose={outer}>
        {second && (
          <Modal title="Inner" onClose={inner}>
            <input id="in" />
          </Modal>
        )}
      </Modal>
    );
    const view = await render(tree(false));
    await view.rerender(tree(true));
    await press(document.getElementById('in'), 'Escape');
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 1]);
  });

  test('a press that starts on the backdrop closes it; one inside does not', async () => {
    const onClose = vi.fn();
    await render(
      <Modal title="T" onClose={onClose}>
        <p id="in">x</p>
      </Modal>,
    );
    await act(async () => document.getElementById('in').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () =>
      document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })),
    );
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('Button', () => {
  // The stylesheet and the browser tests know a look by these classes.
  test.each([
    [{}, 'btn'],
    [{ variant: 'pink', size: 'sm' }, 'btn btn--sm btn--pink'],
    [
      { variant: 'ghost', size: 'sm', square: true, round: true, className: 'is-on' },
      'btn btn--sm btn--ghost btn--icon btn--round is-on',
    ],
    [{ size: 'lg', variant: undefined }, 'btn btn--lg'],
  ])('%o draws the classes %s', async (props, classes) => {
    const { host } = await render(<Button {...props}>Go</Button>);
    expect(host.querySelector('button').className.split(' ').sort()).toEqual(classes.split(' ').sort());
  });

  test('inside a form it does not submit unless asked; busy only while its action runs; the ref reaches the element', async () => {
    const onSubmit = vi.fn((e) => e.preventDefault());
    const ref = createRef();
    const view = await render(
      <form onSubmit={onSubmit}>
        <Button ref={ref} icon="play" busy={false}>
          Play
        </Button>
        <Button type="submit" busy>
          Save
        </Button>
      </form>,
    );
    const [play, save] = view.host.querySelectorAll('button');
    expect(ref.current).toBe(play);
    expect(play.querySelector('svg.icon')).not.toBeNull();
    await click(play);
    expect(onSubmit).not.toHaveBeenCalled();
    expect(play.hasAttribute('aria-busy')).toBe(false);
    expect(save.getAttribute('aria-busy')).toBe('true');
    await click(save);
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});

test('an unknown icon draws an empty picture', async () => {
  const { host } = await render(<Icon name="nope" />);
  expect(host.querySelector('svg').childElementCount).toBe(0);
});

test('a slider keeps its draft while dragged and commits once on release', async () => {
  const onChange = vi.fn();
  const view = await render(<Slider label="Volume" value={0.5} onChange={onChange} />);
  const input = view.host.querySelector('input');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  await act(async () => {
    setValue.call(input, '0.8');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await view.rerender(<Slider label="Volume" value={0.2} onChange={onChange} />);
  expect(view.host.querySelector('output').textContent).toBe('80%');
  await act(async () => input.dispatchEvent(new Event('pointerup', { bubbles: true })));
  expect(onChange).toHaveBeenCalledTimes(1);
  expect(onChange).toHaveBeenCalledWith(0.8);
  expect(view.host.querySelector('output').textContent).toBe('20%');
});

test('typing a letter in the language list moves to the next language starting with it', async () => {
  const onChange = vi.fn();
  const { host } = await render(<LanguagePicker value="es" onChange={onChange} languages={languages} />);
  const trigger = host.querySelector('.lang-trigger');
  await press(trigger, 'ArrowDown');
  await settle();
  const list = host.querySelector('[role="listbox"]');
  expect(document.activeElement).toBe(list);
  const active = () => host.querySelector('.lang-option.is-active').textContent;
  expect(active()).toBe('Español');
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await press(list, 's');
    seen.push(active());
  }
  expect(seen).toEqual(['Svenska', 'Suomi', 'Svenska']);
  await press(list, 'Enter');
  expect(onChange).toHaveBeenCalledWith('sv');
  expect(document.activeElement).toBe(trigger);
});

describe('HotkeyInput', () => {
  test('a capture takes a combination; Tab and Shift+Tab as X sends it move on without taking one', async () => {
    const onChange = vi.fn();
    await render(<HotkeyInput value={null} onChange={onChange} label="Hotkey" />);
    const field = document.querySelector('.hotkey-btn');
    for (const init of [
      { key: 'Tab', code: 'Tab' },
      { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true },
    ]) {
      await click(field);
      expect(field.getAttribute('aria-pressed')).toBe('true');
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      await act(async () => field.dispatchEvent(e));
      expect(e.defaultPrevented).toBe(false);
      expect(field.getAttribute('aria-pressed')).toBe('false');
    }
    await click(field);
    await press(field, 'k', { code: 'KeyK', ctrlKey: true, shiftKey: true });
    expect(onChange.mock.calls).toEqual([['CmdOrCtrl+Shift+KeyK']]);
  });
});

import { afterEach, describe, expect, test, vi } from 'vitest';
import { TextEffectEditor } from '../src/viewers/tipmenu/TextEffectEditor.jsx';
import { TextEffectStyles } from '../src/app/records.js';
import { mountApp } from './app-host.jsx';
import { click } from './render.js';

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const mount = (props) => mountApp(<TextEffectEditor style="banner" {...props} />);
const pressed = () =>
  [...document.querySelectorAll('.look-presets button[aria-pressed=true]')].map((b) => b.textContent);

describe('text-effect editor', () => {
  test('a preset with an own background stays pressed and shows the own colour', async () => {
    await mount({ look: { preset: 'neon', bg: '#123456' }, onChange: () => {} });
    expect(pressed()).toEqual(['Neon']);
    expect(document.querySelector('input[type=color]').value).toBe('#123456');
  });

  test('pressing a preset drops every customised value', async () => {
    const onChange = vi.fn();
    await mount({ look: { bg: '#000000', sound: 'none', showName: false, dur: 9 }, onChange });
    await click([...document.querySelectorAll('.look-presets button')].find((b) => b.textContent === 'Paper'));
    expect(onChange).toHaveBeenCalledWith({ preset: 'paper' });
  });

  test('white on yellow warns about contrast; no default look does', async () => {
    await mount({ look: { fg: '#ffffff', bg: '#ffd400' }, onChange: () => {} });
    expect(document.body.textContent).toContain('Text may be hard to read.');
    for (const style of TextEffectStyles) {
      document.body.innerHTML = '';
      await mount({ style, look: undefined, onChange: () => {} });
      expect(document.body.textContent, style).not.toContain('Text may be hard to read.');
    }
  });

  test('a sound naming a card no longer on the menu is kept', async () => {
    await mount({ look: { sound: 'card:gone' }, sounds: [{ id: 'a', name: 'Horn' }], onChange: () => {} });
    expect(document.querySelectorAll('select')[4].value).toBe('card:gone');
  });
});

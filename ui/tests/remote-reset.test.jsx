// Resetting the phone remote's pairing disconnects every phone: the settings ask first.
import { afterEach, expect, test } from 'vitest';
import { AdvancedTab } from '../src/settings/AdvancedTab.jsx';
import { BASE_SETTINGS, mountApp } from './app-host.jsx';
import { click, settle } from './render.js';
import { screen } from './roles.js';

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
});

test('Reset pairing asks first; only Yes resets it', async () => {
  const settings = { ...BASE_SETTINGS, remote: { enabled: true } };
  const status = { remoteUrl: 'http://192.168.1.20:7840/remote?token=x' };
  const { calls } = await mountApp(
    <AdvancedTab settings={settings} status={status} save={() => {}} builtin={{ freesound: false, giphy: false }} />,
    { settings, status, handlers: { reset_remote_token: () => settings } },
  );
  await click(screen.getByRole('button', { name: 'Reset pairing' }));
  const dialog = screen.getByRole('dialog', { name: 'Reset the pairing?' });
  expect(dialog.textContent).toContain('Every paired phone is disconnected and has to scan the new code.');
  await click(screen.getByRole('button', { name: 'Cancel' }));
  expect(calls('reset_remote_token')).toHaveLength(0);

  await click(screen.getByRole('button', { name: 'Reset pairing' }));
  const yes = [...screen.getByRole('dialog').querySelectorAll('button')].find((b) => b.textContent === 'Reset pairing');
  await click(yes);
  await settle();
  expect(calls('reset_remote_token')).toHaveLength(1);
});

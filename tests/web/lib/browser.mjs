// Launches the system's Chromium (headless, no network side traffic, autoplay allowed) with a
// fresh profile for each test file.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CHROMIUM = process.env.QUIBBET_CHROMIUM || '/usr/bin/chromium';

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quibbet-web-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: ARGS,
    headless: true,
    viewport: { width: 1280, height: 720 },
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// Where screenshots and other artefacts of a test run are kept.
export function artefactDir() {
  const dir = process.env.QUIBBET_WEB_ARTEFACTS ||
    path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../build/web-artefacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

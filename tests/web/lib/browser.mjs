// Launches the system's Chromium (headless, no network side traffic, autoplay allowed) with a
// fresh profile for each test file.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { CHROMIUM } from './chromium.mjs';
import { recordContext } from './failure.mjs';

export { CHROMIUM };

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

// Chromium runs on a fresh, empty temporary profile. Fake clocks belong to a browser context,
// so tests that move time get a context of their own (newContext).
// Every context, those a test makes itself included, is recorded for a failed case's report.
export async function launch() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
  const made = browser.newContext.bind(browser);
  browser.newContext = async (...options) => recordContext(await made(...options));
  const newContext = () => browser.newContext({ viewport: { width: 1280, height: 720 } });
  const context = await newContext();
  return { browser, context, newContext, close: () => browser.close() };
}

// Where screenshots and other artefacts of a test run are kept.
export function artefactDir() {
  const dir = process.env.QUIBBET_WEB_ARTEFACTS ||
    path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../build/web-artefacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// axe-core run inside a page the test drives: the real app windows over WebDriver, or a Chromium
// page. Serious and critical findings fail; every finding is written to the artefacts.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { artefactDir } from './screen.mjs';

const require = createRequire(import.meta.url);
export const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Every WCAG 2.x A and AA rule and the best practices, and the check that a control's name holds
// the words it shows (axe keeps that one off unless asked).
export const AXE_OPTIONS = {
  resultTypes: ['violations'],
  rules: { 'label-content-name-mismatch': { enabled: true } },
};

const FAILING = new Set(['serious', 'critical']);

// What axe found, cut to what a reader needs: the rule, its impact and the elements (with why).
const summary = (violations) =>
  violations.map((v) => ({
    id: v.id,
    impact: v.impact,
    help: v.help,
    nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 200), why: n.failureSummary })),
  }));

// Keeps the findings of one look (`where`) in `found` and returns its failing ones.
export function judge(where, violations, found) {
  const list = summary(violations);
  found.push({ where, violations: list });
  return list.filter((v) => FAILING.has(v.impact)).map((v) => ({ where, ...v }));
}

// Writes every finding of a run as `name`.json in the artefacts, the failing ones first.
export function writeFindings(name, found) {
  const file = join(artefactDir(), `${name}.json`);
  writeFileSync(file, JSON.stringify(found, null, 2));
  return file;
}

// The failures as a message: one line per element.
export const describe = (failing) =>
  failing
    .map(
      (v) =>
        `${v.where}: ${v.id} (${v.impact}) ${v.help}\n${v.nodes.map((n) => `    ${n.target}  ${n.html}`).join('\n')}`,
    )
    .join('\n');

// axe in the real window (WebDriver): put it into the page once, then run it on the document.
export async function axeInWindow(app) {
  const loaded = await app.exec('return typeof window.axe === "object"');
  if (!loaded) await app.exec(`${AXE_SOURCE}; return true;`);
  const r = await app.run(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, arguments[0]).then((r) => done({ ok: r.violations }), (e) => done({ err: String(e) }));`,
    AXE_OPTIONS,
  );
  if (!r || 'err' in r) throw new Error(`axe: ${r?.err ?? 'no answer'}`);
  return r.ok;
}

// axe in a Chromium page.
export async function axeInPage(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate((options) => window.axe.run(document, options).then((r) => r.violations), AXE_OPTIONS);
}

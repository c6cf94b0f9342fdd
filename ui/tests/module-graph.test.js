// @vitest-environment node
// The folder layout rule shared by the lint and the module graph, and the graph script over small
// source trees of its own.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { importProblem, ROOT } from '../scripts/layout.mjs';

test.each([
  ['board', 'app', false],
  ['board', 'design', false],
  ['board', 'board', false],
  ['app', 'shared', false],
  ['design', 'shared', false],
  [ROOT, 'board', false],
  ['board', 'editor', true],
  ['design', 'app', true],
  ['shared', 'board', true],
  ['i18n', 'app', true],
  ['app', ROOT, true],
])('%s/ importing %s/ is refused: %s', (from, to, refused) => {
  expect(Boolean(importProblem(from, to))).toBe(refused);
});

const trees = [];
afterEach(() => trees.splice(0).forEach((dir) => rmSync(dir, { recursive: true, force: true })));

function graph(files) {
  const src = mkdtempSync(join(tmpdir(), 'qb-graph-'));
  trees.push(src);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(src, name)), { recursive: true });
    writeFileSync(join(src, name), text);
  }
  const run = spawnSync(
    process.execPath,
    [fileURLToPath(new URL('../scripts/module-graph.mjs', import.meta.url)), src],
    { encoding: 'utf8' },
  );
  return { code: run.status, out: run.stdout + run.stderr };
}

test('a clean tree passes and its folder edges are printed', () => {
  const { code, out } = graph({
    'main.jsx': "import { A } from './board/A.jsx';",
    'board/A.jsx': "import { x } from '../design/x.js';\n// import { B } from '../editor/B.jsx';",
    'design/x.js': "import { t } from '../i18n/t.js'; import '../../outside.css';",
    'i18n/t.js': 'export const t = 1;',
  });
  expect(code).toBe(0);
  expect(out).toContain('(root) -> board (1)');
  expect(out).toContain('board -> design (1)');
  expect(out).not.toContain('editor');
});

test('an import between screens, a folder cycle and a file cycle each fail the graph', () => {
  const { code, out } = graph({
    'board/A.jsx': "import { B } from '../editor/B.jsx';",
    'editor/B.jsx': "export { C } from './C.jsx';",
    'editor/C.jsx': "const D = () => import('./B.jsx');",
    'app/p.jsx': "import { s } from '../shared/s.js';",
    'shared/s.js': "import { p } from '../app/p.jsx';",
  });
  expect(code).toBe(1);
  expect(out).toMatch(/board\/A\.jsx imports editor\/B\.jsx: a screen imports no other screen/);
  expect(out).toMatch(/shared\/s\.js imports app\/p\.jsx: shared\/ uses only/);
  expect(out).toContain('folder cycle: app, shared');
  expect(out).toContain('import cycle: editor/B.jsx, editor/C.jsx');
});

test('the lint refuses the joined useApp value in a screen, not in app/ where the facade lives', async () => {
  const { ESLint } = await import('eslint');
  const eslint = new ESLint({ cwd: fileURLToPath(new URL('..', import.meta.url)) });
  const text = "import { useApp, useStatus } from '../app/provider.jsx';\nexport const x = [useApp, useStatus];\n";
  const facade = async (file) =>
    (
      await eslint.lintText(text, { filePath: fileURLToPath(new URL(`../src/${file}`, import.meta.url)) })
    )[0].messages.filter((m) => m.ruleId === 'quibbet/no-facade').length;
  expect(await facade('stream/Probe.jsx')).toBe(1);
  expect(await facade('settings/deep/Probe.jsx')).toBe(1);
  expect(await facade('app/Probe.jsx')).toBe(0);
});

// Lint of the front end, its tests and scripts: the recommended JavaScript rules, the react-hooks
// recommended rules (refs, purity and state in effects too) with complete effect dependencies,
// the folder layout of src/ (scripts/layout.mjs), and a reason on every rule that is switched off
// in place. The server's page scripts take the same rules but those of React (pageScriptsConfig,
// used by src/server/pages/eslint.config.js).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import { folderOf, importProblem, isScreen } from './scripts/layout.mjs';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), 'src');

// The folder layout of the sources under `src` (the front end's src/, or the page scripts).
const layoutOf = (src) => ({
  meta: { type: 'problem', schema: [], messages: { banned: 'import of {{to}}: {{why}}' } },
  create(context) {
    const from = folderOf(src, context.filename);
    const check = (node) => {
      const spec = node.source?.value;
      if (typeof spec !== 'string' || !spec.startsWith('.')) return;
      const why = importProblem(from, folderOf(src, path.resolve(path.dirname(context.filename), spec)));
      if (why) context.report({ node: node.source, messageId: 'banned', data: { to: spec, why } });
    };
    return {
      ImportDeclaration: check,
      ImportExpression: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
    };
  },
});

// A screen reads the slices it shows (`useLibrary`, `useStatusOf`, …): the joined `useApp` value
// changes with every status event and would draw the screen again each time.
const FACADE = new Set(['useApp', 'AppContext']);
const noFacade = {
  meta: {
    type: 'problem',
    schema: [],
    messages: { facade: '{{name}} in a screen: read the slice hooks of app/provider.jsx and useTranslate' },
  },
  create(context) {
    if (!isScreen(folderOf(SRC, context.filename))) return {};
    return {
      ImportSpecifier(node) {
        const name = node.imported.name ?? node.imported.value;
        if (FACADE.has(name)) context.report({ node, messageId: 'facade', data: { name } });
      },
    };
  },
};

// A field that saves a setting takes its bounds from `Ranges` (app/records.js, the store's own
// from its key table): a number written as its min or max, or in the sentence naming them, is a
// second bound the store does not hold. A field saves a setting when one of its handlers calls
// the settings' save (`save`, `saveStage`, `saveSettings`, `patchSettings`).
const SAVES_SETTINGS = /^(save|saveStage|saveSettings|patchSettings)$/;
const isNumber = (node) =>
  node?.type === 'Literal'
    ? typeof node.value === 'number'
    : node?.type === 'UnaryExpression' && node.argument.type === 'Literal';
const callsIn = (node, found = []) => {
  if (!node || typeof node.type !== 'string') return found;
  if (node.type === 'CallExpression') found.push(node);
  for (const [key, value] of Object.entries(node)) {
    if (key === 'parent') continue;
    for (const child of Array.isArray(value) ? value : [value])
      if (child && typeof child.type === 'string') callsIn(child, found);
  }
  return found;
};
const calleeName = (call) => call.callee.name ?? call.callee.property?.name;
const settingsBounds = {
  meta: {
    type: 'problem',
    schema: [],
    messages: { bound: 'a settings field takes its {{which}} from Ranges (app/records.js), not a number of its own' },
  },
  create(context) {
    return {
      JSXOpeningElement(node) {
        const attrs = node.attributes.filter((a) => a.type === 'JSXAttribute');
        const calls = attrs.flatMap((a) => callsIn(a.value));
        if (!calls.some((c) => SAVES_SETTINGS.test(calleeName(c) ?? ''))) return;
        for (const a of attrs) {
          const which = a.name.name;
          if ((which === 'min' || which === 'max') && isNumber(a.value?.expression))
            context.report({ node: a, messageId: 'bound', data: { which } });
        }
        for (const c of calls) {
          const [key, values] = c.arguments;
          if (key?.type !== 'Literal' || key.value !== 'settings.rangeInvalid' || values?.type !== 'ObjectExpression')
            continue;
          for (const p of values.properties)
            if (p.type === 'Property' && isNumber(p.value))
              context.report({ node: p, messageId: 'bound', data: { which: p.key.name ?? 'bound' } });
        }
      },
    };
  },
};

// "eslint-disable… rule -- why": a switched-off rule says why on the same comment.
const disableReason = {
  meta: { type: 'suggestion', schema: [], messages: { missing: 'say why after " -- " when switching a rule off' } },
  create(context) {
    return {
      Program() {
        for (const c of context.sourceCode.getAllComments()) {
          if (/^\s*eslint-disable/.test(c.value) && !/\s--\s+\S/.test(c.value))
            context.report({ loc: c.loc, messageId: 'missing' });
        }
      },
    };
  },
};

// Browser code under `src`: the recommended rules, a reason on every rule switched off, the layout.
const browserCode = (src) => [
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx,mjs}'],
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
      globals: { ...globals.browser },
    },
    plugins: {
      'react-hooks': reactHooks,
      quibbet: {
        rules: {
          layout: layoutOf(src),
          'disable-reason': disableReason,
          'no-facade': noFacade,
          'settings-bounds': settingsBounds,
        },
      },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
      'quibbet/disable-reason': 'error',
    },
  },
];

// src/server/pages: the page scripts under scripts/ (the same layout rule as src/ here), and the
// build's bundling script, which runs in Node.
export function pageScriptsConfig(pagesDir) {
  return [
    ...browserCode(path.join(pagesDir, 'scripts')),
    { files: ['scripts/**'], rules: { 'quibbet/layout': 'error' } },
    { files: ['*.mjs', '*.config.js'], languageOptions: { globals: { ...globals.node } } },
  ];
}

export default [
  { ignores: ['dist/**', 'node_modules/**', 'public/**'] },
  ...browserCode(SRC),
  // React code only: the browser tests' own helpers (`useScreens`) are not hooks. Dependencies
  // left out of an effect are an error here, not a warning.
  {
    files: ['src/**', 'tests/**/*.jsx'],
    rules: { ...reactHooks.configs['recommended-latest'].rules, 'react-hooks/exhaustive-deps': 'error' },
  },
  {
    files: ['src/**'],
    rules: { 'quibbet/layout': 'error', 'quibbet/no-facade': 'error', 'quibbet/settings-bounds': 'error' },
  },
  {
    files: ['tests/**', 'scripts/**', '*.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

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
// from its key table): a min, max or range that is not read from `Ranges`, in whatever shape (a
// number, a sum, a named constant), or a number in the sentence naming the bounds, is a second
// bound the store does not hold. A field saves a setting when one of its handlers calls the
// settings' save (`save`, `saveStage`, `saveSettings`, `patchSettings`), directly or through a
// function or constant of the same file it names.
const SAVES_SETTINGS = /^(save|saveStage|saveSettings|patchSettings)$/;
const BOUND_ATTRIBUTES = new Set(['min', 'max', 'range']);
const isNode = (v) => v && typeof v.type === 'string';
// What a name of this file stands for: a constant's value or a function's body; none for a
// parameter or an import, whose value this file does not show.
const definitionOf = (context, id) => {
  let scope = context.sourceCode.getScope(id);
  for (; scope; scope = scope.upper) {
    const variable = scope.set.get(id.name);
    if (!variable) continue;
    const def = variable.defs[0];
    if (def?.type === 'Variable') return def.node.init ?? null;
    if (def?.type === 'FunctionName') return def.node;
    return null;
  }
  return null;
};
// The calls in a node, following the names it uses to their definitions in this file.
const callsIn = (context, node, found = [], seen = new Set()) => {
  if (!isNode(node) || seen.has(node)) return found;
  seen.add(node);
  if (node.type === 'CallExpression') found.push(node);
  if (node.type === 'Identifier') {
    const def = definitionOf(context, node);
    if (def) callsIn(context, def, found, seen);
    return found;
  }
  for (const [key, value] of Object.entries(node)) {
    if (key === 'parent') continue;
    for (const child of Array.isArray(value) ? value : [value]) if (isNode(child)) callsIn(context, child, found, seen);
  }
  return found;
};
const calleeName = (call) => call.callee.name ?? call.callee.property?.name;
// Whether a value is read from `Ranges`, directly or through a constant of this file.
const fromRanges = (context, node, seen = new Set()) => {
  if (!isNode(node) || seen.has(node)) return false;
  seen.add(node);
  if (node.type === 'MemberExpression') return fromRanges(context, node.object, seen);
  if (node.type === 'Identifier') {
    if (node.name === 'Ranges') return true;
    const def = definitionOf(context, node);
    return def ? fromRanges(context, def, seen) : false;
  }
  // A helper that takes the field's range (`bounds(Ranges.Settings.maxQueue)`).
  if (node.type === 'CallExpression')
    return node.arguments.length > 0 && node.arguments.every((a) => fromRanges(context, a, seen));
  return false;
};
// A value that names a bound of its own: a number anywhere in it, or a constant of this file
// that holds one. A parameter (a helper's `{ min, max }`) is the caller's.
const ownBound = (context, node, seen = new Set()) => {
  if (!isNode(node) || seen.has(node)) return false;
  seen.add(node);
  if (node.type === 'Literal') return typeof node.value === 'number';
  if (node.type === 'Identifier') {
    const def = definitionOf(context, node);
    return def ? !fromRanges(context, def) && ownBound(context, def, seen) : false;
  }
  if (node.type === 'MemberExpression') return !fromRanges(context, node) && ownBound(context, node.object, seen);
  return Object.entries(node).some(
    ([key, value]) =>
      key !== 'parent' && (Array.isArray(value) ? value : [value]).some((c) => isNode(c) && ownBound(context, c, seen)),
  );
};
export const settingsBounds = {
  meta: {
    type: 'problem',
    schema: [],
    messages: { bound: 'a settings field takes its {{which}} from Ranges (app/records.js), not a bound of its own' },
  },
  create(context) {
    return {
      JSXOpeningElement(node) {
        const calls = node.attributes.flatMap((a) =>
          callsIn(context, a.type === 'JSXAttribute' ? a.value : a.argument),
        );
        if (!calls.some((c) => SAVES_SETTINGS.test(calleeName(c) ?? ''))) return;
        for (const a of node.attributes) {
          if (a.type === 'JSXSpreadAttribute') {
            // Spread fields: a bound among them is held as an attribute is.
            const spread = a.argument.type === 'Identifier' ? definitionOf(context, a.argument) : a.argument;
            if (spread?.type !== 'ObjectExpression') continue;
            for (const p of spread.properties)
              if (p.type === 'Property' && BOUND_ATTRIBUTES.has(String(p.key.name)) && !fromRanges(context, p.value))
                context.report({ node: p, messageId: 'bound', data: { which: p.key.name } });
            continue;
          }
          const which = a.name.name;
          if (!BOUND_ATTRIBUTES.has(String(which))) continue;
          const value = a.value?.type === 'JSXExpressionContainer' ? a.value.expression : a.value;
          if (!fromRanges(context, value)) context.report({ node: a, messageId: 'bound', data: { which } });
        }
        for (const c of calls) {
          const [key, values] = c.arguments;
          if (
            key?.type !== 'Literal' ||
            key.value !== 'settings.rangeInvalid' ||
            !values ||
            fromRanges(context, values)
          )
            continue;
          if (ownBound(context, values))
            context.report({ node: values, messageId: 'bound', data: { which: 'bounds' } });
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

// Checks the front end's style sheets against the code that uses them:
//  - every class name the components can give an element (className literals, template pieces,
//    conditional and array joins, class-returning helpers, classList calls) has a CSS rule in
//    ui/src or in a style sheet ui/src imports, unless it is a test hook listed below;
//  - no colour literal, z-index, corner radius, font size or spacing length outside the tokens of
//    design/base.css, but for the spacing lengths listed below with their reasons;
//  - every var() names a custom property that exists, and no token is used with a fallback (a
//    fallback can only drift from the token it stands for).
// Prints each finding with its file and line and exits 1 when there is any.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
// Rollup comes with Vite; its parser reads JSX.
import { parseAst } from 'rollup/parseAst';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SRC = join(UI, 'src');

// Classes with no look of their own that only name an element for something to find. Tests
// find elements by role and accessible name, so this holds a class only when a script outside
// the tests needs one (none does now). A name ending in "*" stands for every class that begins with it.
export const TEST_HOOKS = {};

// Margins, padding, gaps and insets that keep a length of their own instead of a --space step:
// the rule's selector, the property and the value as written, with the reason.
export const SPACING_EXCEPTIONS = {
  '.sr-only { margin: -1px }': 'the usual visually hidden box, pulled one pixel out of the flow',
  '.select { padding-right: 2rem }': 'room for the chevron the background draws near the right edge',
  '.toggle-track::after { margin-top: -0.5rem }': 'half the 1rem knob: centres it on the track',
  '.toasts--raised { bottom: 5rem }': "clears the library's selection bar",
  '.has-selectbar .toasts { bottom: 5rem }': "clears the library's selection bar",
  '.lib-grid { gap: 16px }':
    "the board's window of mounted cards works out its rows with this gap in pixels (gridWindow.js)",
  '.lib-grid > li.is-drop-before::before { left: -10px }': 'centres the 4 px drop bar in the 16 px gap before the card',
  '.lib-grid > li.is-drop-after::after { right: -10px }': 'centres the 4 px drop bar in the 16 px gap after the card',
  '.lib-selectbar { bottom: 12px }': "floats over the pixel grid at a fixed distance from the view's bottom",
  '.lib-drop__frame { padding: 2.5rem 3.5rem }': "the window-wide drop target's own size; no layout spaces by it",
  '.statuspill__btn--note::after { top: -0.3rem }': "hangs the note dot over the pill's corner",
  '.statuspill__btn--note::after { right: -0.3rem }': "hangs the note dot over the pill's corner",
  '.stage-canvas .stage-tag { left: 4px }': "the stage preview's tags are drawn in pixels over a scaled picture",
  '.stage-canvas .stage-tag { top: 4px }': "the stage preview's tags are drawn in pixels over a scaled picture",
  '.stage-canvas .stage-tag { padding: 2px 5px }': "the stage preview's tags are drawn in pixels over a scaled picture",
  '.stage-canvas .stage-tag--auto { right: 4px }': "the stage preview's tags are drawn in pixels over a scaled picture",
  '.stage-canvas .stage-tag--auto { bottom: 4px }':
    "the stage preview's tags are drawn in pixels over a scaled picture",
  '.stage-area .stage-zone-del { right: -9px }': "half the 18 px button: its centre sits on the zone's corner",
  '.stage-area .stage-zone-del { top: -9px }': "half the 18 px button: its centre sits on the zone's corner",
  '.stage-area .stage-handle { right: -5px }': "half the 11 px handle: its centre sits on the zone's corner",
  '.stage-area .stage-handle { bottom: -5px }': "half the 11 px handle: its centre sits on the zone's corner",
};

function walk(dir, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const p = join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else out.push(p);
  }
  return out;
}

const lineOf = (text, at) => text.slice(0, at).split('\n').length;
const stripComments = (css) => css.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '));

// ---- Style sheets ----------------------------------------------------------------------------

// Rules as {selector, decls: [{prop, value, at}]}, at-rule preludes skipped, nesting followed.
export function parseCss(text) {
  const css = stripComments(text);
  const rules = [];
  const stack = [];
  let start = 0;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '{') {
      const prelude = css.slice(start, i).trim();
      const rule = {
        selector: prelude.startsWith('@') ? null : prelude,
        decls: [],
        at: start,
        keyframes: /^@(-webkit-)?keyframes/.test(prelude),
      };
      if (stack.length && stack[stack.length - 1].keyframes) rule.selector = null;
      rules.push(rule);
      stack.push(rule);
      start = i + 1;
    } else if (c === ';' || c === '}') {
      const decl = css.slice(start, i);
      const m = decl.match(/^\s*(--[\w-]+|[a-z-]+)\s*:([\s\S]*)$/);
      if (m && stack.length)
        stack[stack.length - 1].decls.push({ prop: m[1], value: m[2].trim(), at: start + decl.search(/\S/) });
      if (c === '}') stack.pop();
      start = i + 1;
    }
  }
  return rules;
}

export function selectorClasses(selector) {
  const bare = selector.replace(/\[[^\]]*\]/g, '').replace(/(["'])(?:(?!\1).)*\1/g, '');
  return [...bare.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)].map((m) => m[1]);
}

// ---- Class names in the components -----------------------------------------------------------

const HOLE = '\u0001'; // a part of a class string that cannot be known from the source

function children(node) {
  const out = [];
  for (const k in node) {
    if (k === 'type' || k === 'start' || k === 'end') continue;
    const v = node[k];
    if (Array.isArray(v)) v.forEach((x) => x && typeof x.type === 'string' && out.push(x));
    else if (v && typeof v.type === 'string') out.push(v);
  }
  return out;
}

function visit(node, fn) {
  fn(node);
  for (const c of children(node)) visit(c, fn);
}

// One parsed module: its declarations by name, the pushes onto each array, its imports.
function readModule(file) {
  const text = readFileSync(file, 'utf8');
  const ast = parseAst(text, { jsx: true });
  const decls = new Map();
  const pushes = new Map();
  const imports = new Map();
  const add = (map, name, node) => map.set(name, [...(map.get(name) || []), node]);
  visit(ast, (n) => {
    if (n.type === 'VariableDeclarator' && n.id.type === 'Identifier' && n.init) add(decls, n.id.name, n.init);
    else if (n.type === 'FunctionDeclaration' && n.id) add(decls, n.id.name, n);
    else if (n.type === 'AssignmentExpression' && n.left.type === 'Identifier') add(decls, n.left.name, n.right);
    else if (
      n.type === 'CallExpression' &&
      n.callee.type === 'MemberExpression' &&
      !n.callee.computed &&
      n.callee.property.name === 'push' &&
      n.callee.object.type === 'Identifier'
    ) {
      for (const a of n.arguments) add(pushes, n.callee.object.name, a);
    } else if (n.type === 'ImportDeclaration' && n.source.value.startsWith('.')) {
      for (const s of n.specifiers)
        if (s.type === 'ImportSpecifier')
          imports.set(s.local.name, { from: resolve(dirname(file), n.source.value), name: s.imported.name });
    }
  });
  return { file, text, ast, decls, pushes, imports };
}

const modules = new Map();
function moduleOf(file) {
  if (!modules.has(file)) modules.set(file, readModule(file));
  return modules.get(file);
}

function returnsOf(fn) {
  if (fn.type === 'ArrowFunctionExpression' && fn.body.type !== 'BlockStatement') return [fn.body];
  const out = [];
  visit(fn.body, (n) => {
    if (n.type === 'ReturnStatement' && n.argument) out.push(n.argument);
  });
  return out;
}

const isFunction = (n) => ['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression'].includes(n.type);
const cap = (list) => [...new Set(list)].slice(0, 512);

// The strings an expression can give, with HOLE for what is unknown; a list's items are separate
// strings (they are joined with spaces).
function strings(node, mod, depth = 0) {
  if (!node || depth > 12) return [HOLE];
  const again = (n, m = mod) => strings(n, m, depth + 1);
  switch (node.type) {
    case 'Literal':
      return typeof node.value === 'string' ? [node.value] : [''];
    case 'TemplateLiteral': {
      let acc = [node.quasis[0].value.cooked];
      node.expressions.forEach((e, i) => {
        const parts = again(e);
        acc = cap(acc.flatMap((a) => parts.map((p) => a + p + node.quasis[i + 1].value.cooked)));
      });
      return acc;
    }
    case 'ConditionalExpression':
      return [...again(node.consequent), ...again(node.alternate)];
    case 'LogicalExpression':
      return node.operator === '&&' ? ['', ...again(node.right)] : [...again(node.left), ...again(node.right)];
    case 'BinaryExpression':
      if (node.operator !== '+') return [''];
      return cap(again(node.left).flatMap((a) => again(node.right).map((b) => a + b)));
    case 'ArrayExpression':
      return node.elements.flatMap((e) => (e ? again(e.type === 'SpreadElement' ? e.argument : e) : []));
    case 'ObjectExpression':
      return node.properties.flatMap((p) => (p.type === 'Property' ? again(p.value) : []));
    case 'MemberExpression':
      // A lookup table indexed by a value: any of its entries.
      if (node.computed) return again(node.object);
      return [HOLE];
    case 'CallExpression': {
      const callee = node.callee;
      if (
        callee.type === 'MemberExpression' &&
        !callee.computed &&
        ['join', 'filter', 'trim', 'concat'].includes(callee.property.name)
      ) {
        return [
          ...again(callee.object),
          ...(callee.property.name === 'concat' ? node.arguments.flatMap((a) => again(a)) : []),
        ];
      }
      if (callee.type === 'Identifier') {
        const found = resolveName(callee.name, mod);
        if (found && isFunction(found.node))
          return found.node ? returnsOf(found.node).flatMap((r) => again(r, found.mod)) : [HOLE];
      }
      return [HOLE];
    }
    case 'Identifier': {
      if (node.name === 'undefined') return [''];
      const found = resolveName(node.name, mod);
      if (!found || isFunction(found.node)) return [HOLE];
      const pushed = (found.mod.pushes.get(node.name) || []).flatMap((p) => again(p, found.mod));
      return [...found.all.flatMap((d) => again(d, found.mod)), ...pushed];
    }
    default:
      return [HOLE];
  }
}

function resolveName(name, mod) {
  const local = mod.decls.get(name);
  if (local) return { node: local[0], all: local, mod };
  const imp = mod.imports.get(name);
  if (!imp) return null;
  for (const ext of ['', '.js', '.jsx']) {
    try {
      const other = moduleOf(imp.from + ext);
      const d = other.decls.get(imp.name);
      return d ? { node: d[0], all: d, mod: other } : null;
    } catch {
      // not this extension
    }
  }
  return null;
}

// Where a class string is given: className attributes and properties, classList calls.
function classUses(mod) {
  const uses = [];
  visit(mod.ast, (n) => {
    if (n.type === 'JSXAttribute' && n.name.name === 'className' && n.value) {
      uses.push({ node: n.value.type === 'JSXExpressionContainer' ? n.value.expression : n.value, at: n.start });
    } else if (n.type === 'Property' && !n.computed && (n.key.name === 'className' || n.key.value === 'className')) {
      uses.push({ node: n.value, at: n.start });
    } else if (
      n.type === 'AssignmentExpression' &&
      n.left.type === 'MemberExpression' &&
      n.left.property.name === 'className'
    ) {
      uses.push({ node: n.right, at: n.start });
    } else if (
      n.type === 'CallExpression' &&
      n.callee.type === 'MemberExpression' &&
      n.callee.object.type === 'MemberExpression' &&
      n.callee.object.property.name === 'classList'
    ) {
      if (['add', 'remove', 'toggle', 'contains', 'replace'].includes(n.callee.property.name)) {
        uses.push({ node: n.arguments[0], at: n.start });
      }
    }
  });
  return uses;
}

// ---- The checks ------------------------------------------------------------------------------

const COLOUR_WORDS = new Set(
  (
    'aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown burlywood cadetblue chartreuse ' +
    'chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki darkmagenta ' +
    'darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen darkslateblue darkslategray darkslategrey darkturquoise darkviolet ' +
    'deeppink deepskyblue dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite gold goldenrod gray green ' +
    'greenyellow grey honeydew hotpink indianred indigo ivory khaki lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan ' +
    'lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen lightskyblue lightslategray lightslategrey ' +
    'lightsteelblue lightyellow lime limegreen linen magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen ' +
    'mediumslateblue mediumspringgreen mediumturquoise mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive ' +
    'olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru pink plum powderblue purple ' +
    'rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue slateblue slategray slategrey ' +
    'snow springgreen steelblue tan teal thistle tomato turquoise violet wheat white whitesmoke yellow yellowgreen'
  ).split(' '),
);

// The colour literals in a declaration's value (custom property names, urls and strings are not colours).
export function colourLiterals(value) {
  const plain = value
    .replace(/url\([^)]*\)/g, '')
    .replace(/(["'])(?:(?!\1).)*\1/g, '')
    .replace(/var\(\s*--[\w-]+/g, 'var(');
  const found = [...plain.matchAll(/#[0-9a-fA-F]{3,8}\b/g)].map((m) => m[0]);
  found.push(...[...plain.matchAll(/\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/gi)].map((m) => m[0]));
  for (const w of plain.matchAll(/(?<![\w-])[a-z]+(?![\w-])/gi))
    if (COLOUR_WORDS.has(w[0].toLowerCase())) found.push(w[0]);
  return found;
}

const LENGTH = /(?<![\w-])-?\d*\.?\d+(?:px|rem|em|%|vh|vw)?(?![\w-])/g;
export const SPACING = /^(margin|padding|inset)(-[a-z-]+)?$|^(gap|row-gap|column-gap|top|right|bottom|left)$/;
// A length with a unit; percentages and plain numbers (calc factors) are proportions, not steps.
const SPACING_LENGTH = /(?<![\w.-])-?(?:\d+\.?\d*|\.\d+)(?:px|r?em|ch|ex|lh|v[hw]|vmin|vmax|cm|mm|in|pt|pc)(?![\w-])/gi;
// A value that must come from a token, as the property asks: the reason, or null when it is fine.
export function untokenedValue(prop, value) {
  if (prop === 'z-index')
    return /^(var\(--layer-[\w-]+\)|auto|0|-1)$/.test(value) ? null : 'z-index outside the --layer tokens';
  if (/^border(-[a-z]+)*-radius$/.test(prop)) {
    const rest = value
      .replace(/var\(--radius[\w-]*\)/g, '')
      .replace(/(?<![\w.])0(?![\w.])/g, '')
      .trim();
    return rest === '' || rest === 'inherit' ? null : 'radius outside the --radius tokens';
  }
  if (SPACING.test(prop)) {
    const lengths = value.replace(/var\(--space-\d+\)/g, '').match(SPACING_LENGTH) || [];
    return lengths.some((l) => parseFloat(l) !== 0) ? 'spacing outside the --space tokens' : null;
  }
  if (prop === 'font-size')
    return /^(var\(--fs-[\w-]+\)|inherit|1em|100%)$/.test(value) ? null : 'font size outside the --fs tokens';
  if (prop === 'font') {
    const sizes =
      value
        .replace(/var\([^)]*\)/g, '')
        .replace(/\/[\d.]+\w*/g, '')
        .match(LENGTH) || [];
    return sizes.some((s) => !/^\d00$/.test(s)) ? 'font size outside the --fs tokens' : null;
  }
  return null;
}

function cssImportsOf(file) {
  const text = readFileSync(file, 'utf8');
  const out = [];
  for (const m of text.matchAll(/import\s+['"]([^'"]+\.css)['"]/g)) out.push(resolve(dirname(file), m[1]));
  for (const m of text.matchAll(/@import\s+(?:url\()?['"]([^'"]+\.css)['"]/g)) out.push(resolve(dirname(file), m[1]));
  return out;
}

const hookOf = (hooks, name) =>
  name in hooks ? name : Object.keys(hooks).find((h) => h.endsWith('*') && name.startsWith(h.slice(0, -1)));

// `src` is the folder of the front end's sources, `tokens` its token sheet, `hooks` the test hooks.
export function check({
  src = SRC,
  tokens: tokenFile = join(src, 'design', 'base.css'),
  hooks = TEST_HOOKS,
  spacing = SPACING_EXCEPTIONS,
} = {}) {
  const problems = [];
  const root = dirname(src);
  const files = walk(src);
  const code = files.filter((f) => /\.(jsx?|mjs)$/.test(f));
  // Our own style sheets and the ones the UI bundles from elsewhere (the text-effect module's).
  const own = files.filter((f) => f.endsWith('.css'));
  const sheets = new Set(own);
  for (const f of [...code, ...own]) for (const s of cssImportsOf(f)) sheets.add(s);

  const defined = new Set();
  const props = new Set();
  const tokens = new Set();
  const parsed = new Map();
  for (const f of sheets) {
    const rules = parseCss(readFileSync(f, 'utf8'));
    parsed.set(f, rules);
    for (const r of rules) {
      if (r.selector) for (const c of selectorClasses(r.selector)) defined.add(c);
      for (const d of r.decls)
        if (d.prop.startsWith('--')) {
          props.add(d.prop);
          if (f === tokenFile && r.selector === ':root') tokens.add(d.prop);
        }
    }
  }
  // Custom properties the components set inline.
  for (const f of code) for (const m of readFileSync(f, 'utf8').matchAll(/['"](--[\w-]+)['"]\s*:/g)) props.add(m[1]);

  // Classes.
  const patterns = [...defined];
  const reported = new Set();
  const hooksSeen = new Set();
  const isHook = (name) => {
    const hook = hookOf(hooks, name);
    if (hook) hooksSeen.add(hook);
    return Boolean(hook);
  };
  for (const f of code) {
    const mod = moduleOf(f);
    for (const use of classUses(mod)) {
      for (const s of strings(use.node, mod)) {
        for (const name of s.split(/\s+/)) {
          if (!name || name === HOLE) continue;
          let ok;
          if (name.includes(HOLE)) {
            const re = new RegExp(
              `^${name
                .split(HOLE)
                .map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
                .join('[\\w-]*')}$`,
            );
            ok = patterns.some((c) => re.test(c)) || isHook(name.replaceAll(HOLE, ''));
          } else ok = defined.has(name) || isHook(name);
          const shown = name.replaceAll(HOLE, '*');
          const key = `${f}:${use.at}:${shown}`;
          if (!ok && !reported.has(key)) {
            reported.add(key);
            problems.push(`${relative(root, f)}:${lineOf(mod.text, use.at)}: class "${shown}" has no CSS rule`);
          }
        }
      }
    }
  }
  for (const name of Object.keys(hooks)) {
    if (name.endsWith('*') ? patterns.some((c) => c.startsWith(name.slice(0, -1))) : defined.has(name)) {
      problems.push(`scripts/check-styles.mjs: test hook "${name}" has a CSS rule now; take it off the list`);
    } else if (!hooksSeen.has(name))
      problems.push(`scripts/check-styles.mjs: test hook "${name}" is used nowhere; take it off the list`);
  }

  // Values.
  const exceptionsSeen = new Set();
  for (const f of own) {
    const text = readFileSync(f, 'utf8');
    for (const r of parsed.get(f)) {
      const tokenBlock = f === tokenFile && r.selector === ':root';
      for (const d of r.decls) {
        const where = `${relative(root, f)}:${lineOf(text, d.at)}`;
        if (!tokenBlock) {
          for (const c of colourLiterals(d.value))
            problems.push(`${where}: colour literal ${c} in ${d.prop}; use a token of design/base.css`);
          const why = untokenedValue(d.prop, d.value);
          const exception =
            why && SPACING.test(d.prop) && r.selector
              ? `${r.selector.replace(/\s+/g, ' ')} { ${d.prop}: ${d.value} }`
              : null;
          if (exception && exception in spacing) exceptionsSeen.add(exception);
          else if (why) problems.push(`${where}: ${d.prop}: ${d.value}: ${why}`);
        }
        for (const m of d.value.matchAll(/var\(\s*(--[\w-]+)\s*(,)?/g)) {
          if (!props.has(m[1])) problems.push(`${where}: var(${m[1]}) names no custom property`);
          else if (m[2] && tokens.has(m[1]))
            problems.push(`${where}: var(${m[1]}, …) has a fallback; the token is always there`);
        }
      }
    }
  }
  for (const name of Object.keys(spacing)) {
    if (!exceptionsSeen.has(name))
      problems.push(`scripts/check-styles.mjs: spacing exception "${name}" is written nowhere; take it off the list`);
  }
  return problems;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const problems = check();
  for (const p of problems) console.log(p);
  if (problems.length) {
    console.log(`${problems.length} problem(s)`);
    process.exit(1);
  }
  console.log('styles: every class has a rule, every colour, layer, radius, font size and spacing a token');
}

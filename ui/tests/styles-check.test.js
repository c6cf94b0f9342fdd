// The style check finds what the components use without a rule and the values that bypass the
// tokens; a check that finds nothing on a fixture full of faults would pass the real tree blindly.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { check, colourLiterals, untokenedValue } from '../scripts/check-styles.mjs';

const dir = mkdtempSync(join(tmpdir(), 'qb-styles-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function tree(files, hooks = {}, spacing = {}) {
  const src = join(dir, `t${Math.random().toString(36).slice(2)}`, 'src');
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(src, name, '..'), { recursive: true });
    writeFileSync(join(src, name), text);
  }
  return check({ src, hooks, spacing }).map((p) => p.replace(/^src\//, ''));
}

const TOKENS = ':root { --ink: #26201a; --radius-s: 6px; --layer-modal: 50; --fs-s: 0.8rem; --space-6: 0.3rem; }\n';

describe('the style check', () => {
  test('follows every way a component builds a class and names the ones without a rule', () => {
    const problems = tree(
      {
        'design/base.css': `${TOKENS}.btn, .box > .box__title:hover { color: var(--ink); }\n.tone--ok { color: var(--ink); }\n@media (min-width: 1px) { .wide { color: var(--ink); } }\n`,
        'a/logic.js': "export function chipClass(x) { return x ? 'chip-on' : 'tone--ok'; }\n",
        'a/A.jsx': [
          "import { chipClass } from './logic.js';",
          "const TONES = { a: 'tone--ok', b: 'tone--bad' };",
          'export function A({ on, tone, className }) {',
          "  const list = ['box'];",
          "  if (on) list.push('box--on');",
          '  return (',
          '    <div className={list.join(" ")}>',
          '      <b className="btn missing-one" />',
          '      <b className={`btn${on ? " is-lit" : ""}`} />',
          '      <b className={`tone--${tone}`} />',
          '      <b className={`gone--${tone}`} />',
          '      <b className={TONES[tone]} />',
          '      <b className={chipClass(on)} />',
          '      <b className={["wide", on && "wide--x", className].filter(Boolean).join(" ")} />',
          '    </div>',
          '  );',
          '}',
          "document.body.classList.toggle('body-flag', true);",
        ].join('\n'),
      },
      { 'missing-one': 'found by a test', btn: 'has a rule', 'never-used': 'used nowhere' },
    );
    const missing = problems
      .map((p) => p.match(/class "([^"]+)"/)?.[1])
      .filter(Boolean)
      .sort();
    expect(missing).toEqual(['body-flag', 'box--on', 'chip-on', 'gone--*', 'is-lit', 'tone--bad', 'wide--x']);
    expect(problems).toContain('a/A.jsx:9: class "is-lit" has no CSS rule');
    // The list of hooks stays honest: a hook with a rule or without a use is named.
    expect(problems.filter((p) => p.includes('test hook'))).toEqual([
      'scripts/check-styles.mjs: test hook "btn" has a CSS rule now; take it off the list',
      'scripts/check-styles.mjs: test hook "never-used" is used nowhere; take it off the list',
    ]);
  });

  test('finds the values outside the tokens, fallbacks of tokens and unknown custom properties', () => {
    const problems = tree({
      'design/base.css': `${TOKENS}.ok { color: var(--ink); border-radius: var(--radius-s) 0; z-index: var(--layer-modal); font: 700 var(--fs-s)/1.2 var(--ink); }\n.lit { background: #fff; }\n`,
      'b/b.css': [
        '.x { color: rgb(1 2 3 / 50%); border: 1px solid white; white-space: nowrap; }',
        '.y { z-index: 3; border-radius: 7px; font-size: 0.9rem; font: 800 1.2rem/1 x; }',
        '.z { color: var(--ink, #000); background: var(--nope); --own: 1px; margin: var(--own); }',
      ].join('\n'),
    });
    expect(problems).toEqual([
      'b/b.css:1: colour literal rgb( in color; use a token of design/base.css',
      'b/b.css:1: colour literal white in border; use a token of design/base.css',
      'b/b.css:2: z-index: 3: z-index outside the --layer tokens',
      'b/b.css:2: border-radius: 7px: radius outside the --radius tokens',
      'b/b.css:2: font-size: 0.9rem: font size outside the --fs tokens',
      'b/b.css:2: font: 800 1.2rem/1 x: font size outside the --fs tokens',
      'b/b.css:3: colour literal #000 in color; use a token of design/base.css',
      'b/b.css:3: var(--ink, …) has a fallback; the token is always there',
      'b/b.css:3: var(--nope) names no custom property',
      'design/base.css:3: colour literal #fff in background; use a token of design/base.css',
    ]);
  });

  test('lets a spacing length stand beside the scale only as listed, with the value listed', () => {
    const problems = tree(
      {
        'design/base.css': TOKENS,
        'b/b.css': [
          '.a { gap: 16px; }',
          '.b { gap: 0.3rem; padding: var(--space-6) 0; }',
          '.c  >  .d { margin: 1px; }',
        ].join('\n'),
      },
      {},
      {
        '.a { gap: 16px }': 'in pixels',
        '.c > .d { margin: -1px }': 'listed with another value',
        '.gone { top: 1px }': 'no such rule',
      },
    );
    expect(problems).toEqual([
      'b/b.css:2: gap: 0.3rem: spacing outside the --space tokens',
      'b/b.css:3: margin: 1px: spacing outside the --space tokens',
      'scripts/check-styles.mjs: spacing exception ".c > .d { margin: -1px }" is written nowhere; take it off the list',
      'scripts/check-styles.mjs: spacing exception ".gone { top: 1px }" is written nowhere; take it off the list',
    ]);
  });

  test.each([
    ['transparent', []],
    ['currentColor', []],
    ['url("#fff.png") no-repeat', []],
    ['linear-gradient(45deg, #f3ead6 25%, transparent 25%)', ['#f3ead6']],
    ['0 0 0 2px hsl(0 0% 0%)', ['hsl(']],
    ['2px solid var(--white-ish)', []],
  ])('colour literals in %s', (value, found) => {
    expect(colourLiterals(value)).toEqual(found);
  });

  test.each([
    ['border-radius', 'var(--radius-l) var(--radius-l) 0 0', null],
    ['border-top-left-radius', '3px', 'radius outside the --radius tokens'],
    ['font', 'inherit', null],
    ['font', '700 var(--fs-2xs)/1.3 var(--mono)', null],
    ['z-index', 'auto', null],
    ['width', '3px', null],
    ['padding', '3px', 'spacing outside the --space tokens'],
    ['padding', 'var(--space-6) 0', null],
    ['margin', '0 auto', null],
    ['gap', '0px var(--space-6)', null],
    ['inset', 'auto 0 0 0', null],
    ['bottom', '4%', null],
    ['left', '-0.3rem', 'spacing outside the --space tokens'],
    ['top', 'calc(100% + var(--space-6))', null],
    ['top', 'calc(100% + 0.3rem)', 'spacing outside the --space tokens'],
    ['margin-top', 'calc(var(--space-6) * -1)', null],
    ['padding-inline-start', '1.2em', 'spacing outside the --space tokens'],
  ])('%s: %s', (prop, value, why) => {
    expect(untokenedValue(prop, value)).toBe(why);
  });
});

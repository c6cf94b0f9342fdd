// The lint rule that holds a settings field's bounds to the key table's (`Ranges`), in the shapes
// a field takes: a bound written as a number, a sum or a named constant, and a field that saves
// through a named handler.
import { RuleTester } from 'eslint';
import { describe, test } from 'vitest';
import { settingsBounds } from '../eslint.config.js';

RuleTester.describe = describe;
RuleTester.it = test;
RuleTester.itOnly = test.only;

const tester = new RuleTester({
  languageOptions: { ecmaVersion: 'latest', sourceType: 'module', parserOptions: { ecmaFeatures: { jsx: true } } },
});
const field = (attrs, before = '') =>
  `${before}\nexport function F({ save, settings, t }) {\n  const commitLimit = (v) => save({ viewerLimitSecs: v });\n  return <IntegerField value={settings.viewerLimitSecs} ${attrs} />;\n}`;
const bound = (which) => ({ messageId: 'bound', data: { which } });

tester.run('quibbet/settings-bounds', settingsBounds, {
  valid: [
    field('min={Ranges.Settings.viewerLimitSecs.min} max={Ranges.Settings.viewerLimitSecs.max} onCommit={commitLimit}'),
    field('{...Ranges.Settings.viewerLimitSecs} onCommit={(v) => save({ viewerLimitSecs: v })}'),
    field('range={r} onCommit={commitLimit}', 'const r = Ranges.Settings.viewerLimitSecs;'),
    // A field that saves no setting keeps its own bounds.
    'export const G = () => <IntegerField min={1} max={10} onCommit={(v) => setCount(v)} />;',
  ],
  invalid: [
    {
      code: field('min={0} max={600} onCommit={(v) => save({ viewerLimitSecs: v })}'),
      errors: [bound('min'), bound('max')],
    },
    { code: field('max={10 * 60} onCommit={commitLimit}'), errors: [bound('max')] },
    { code: field('max={LIMIT} onCommit={commitLimit}', 'const LIMIT = 600;'), errors: [bound('max')] },
    { code: field('max={600} onCommit={commitLimit}'), errors: [bound('max')] },
    { code: field('{...{ min: 0, max: 600 }} onCommit={commitLimit}'), errors: [bound('min'), bound('max')] },
    {
      code: field(
        "invalid={t('settings.rangeInvalid', { min: 0, max: MAX })} onCommit={commitLimit}",
        'const MAX = 600;',
      ),
      errors: [bound('bounds')],
    },
  ],
});

// Feedback and the rating prompt in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { baseState, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });

describe('feedback', { skip: skipScreens }, () => {
  test('thumbs-down rates −1 and opens the form, whose text is sent untrimmed', async (t) => {
    const state = baseState();
    Object.assign(state.settings, { streamsEnded: 3, feedbackPromptDone: false });
    state.answers = { send_feedback: { duplicate: false } };
    const app = await openApp(env.browser, env.server.url, { state, clock: true });
    t.after(app.close);
    const { page } = app;
    await page
      .getByRole('dialog', { name: 'How are your streams going with Quibbet?' })
      .getByRole('button', { name: 'Something is wrong' })
      .click();
    const form = page.getByRole('dialog', { name: 'Send feedback' });
    await form.waitFor();
    assert.equal(await form.getByRole('button', { name: 'Other' }).getAttribute('aria-pressed'), 'true');
    await form.getByRole('textbox').fill(' The meme played twice ');
    await form.getByRole('button', { name: 'Send' }).click();
    await page.getByText('Thanks, your feedback was sent.').waitFor();
    const sent = (await app.calls('send_feedback')).map((c) => [
      c.args.kind,
      c.args.rating,
      c.args.message,
      c.args.context,
    ]);
    assert.deepEqual(sent, [
      ['rating', -1, '', 'after_stream'],
      ['other', null, ' The meme played twice ', 'after_stream'],
    ]);
    assert.equal((await app.calls('feedback_prompt_done')).length, 1);
    assert.deepEqual(app.errors, []);
  });
});

import { beforeEach, describe, expect, test } from 'vitest';
import { screen, within } from './roles.js';

// One page with each rule the finders lean on; each element's id names what it stands for.
beforeEach(() => {
  document.body.innerHTML = `
    <section id="named-section" aria-label="Tip menu"><h3 id="h3">Prices <span class="chip">2</span></h3></section>
    <section id="bare-section"><h4 id="h4">Do you see it?</h4></section>
    <div id="row" role="group" aria-labelledby="row-label" aria-label="ignored"><div id="row-label">Caption</div>
      <label><input id="switch" type="checkbox"><span aria-hidden="true">track</span><span>Show caption</span></label>
      <input id="text" aria-label="Text">
    </div>
    <label for="far">Search cards</label><input id="far" type="search">
    <label>Message <textarea id="area">typed</textarea> <span>9 of 2000</span></label>
    <button id="icon-button"><img alt="Replay"> again</button>
    <button id="labelled-button" aria-label="Close"><span>×</span></button>
    <div id="hidden-panel" hidden><button id="in-hidden">Save</button></div>
    <button id="aria-hidden" aria-hidden="true">Save</button>
    <button id="no-display" style="display: none">Save</button>
    <button id="shown">Save</button>
    <div role="status" id="status"></div>
    <output id="output">3 cards</output>
  `;
});

const ids = (found) => found.map((e) => e.id);

describe('finding by role and name', () => {
  test.each([
    ['region', {}, ['named-section']],
    ['heading', { level: 3 }, ['h3']],
    ['heading', { name: 'Prices 2' }, ['h3']],
    ['heading', { name: 'do you SEE', exact: false }, ['h4']],
    ['group', { name: 'Caption' }, ['row']],
    ['checkbox', { name: 'Show caption' }, ['switch']],
    ['textbox', { name: 'Text' }, ['text']],
    ['searchbox', { name: 'Search cards' }, ['far']],
    ['textbox', { name: /^Message 9 of 2000$/ }, ['area']],
    ['button', { name: 'Replay again' }, ['icon-button']],
    ['button', { name: 'Close' }, ['labelled-button']],
    ['button', { name: 'Save' }, ['shown']],
    ['button', { name: 'Save', hidden: true }, ['in-hidden', 'aria-hidden', 'no-display', 'shown']],
    ['status', {}, ['status', 'output']],
  ])('%s %j', (role, options, expected) => expect(ids(screen.queryAllByRole(role, options))).toEqual(expected));

  test('a subtree finds only its own; get fails unless exactly one matches, naming what there is', () => {
    const row = within(document.getElementById('row'));
    expect(row.queryByRole('button')).toBeNull();
    expect(row.getByRole('textbox').id).toBe('text');
    expect(() => screen.getByRole('button', { name: 'Open' })).toThrow(
      /no element of role button named "Open"; of role button: "Replay again", "Close", "Save"/,
    );
    expect(() => screen.getByRole('status')).toThrow('2 elements of role status');
  });
});

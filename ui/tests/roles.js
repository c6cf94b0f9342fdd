// Finding elements as assistive technology does: by role and accessible name. `queryAllByRole`
// keeps every rule it needs inside itself, so the window tests run the same function in the page
// (its source text goes over WebDriver; see lib/app.mjs).

// The elements of `role` under `root`, in document order. Hidden ones (the `hidden` attribute,
// aria-hidden, display: none, visibility: hidden) are left out unless `hidden` is set. `name` is
// matched against the accessible name with its whitespace collapsed: a string whole (`exact:
// false` for a case-insensitive part of it) or, outside the page, a RegExp or a predicate. `level`
// picks headings.
export function queryAllByRole(root, role, { name, exact = true, hidden = false, level } = {}) {
  if (!root) return [];
  const NAME_FROM_CONTENT = new Set([
    'button',
    'cell',
    'checkbox',
    'columnheader',
    'gridcell',
    'heading',
    'link',
    'menuitem',
    'menuitemcheckbox',
    'menuitemradio',
    'option',
    'radio',
    'row',
    'rowheader',
    'switch',
    'tab',
    'tooltip',
    'treeitem',
  ]);
  const INPUT_ROLES = {
    button: 'button',
    submit: 'button',
    reset: 'button',
    image: 'button',
    checkbox: 'checkbox',
    radio: 'radio',
    range: 'slider',
    number: 'spinbutton',
    search: 'searchbox',
    email: 'textbox',
    tel: 'textbox',
    text: 'textbox',
    url: 'textbox',
    password: 'textbox',
  };
  const doc = root.ownerDocument || root;
  const styleOf = (el) => doc.defaultView?.getComputedStyle?.(el);
  const collapse = (text) => text.replace(/\s+/g, ' ').trim();

  const hiddenSelf = (el) => {
    if (el.hidden || el.getAttribute('aria-hidden') === 'true') return true;
    const style = styleOf(el);
    return Boolean(style && style.display === 'none');
  };
  const isHidden = (el) => {
    if (styleOf(el)?.visibility === 'hidden') return true;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) if (hiddenSelf(e)) return true;
    return false;
  };

  const roleOf = (el) => {
    const explicit = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
    if (explicit) return explicit;
    const tag = el.localName;
    if (/^h[1-6]$/.test(tag)) return 'heading';
    switch (tag) {
      case 'a':
      case 'area':
        return el.hasAttribute('href') ? 'link' : null;
      case 'input': {
        const type = (el.getAttribute('type') || 'text').toLowerCase();
        if (el.hasAttribute('list') && ['text', 'search', 'email', 'tel', 'url'].includes(type)) return 'combobox';
        return INPUT_ROLES[type] || null;
      }
      case 'select':
        return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
      case 'section':
        return nameOf(el) ? 'region' : null;
      case 'form':
        return nameOf(el) ? 'form' : null;
      case 'img':
        return el.getAttribute('alt') === '' ? 'presentation' : 'img';
      case 'th':
        return el.getAttribute('scope') === 'row' ? 'rowheader' : 'columnheader';
      default:
        return (
          {
            article: 'article',
            aside: 'complementary',
            button: 'button',
            dialog: 'dialog',
            details: 'group',
            fieldset: 'group',
            hr: 'separator',
            li: 'listitem',
            main: 'main',
            menu: 'list',
            meter: 'meter',
            nav: 'navigation',
            ol: 'list',
            optgroup: 'group',
            option: 'option',
            output: 'status',
            progress: 'progressbar',
            table: 'table',
            tbody: 'rowgroup',
            td: 'cell',
            textarea: 'textbox',
            tfoot: 'rowgroup',
            thead: 'rowgroup',
            tr: 'row',
            ul: 'list',
          }[tag] || null
        );
    }
  };

  // The value an embedded control adds to the name of what holds it.
  const controlValue = (el) => {
    if (el.localName === 'select') return [...el.selectedOptions].map((o) => o.textContent).join(' ');
    if (
      el.localName === 'textarea' ||
      (el.localName === 'input' && ['textbox', 'searchbox', 'spinbutton', 'slider', 'combobox'].includes(roleOf(el)))
    )
      return el.value;
    return null;
  };

  // The text of a subtree as names read it: children's own labels in place of their content,
  // hidden children left out, blocks kept apart by a space. `skip` is the element being named.
  const contentOf = (node, skip) => {
    let out = '';
    for (const child of node.childNodes) {
      if (child.nodeType === 3) out += child.data;
      if (child.nodeType !== 1 || child === skip || hiddenSelf(child)) continue;
      const value = controlValue(child);
      const label = (child.getAttribute('aria-label') || '').trim();
      const text =
        value !== null
          ? value
          : label || (child.localName === 'img' ? child.getAttribute('alt') || '' : contentOf(child, skip));
      const inline = (styleOf(child)?.display || 'inline').startsWith('inline');
      out += inline ? text : ` ${text} `;
    }
    return out;
  };

  function nameOf(el) {
    const ids = (el.getAttribute('aria-labelledby') || '').trim();
    if (ids) {
      const parts = ids
        .split(/\s+/)
        .map((id) => doc.getElementById(id))
        .filter(Boolean);
      if (parts.length)
        return collapse(parts.map((p) => (p.getAttribute('aria-label') || '').trim() || contentOf(p, el)).join(' '));
    }
    const label = collapse(el.getAttribute('aria-label') || '');
    if (label) return label;
    const tag = el.localName;
    if (tag === 'input' && ['button', 'submit', 'reset'].includes(el.type))
      return collapse(el.value || { submit: 'Submit', reset: 'Reset' }[el.type] || '');
    if ((tag === 'input' && el.type === 'image') || tag === 'img' || tag === 'area')
      return collapse(el.getAttribute('alt') || el.title || '');
    if (el.labels?.length) {
      const named = collapse([...el.labels].map((l) => contentOf(l, el)).join(' '));
      if (named) return named;
    }
    const caption = { fieldset: 'legend', table: 'caption', figure: 'figcaption' }[tag];
    const captionEl = caption && [...el.children].find((c) => c.localName === caption);
    if (captionEl) return collapse(contentOf(captionEl, el));
    const explicit = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
    const fromContent = explicit
      ? NAME_FROM_CONTENT.has(explicit)
      : ['a', 'button', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'option', 'td', 'th', 'tr', 'summary'].includes(tag);
    if (fromContent) {
      const text = collapse(contentOf(el, null));
      if (text) return text;
    }
    return collapse(
      el.getAttribute('title') || (['input', 'textarea'].includes(tag) && el.getAttribute('placeholder')) || '',
    );
  }

  const levelOf = (el) => Number(el.getAttribute('aria-level')) || Number(el.localName.slice(1)) || 2;
  const nameMatches = (found) => {
    if (name === undefined) return true;
    if (name instanceof RegExp) return name.test(found);
    if (typeof name === 'function') return name(found);
    return exact ? found === collapse(name) : found.toLowerCase().includes(collapse(name).toLowerCase());
  };
  return [...root.querySelectorAll('*')].filter(
    (el) =>
      roleOf(el) === role &&
      (level === undefined || levelOf(el) === level) &&
      (hidden || !isHidden(el)) &&
      nameMatches(nameOf(el)),
  );
}

const describe = (role, options = {}) =>
  `role ${role}${options.name !== undefined ? ` named ${options.name instanceof RegExp ? options.name : JSON.stringify(options.name)}` : ''}`;

// The finders over one subtree; each `get` fails with what it found unless exactly one matches.
export function within(root) {
  const queryAll = (role, options) => queryAllByRole(root, role, options);
  const query = (role, options) => {
    const found = queryAll(role, options);
    if (found.length > 1) throw new Error(`${found.length} elements of ${describe(role, options)}`);
    return found[0] ?? null;
  };
  return {
    queryAllByRole: queryAll,
    queryByRole: query,
    getAllByRole: (role, options) => {
      const found = queryAll(role, options);
      if (!found.length) throw new Error(`no element of ${describe(role, options)}`);
      return found;
    },
    getByRole: (role, options) => {
      const found = query(role, options);
      if (!found) {
        const seen = [];
        queryAllByRole(root, role, { hidden: options?.hidden, name: (n) => seen.push(JSON.stringify(n)) && false });
        throw new Error(`no element of ${describe(role, options)}; of role ${role}: ${seen.join(', ') || 'none'}`);
      }
      return found;
    },
  };
}

export const screen = {
  queryAllByRole: (...a) => within(document).queryAllByRole(...a),
  queryByRole: (...a) => within(document).queryByRole(...a),
  getAllByRole: (...a) => within(document).getAllByRole(...a),
  getByRole: (...a) => within(document).getByRole(...a),
};

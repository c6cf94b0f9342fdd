// Counts the components React renders, through the developer-tools hook React reports every
// commit to. Imported before React DOM loads (tests/setup.js), so the renderer finds the hook.
const PERFORMED_WORK = 1; // the fiber flag set when a component's function ran in a commit
const COMPONENT_TAGS = new Set([0, 1, 11, 15]); // function, class, forwardRef, simple memo

const hook = (globalThis.__REACT_DEVTOOLS_GLOBAL_HOOK__ ??= {
  supportsFiber: true,
  renderers: new Map(),
  inject(internals) {
    const id = this.renderers.size + 1;
    this.renderers.set(id, internals);
    return id;
  },
  onCommitFiberRoot(id, root) {
    for (const listener of this.listeners) listener(root);
  },
  onCommitFiberUnmount() {},
  onPostCommitFiberRoot() {},
  checkDCE() {},
  listeners: new Set(),
});

const nameOf = (fiber) => fiber.type?.displayName || fiber.type?.name || 'Anonymous';

function countMounted(fiber, seen) {
  for (let f = fiber; f; f = f.sibling) {
    if (COMPONENT_TAGS.has(f.tag)) seen.push(nameOf(f));
    countMounted(f.child, seen);
  }
}

// Walks only the part of the tree React worked on in this commit: a subtree that bailed out
// keeps its old child fibers and is not entered.
function walk(next, prev, seen) {
  if (COMPONENT_TAGS.has(next.tag) && (next.flags & PERFORMED_WORK) === PERFORMED_WORK) seen.push(nameOf(next));
  if (next.child === prev.child) return;
  for (let child = next.child; child; child = child.sibling) {
    if (child.alternate) walk(child, child.alternate, seen);
    else {
      if (COMPONENT_TAGS.has(child.tag)) seen.push(nameOf(child));
      countMounted(child.child, seen);
    }
  }
}

// Runs `step` and resolves to the names of the components rendered meanwhile, one entry per
// render, with the number of commits.
export async function renderedDuring(step) {
  const seen = [];
  let commits = 0;
  const listener = (root) => {
    commits += 1;
    const current = root.current;
    if (current.alternate) walk(current, current.alternate, seen);
    else countMounted(current.child, seen);
  };
  hook.listeners.add(listener);
  try {
    await step();
  } finally {
    hook.listeners.delete(listener);
  }
  const counts = {};
  for (const name of seen) counts[name] = (counts[name] || 0) + 1;
  return { names: seen, counts, total: seen.length, commits };
}

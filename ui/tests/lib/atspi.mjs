// A screen reader's view of the app's windows over AT-SPI: the app starts with its accessibility
// bridge on (its own AT-SPI bus, under its runtime folder), and the focused objects of the whole
// tree are read with gdbus as a reader would find them.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import assert from 'node:assert/strict';
import { until } from './app.mjs';

export const haveGdbus = spawnSync('sh', ['-c', 'command -v gdbus']).status === 0;

// AT-SPI's state bits, as its enum numbers them.
export const FOCUSED = 12;
export const INVALID_ENTRY = 36;
// and the role of a one-line text field
export const ENTRY = 79;

// The app's AT-SPI bus, once its bridge has started one.
export function a11yBus(app) {
  const dir = `${app.env.XDG_RUNTIME_DIR}/at-spi`;
  const socket = existsSync(dir) && readdirSync(dir).find((f) => f.startsWith('bus'));
  return socket ? `unix:path=${dir}/${socket}` : null;
}

// The objects of the tree that have the focus, deepest last, read as a screen reader reads them;
// `withValue` adds the value a slider is read with.
export function focusedObjects(bus, withValue = false) {
  const call = (dest, path, ...method) =>
    execFileSync('gdbus', ['call', '-a', bus, '-d', dest, '-o', path, '-m', ...method], { timeout: 10000 })
      .toString()
      .trim();
  const text = (answer) => answer.match(/'((?:[^'\\]|\\.)*)'/)?.[1] ?? '';
  const property = (dest, path, name) =>
    call(dest, path, 'org.freedesktop.DBus.Properties.Get', 'org.a11y.atspi.Accessible', name);
  const found = [];
  // An object that goes away while the tree is walked (a list drawn again) is left out.
  const visit = (dest, path, depth) => {
    try {
      visitOne(dest, path, depth);
    } catch {
      // gone meanwhile
    }
  };
  const visitOne = (dest, path, depth) => {
    if (depth > 60) return;
    const [low = 0, high = 0] = [...call(dest, path, 'org.a11y.atspi.Accessible.GetState').matchAll(/(\d+)(?=[,\]])/g)]
      .map((m) => Number(m[1]))
      .slice(-2);
    const has = (bit) => (bit < 32 ? low & (1 << bit) : high & (1 << (bit - 32))) !== 0;
    if (has(FOCUSED))
      found.push({
        role: Number(call(dest, path, 'org.a11y.atspi.Accessible.GetRole').match(/uint32 (\d+)/)[1]),
        name: text(property(dest, path, 'Name')),
        description: text(property(dest, path, 'Description')),
        invalid: has(INVALID_ENTRY),
        ...(withValue ? { value: valueText(call, dest, path) } : {}),
      });
    const children = Number(property(dest, path, 'ChildCount').match(/(\d+)>/)[1]);
    for (let i = 0; i < children; ++i) {
      const child = call(dest, path, 'org.a11y.atspi.Accessible.GetChildAtIndex', String(i)).match(
        /\('([^']+)', objectpath '([^']+)'\)/,
      );
      if (child) visit(child[1], child[2], depth + 1);
    }
  };
  visit('org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root', 0);
  return found;
}

// A slider's value as a reader reads it: WebKit hands its value text over as the object's
// "valuetext" attribute; without one the reader says the number.
function valueText(call, dest, path) {
  const attributes = call(dest, path, 'org.a11y.atspi.Accessible.GetAttributes');
  const text = attributes.match(/'valuetext': '((?:[^'\\]|\\.)*)'/)?.[1];
  if (text) return text;
  try {
    const number = call(dest, path, 'org.freedesktop.DBus.Properties.Get', 'org.a11y.atspi.Value', 'CurrentValue');
    return number.match(/<([\d.]+)>/)?.[1] ?? '';
  } catch {
    return ''; // not a slider
  }
}

// The focused object as the reader has it once it reads as `wanted` says.
export async function readerHas(bus, wanted, what, withValue = false) {
  let last;
  try {
    return await until(what, () => {
      last = focusedObjects(bus, withValue).at(-1);
      return last && wanted(last) && last;
    });
  } catch (failure) {
    assert.fail(`${what}: the reader has ${JSON.stringify(last ?? null)}`);
    throw failure;
  }
}

// Launch options that turn the bridge on.
export const withReader = { NO_AT_BRIDGE: '0' };

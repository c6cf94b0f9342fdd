// The parts one screen shows of another (the card editor in the board, the add view and the
// viewers view; the stage preview in the stream view) and the provider's own dialogs come from the
// window's root, so no screen folder imports another and the provider imports no screen. Each
// part is a slot object here, so a use names it in code (and jumps to it); the root fills every
// slot in one map that `fillParts` checks when the window's code loads.
import { createContext, useContext } from 'react';

/** @typedef {{ readonly name: string }} PartSlot */

/** @param {string} name @returns {PartSlot} */
const slot = (name) => Object.freeze({ name });

export const Part = Object.freeze({
  CardEditor: slot('CardEditor'),
  StagePreview: slot('StagePreview'),
  PackCleanupBanner: slot('PackCleanupBanner'),
  Onboarding: slot('Onboarding'),
  FeedbackDialog: slot('FeedbackDialog'),
  FeedbackAsk: slot('FeedbackAsk'),
});

/** @typedef {Map<PartSlot, import('react').ComponentType<any>>} PartMap */

/**
 * The root's parts: every slot of `Part` given a component, or an error naming the missing ones.
 * @param {Array<[PartSlot, import('react').ComponentType<any>]>} entries
 * @returns {PartMap}
 */
export function fillParts(entries) {
  const parts = new Map(entries);
  const missing = Object.values(Part)
    .filter((s) => parts.get(s) == null)
    .map((s) => s.name);
  if (missing.length) throw new Error(`parts not given: ${missing.join(', ')}`);
  return parts;
}

const PartsContext = createContext(/** @type {PartMap} */ (new Map()));

export const PartsProvider = PartsContext.Provider;

// A part outside any root (a screen mounted alone in a test) fails when it is drawn, naming
// itself, so such a test needs only the parts it really opens.
/** @param {PartSlot} part */
export function usePart(part) {
  return useContext(PartsContext).get(part) ?? missingPart(part);
}

const missing = new Map();
/** @param {PartSlot} part */
function missingPart(part) {
  if (!missing.has(part)) {
    const Missing = () => {
      throw new Error(`no ${part.name} given to this window`);
    };
    missing.set(part, Missing);
  }
  return missing.get(part);
}

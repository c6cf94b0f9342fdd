// The parts one screen shows of another (the card editor in the board, the add view and the
// viewers view; the stage preview in the stream view) and the provider's own dialogs come from the
// window's root, so no screen folder imports another and the provider imports no screen.
import { createContext, useContext } from 'react';

const PartsContext = createContext({});

export const PartsProvider = PartsContext.Provider;

// A part the root did not give fails when it is drawn, naming itself, so a screen mounted alone
// needs only the parts it really opens.
export function usePart(name) {
  return useContext(PartsContext)[name] ?? missingPart(name);
}

const missing = new Map();
function missingPart(name) {
  if (!missing.has(name)) {
    const Missing = () => {
      throw new Error(`no ${name} given to this window`);
    };
    missing.set(name, Missing);
  }
  return missing.get(name);
}

// Keys typed into a field belong to the field, not to the page's shortcuts.
/** @param {any} target  an event's target: an element, the document or the window */
export function isEditableTarget(target) {
  if (!target) return false;
  if (target.isContentEditable) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

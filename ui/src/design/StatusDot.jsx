// @ts-check
// The dot that shows a connection's state by its colour.

/** @param {{ state: string | null | undefined }} props */
export function StatusDot({ state }) {
  return <span className={`dot dot--${state || 'off'}`} aria-hidden="true" />;
}

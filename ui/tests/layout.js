// A laid-out page for jsdom, which has none: an element marked data-view becomes a scrolling
// view `height` high, the board's grid is `width` wide and sits at the top of the view's
// content, so its box moves up as the view scrolls. Undone by the returned restore().
export function fakeLayout({ width, height }) {
  const proto = HTMLElement.prototype;
  const tops = new WeakMap();
  const isView = (el) => el.dataset?.view !== undefined;
  const view = () => document.querySelector('[data-view]');
  Object.defineProperties(proto, {
    clientWidth: {
      configurable: true,
      get() {
        return this.classList.contains('lib-grid') || isView(this) ? width : 0;
      },
    },
    clientHeight: {
      configurable: true,
      get() {
        return isView(this) ? height : 0;
      },
    },
    scrollTop: {
      configurable: true,
      get() {
        return tops.get(this) ?? 0;
      },
      set(v) {
        tops.set(this, v);
      },
    },
  });
  proto.getBoundingClientRect = function getBoundingClientRect() {
    const top = this.classList.contains('lib-grid') ? -(tops.get(view()) ?? 0) : 0;
    return { top, bottom: top, left: 0, right: width, width, height: 0, x: 0, y: top };
  };
  return {
    // Scrolls the view as a user would: the position changes, then a scroll event.
    scrollTo(top) {
      view().scrollTop = top;
      view().dispatchEvent(new Event('scroll'));
    },
    restore() {
      for (const key of ['clientWidth', 'clientHeight', 'scrollTop']) delete proto[key];
      delete proto.getBoundingClientRect;
    },
  };
}

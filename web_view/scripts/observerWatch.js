// Runs in the page's own world before its scripts: notes whether the page
// can react to a new size by itself -- it makes intersection observers (which
// lazy loaders use) or resize observers, or listens for resize or media
// query changes -- and answers the program's "tolvane-observers" event by
// cancelling it when it can.
function observerWatch() {
  let observed = false;
  for (const name of ['IntersectionObserver', 'ResizeObserver']) {
    const Native = window[name];
    if (typeof Native !== 'function') continue;
    window[name] = new Proxy(Native, {
      construct(target, args, newTarget) {
        observed = true;
        return Reflect.construct(target, args, newTarget);
      },
    });
  }
  const sizeEvent = (target, type) =>
      (type === 'resize' && (target === window || target === window.visualViewport)) ||
      (type === 'change' && typeof MediaQueryList === 'function' &&
       target instanceof MediaQueryList);
  const watch = (owner, method, isSizeListener) => {
    const native = owner && owner[method];
    if (typeof native !== 'function') return;
    owner[method] = new Proxy(native, {
      apply(target, self, args) {
        // A bare addEventListener(...) call has no receiver: the window's.
        if (isSizeListener(self ?? window, args[0])) observed = true;
        return Reflect.apply(target, self, args);
      },
    });
  };
  watch(EventTarget.prototype, 'addEventListener', sizeEvent);
  watch(window.MediaQueryList && MediaQueryList.prototype, 'addListener', () => true);
  document.addEventListener('tolvane-observers', event => {
    if (observed || typeof window.onresize === 'function') event.preventDefault();
  }, true);
}

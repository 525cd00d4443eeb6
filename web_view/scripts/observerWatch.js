// Runs in the page's own world before its scripts: notes whether the page can
// react to a new size by itself -- it makes intersection observers (which lazy
// loaders use) or resize observers, or listens for resize or media query
// changes -- and answers the program's "tolvane-observers" event by cancelling
// it when it can. Keeps the frame callbacks the page asks for
// (requestAnimationFrame: chart libraries animate their first drawing with
// them), so that the program can see that some are waiting ("tolvane-frames",
// cancelled while any are), run them where the engine draws no frames
// ("tolvane-run-frames") and hold them once it gives up on an animation that
// never ends ("tolvane-hold-frames"). Once the program holds the viewport's
// height ("tolvane-hold-viewport", before the view is enlarged), the page's
// scripts read that height as the viewport's. Timers that work on a new size
// starts are answered for by "tolvane-timers", cancelled while any has not
// run; "tolvane-building" is cancelled while the page has added or removed
// elements or text in the last 150 ms, since its load. "tolvane-resize" sends
// the page its resize event for the size it has now, at once, when it has not
// had one for that size; "tolvane-hold-clock" stops the timers the page set
// by itself; "tolvane-scrolls" is cancelled when the page listens for its
// scrolling, and "tolvane-scroll-to" holds the scroll position its scripts
// read.
function observerWatch() {
  let observed = false;
  // The resize event for a new size: the engine sends it with the next frame
  // it draws, and a view it does not draw (a window that others cover, as
  // side-by-side captures' windows do) got none for seconds, so a table that
  // sets its columns' widths on resize was drawn either way. The program
  // sends it at once instead ("tolvane-resize"), and the engine's own for a
  // size the page has had one for is not passed on: the page's listeners run
  // once for each size, at the same step of every capture.
  const nativeHeight = Object.getOwnPropertyDescriptor(window, 'innerHeight') ||
                       Object.getOwnPropertyDescriptor(Object.getPrototypeOf(window), 'innerHeight');
  const viewSize = () =>
      `${innerWidth}x${nativeHeight && nativeHeight.get ? nativeHeight.get.call(window) : innerHeight}`;
  let resizedTo = viewSize();
  window.addEventListener('resize', event => {
    if (!event.isTrusted) return;
    const size = viewSize();
    if (size === resizedTo) event.stopImmediatePropagation();
    resizedTo = size;
  }, true);
  document.addEventListener('tolvane-resize', () => {
    const size = viewSize();
    if (size === resizedTo) return;
    resizedTo = size;
    window.dispatchEvent(new Event('resize'));
  }, true);
  // Timers that work on a new size starts -- a resize listener, an
  // observer's callback, and the timers those start in turn, up to a second
  // each and ten deep -- by their id, until they have run: a debounced
  // resize handler, a lazy loader that waits a moment before it loads.
  const timers = new Map();
  let depth = 0;
  const sizeWork = callback => function(...args) {
    const outer = depth;
    depth = Math.max(depth, 1);
    try {
      return Reflect.apply(callback, this, args);
    } finally {
      depth = outer;
    }
  };
  const wrapped = new WeakMap();
  for (const name of ['IntersectionObserver', 'ResizeObserver']) {
    const Native = window[name];
    if (typeof Native !== 'function') continue;
    window[name] = new Proxy(Native, {
      construct(target, args, newTarget) {
        observed = true;
        if (typeof args[0] === 'function') args = [sizeWork(args[0]), ...args.slice(1)];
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
        if (isSizeListener(self ?? window, args[0])) {
          observed = true;
          if (typeof args[1] === 'function') {
            if (!wrapped.has(args[1])) wrapped.set(args[1], sizeWork(args[1]));
            args = [args[0], wrapped.get(args[1]), ...args.slice(2)];
          }
        }
        return Reflect.apply(target, self, args);
      },
    });
  };
  watch(EventTarget.prototype, 'addEventListener', sizeEvent);
  // Whether the page listens for its viewport's scrolling: "tolvane-scrolls"
  // is cancelled when it does.
  let scrollsWatched = false;
  const listen = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = new Proxy(listen, {
    apply(target, self, args) {
      const on = self ?? window;
      if (args[0] === 'scroll' && (on === window || on === document)) scrollsWatched = true;
      return Reflect.apply(target, self, args);
    },
  });
  document.addEventListener('tolvane-scrolls', event => {
    if (scrollsWatched || typeof window.onscroll === 'function' ||
        typeof document.onscroll === 'function') {
      event.preventDefault();
    }
  }, true);
  // "tolvane-scroll-to" with a number as its detail: the page's scripts
  // read that as the scroll position, until one without.
  const positions = ['scrollY', 'pageYOffset'];
  const ownPositions = positions.map(name => Object.getOwnPropertyDescriptor(window, name));
  document.addEventListener('tolvane-scroll-to', event => {
    const y = event.detail;
    positions.forEach((name, i) => {
      try {
        if (typeof y === 'number') {
          Object.defineProperty(window, name, {configurable: true, get: () => y});
        } else if (ownPositions[i]) {
          Object.defineProperty(window, name, ownPositions[i]);
        } else {
          delete window[name];
        }
      } catch (e) { /* a page that made it unconfigurable keeps its own */ }
    });
  }, true);
  watch(window.MediaQueryList && MediaQueryList.prototype, 'addListener', () => true);
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.removeEventListener = new Proxy(remove, {
    apply(target, self, args) {
      if (typeof args[1] === 'function' && wrapped.has(args[1])) {
        args = [args[0], wrapped.get(args[1]), ...args.slice(2)];
      }
      return Reflect.apply(target, self, args);
    },
  });
  // The page's clock, from the moment the program measures it
  // ("tolvane-hold-clock") until it leaves the page: timers of 100 ms or more
  // that the page set by itself (not the work of a new size, which the
  // program waits for) no longer run, nor do such intervals' repeats. A page
  // that changes itself on a clock (a list that grows an item every 300 ms
  // for 12 s, a carousel, a banner that shows after a while) is measured and
  // drawn as it stood when it was measured, whatever the machine's load did
  // to the timing of what followed. Shorter timers (animation tickers, work
  // put off to the next task) run.
  // What such a timer changes is the clock's doing, not the page building
  // itself from what it fetched: it keeps no one waiting ("tolvane-building").
  let clockHeld = false;
  // The page's mutations since its load, and when it last made one.
  let changes = null;
  let lastChange = -Infinity;
  const onClock = (callback, delay) => {
    if (typeof callback !== 'function' || !(+delay >= 100)) return callback;
    return function(...args) {
      if (clockHeld) return undefined;
      if (changes && changes.takeRecords().length > 0) lastChange = performance.now();
      try {
        return Reflect.apply(callback, this, args);
      } finally {
        if (changes) changes.takeRecords();
      }
    };
  };
  document.addEventListener('tolvane-hold-clock', () => { clockHeld = true; }, true);
  const setRepeat = window.setInterval;
  window.setInterval = new Proxy(setRepeat, {
    apply(target, self, args) {
      const [callback, delay, ...rest] = args;
      return Reflect.apply(target, window, [onClock(callback, delay), delay, ...rest]);
    },
  });
  const setTimer = window.setTimeout, clearTimer = window.clearTimeout;
  window.setTimeout = new Proxy(setTimer, {
    apply(target, self, args) {
      const [callback, delay, ...rest] = args;
      if (depth === 0 || depth > 10 || typeof callback !== 'function' || !(+delay <= 1000)) {
        return Reflect.apply(target, window, [onClock(callback, delay), delay, ...rest]);
      }
      const level = depth;
      const id = Reflect.apply(target, window, [() => {
        timers.delete(id);
        const outer = depth;
        depth = level + 1;
        try {
          callback(...rest);
        } finally {
          depth = outer;
        }
      }, delay]);
      timers.set(id, true);
      return id;
    },
  });
  window.clearTimeout = new Proxy(clearTimer, {
    apply(target, self, args) {
      timers.delete(args[0]);
      return Reflect.apply(target, window, args);
    },
  });
  document.addEventListener('tolvane-observers', event => {
    if (observed || typeof window.onresize === 'function') event.preventDefault();
  }, true);
  // When the page last added or removed elements or text after its load:
  // one that builds itself from what it fetched is not done while it does.
  window.addEventListener('load', () => {
    changes = new MutationObserver(() => { lastChange = performance.now(); });
    changes.observe(document, {childList: true, subtree: true, characterData: true});
  });
  document.addEventListener('tolvane-building', event => {
    if (performance.now() - lastChange < 150) event.preventDefault();
  }, true);
  document.addEventListener('tolvane-timers', event => {
    if (timers.size > 0) event.preventDefault();
  }, true);

  // Frame callbacks asked for and not run yet, by their id.
  const frames = new Map();
  let framesHeld = false;
  const request = window.requestAnimationFrame, cancel = window.cancelAnimationFrame;
  if (typeof request === 'function' && typeof cancel === 'function') {
    window.requestAnimationFrame = new Proxy(request, {
      apply(target, self, args) {
        const callback = args[0];
        const id = Reflect.apply(target, window, [time => {
          if (frames.delete(id)) callback(time);
        }]);
        if (typeof callback === 'function' && !framesHeld) frames.set(id, callback);
        return id;
      },
    });
    window.cancelAnimationFrame = new Proxy(cancel, {
      apply(target, self, args) {
        frames.delete(args[0]);
        return Reflect.apply(target, window, args);
      },
    });
  }
  document.addEventListener('tolvane-frames', event => {
    if (frames.size > 0) event.preventDefault();
  }, true);
  document.addEventListener('tolvane-run-frames', () => {
    const due = Array.from(frames.values());
    frames.clear();
    const now = performance.now();
    for (const callback of due) {
      try {
        callback(now);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }, true);
  document.addEventListener('tolvane-hold-frames', () => {
    framesHeld = true;
    frames.clear();
  }, true);

  document.addEventListener('tolvane-hold-viewport', () => {
    const height = innerHeight;
    const hold = (owner, name) => {
      try {
        Object.defineProperty(owner, name, {configurable: true, get: () => height});
      } catch (e) { /* a page that made it unconfigurable keeps its own */ }
    };
    hold(window, 'innerHeight');
  }, true);
}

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
// by itself. "tolvane-intersections" tells intersection observers of the
// targets in view that the engine has not reported yet (cancelled when it
// told any). "tolvane-scrolls" is cancelled when the page listens for its
// scrolling, and "tolvane-scroll-to" holds the scroll position its scripts
// read.
// From "tolvane-hold-reactions" to "tolvane-release-reactions" the page's
// observers' reports and resize events wait (drawing in bands).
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
  // While the program draws the page in bands ("tolvane-hold-reactions"
  // until "tolvane-release-reactions"), the reports of the page's observers
  // are kept and passed on afterwards, in order, and the resize events of
  // the band's height are not passed on: the page drawn is the page measured.
  let reactionsHeld = false;
  const heldReports = [];
  const report = (callback, self, args) => {
    if (reactionsHeld) {
      heldReports.push([callback, self, args]);
      return undefined;
    }
    return Reflect.apply(callback, self, args);
  };
  document.addEventListener('tolvane-hold-reactions', () => { reactionsHeld = true; }, true);
  document.addEventListener('tolvane-release-reactions', () => {
    reactionsHeld = false;
    for (const [callback, self, args] of heldReports.splice(0)) {
      try {
        Reflect.apply(callback, self, args);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }, true);
  window.addEventListener('resize', event => {
    if (!event.isTrusted) return;
    if (reactionsHeld) {
      event.stopImmediatePropagation();
      return;
    }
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
  // Intersection observers and, for each, what it last told the page of each
  // target it observes: true or false once reported, undefined before.
  const intersections = new Set();
  const watchers = new WeakMap();
  for (const name of ['IntersectionObserver', 'ResizeObserver']) {
    const Native = window[name];
    if (typeof Native !== 'function') continue;
    window[name] = new Proxy(Native, {
      construct(target, args, newTarget) {
        observed = true;
        if (typeof args[0] !== 'function') return Reflect.construct(target, args, newTarget);
        const callback = sizeWork(args[0]);
        if (name !== 'IntersectionObserver') {
          return Reflect.construct(target, [function(...reported) {
            return report(callback, this, reported);
          }, ...args.slice(1)], newTarget);
        }
        const watcher = {options: args[1] || {}, told: new Map(), callback};
        watcher.take = takeEntries(watcher);
        const observer = Reflect.construct(target, [function(entries, self) {
          const passed = watcher.take(entries);
          if (passed.length > 0) report(callback, this, [passed, self]);
        }, ...args.slice(1)], newTarget);
        watcher.observer = observer;
        watchers.set(observer, watcher);
        intersections.add(watcher);
        return observer;
      },
    });
  }
  // An observer's reports come only after the engine draws a frame, and it
  // draws none for a view it does not show (side-by-side captures' windows
  // cover each other) for seconds: whether a lazy section that came into
  // view was told so before the snapshot was a matter of timing. Once the
  // program has let the page draw, "tolvane-intersections" tells each
  // observer's callback of the targets that are in view but that it has not
  // been told are, as the engine would have (and is cancelled when it did);
  // the engine's own report of the same, when it comes, is not passed on.
  const Entry = window.IntersectionObserverEntry;
  const margins = (text, width, height) => {
    const parts = String(text || '0px').trim().split(/\s+/);
    const px = (part, size) => {
      const value = parseFloat(part);
      if (!Number.isFinite(value)) return 0;
      return part.endsWith('%') ? value * size / 100 : value;
    };
    const [top, right = top, bottom = top, left = right] = parts;
    return [px(top, height), px(right, width), px(bottom, height), px(left, width)];
  };
  const rootBounds = watcher => {
    const root = watcher.options.root;
    let rect;
    if (root instanceof Element) {
      rect = root.getBoundingClientRect();
    } else {
      const height = nativeHeight && nativeHeight.get ? nativeHeight.get.call(window) : innerHeight;
      rect = new DOMRect(0, 0, document.documentElement.clientWidth, height);
    }
    const [top, right, bottom, left] = margins(watcher.options.rootMargin, rect.width, rect.height);
    return new DOMRect(rect.left - left, rect.top - top, rect.width + left + right,
                       rect.height + top + bottom);
  };
  const lowestThreshold = watcher => {
    const given = watcher.options.threshold;
    const list = (Array.isArray(given) ? given : [given ?? 0]).map(Number);
    return Math.min(...list.filter(Number.isFinite), 1);
  };
  // The entry for a target in view: an IntersectionObserverEntry as the
  // engine makes them, its fields its own.
  const entryFor = (target, bounds) => {
    const box = target.getBoundingClientRect();
    const left = Math.max(box.left, bounds.left), top = Math.max(box.top, bounds.top);
    const right = Math.min(box.right, bounds.right), bottom = Math.min(box.bottom, bounds.bottom);
    const seen = new DOMRectReadOnly(left, top, right - left, bottom - top);
    const area = box.width * box.height;
    const fields = {
      target, time: performance.now(), isIntersecting: true, rootBounds: bounds,
      boundingClientRect: DOMRectReadOnly.fromRect(box), intersectionRect: seen,
      intersectionRatio: area > 0 ? Math.min(1, seen.width * seen.height / area) : 1,
    };
    const entry = Object.create(Entry ? Entry.prototype : Object.prototype);
    for (const [key, value] of Object.entries(fields)) {
      Object.defineProperty(entry, key, {value, enumerable: true});
    }
    return entry;
  };
  // The part of the root's bounds that the target's ancestors up to the
  // root do not clip (a slide of a carousel outside its frame is not in
  // view, though within the window): each one's overflow other than visible
  // clips to its padding box. The page's own element and body pass theirs
  // to the window.
  const unclipped = (target, bounds, root) => {
    let [left, top, right, bottom] = [bounds.left, bounds.top, bounds.right, bounds.bottom];
    for (let el = target.parentElement; el && el !== root; el = el.parentElement) {
      if (el === document.body || el === document.documentElement) continue;
      const style = getComputedStyle(el);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const box = el.getBoundingClientRect();
      left = Math.max(left, box.left + el.clientLeft);
      top = Math.max(top, box.top + el.clientTop);
      right = Math.min(right, box.left + el.clientLeft + el.clientWidth);
      bottom = Math.min(bottom, box.top + el.clientTop + el.clientHeight);
    }
    return {left, top, right, bottom};
  };
  const inView = (target, bounds, threshold, root) => {
    if (!target.isConnected || target.getClientRects().length === 0) return false;
    const box = target.getBoundingClientRect();
    let width = Math.min(box.right, bounds.right) - Math.max(box.left, bounds.left);
    let height = Math.min(box.bottom, bounds.bottom) - Math.max(box.top, bounds.top);
    if (width <= 0 || height <= 0) return false;
    const open = unclipped(target, bounds, root);
    width = Math.min(box.right, open.right) - Math.max(box.left, open.left);
    height = Math.min(box.bottom, open.bottom) - Math.max(box.top, open.top);
    if (width <= 0 || height <= 0) return false;
    const area = box.width * box.height;
    return threshold <= 0 || (area > 0 && width * height / area >= threshold);
  };
  const Observer = window.IntersectionObserver;
  if (typeof Observer === 'function') {
    const proto = Observer.prototype;
    const track = (method, change) => {
      const native = proto[method];
      if (typeof native !== 'function') return;
      proto[method] = new Proxy(native, {
        apply(target, self, args) {
          const result = Reflect.apply(target, self, args);
          const watcher = watchers.get(self);
          if (watcher) change(watcher, args[0]);
          return result;
        },
      });
    };
    track('observe', (watcher, target) => {
      if (target instanceof Element && !watcher.told.has(target)) {
        watcher.told.set(target, {state: undefined, ahead: false});
      }
    });
    track('unobserve', (watcher, target) => watcher.told.delete(target));
    track('disconnect', watcher => watcher.told.clear());
  }
  const takeEntries = watcher => entries => entries.filter(entry => {
    const told = watcher.told.get(entry.target);
    if (!told) return true;
    const ahead = told.ahead;
    told.ahead = false;
    if (ahead && entry.isIntersecting === told.state) return false;
    told.state = entry.isIntersecting;
    return true;
  });
  document.addEventListener('tolvane-intersections', event => {
    for (const watcher of intersections) {
      const bounds = rootBounds(watcher);
      const threshold = lowestThreshold(watcher);
      const due = [];
      for (const [target, told] of watcher.told) {
        if (told.state === true) continue;
        if (!inView(target, bounds, threshold, watcher.options.root)) continue;
        told.state = true;
        told.ahead = true;
        due.push(entryFor(target, bounds));
      }
      if (due.length === 0) continue;
      event.preventDefault();
      try {
        Reflect.apply(watcher.callback, watcher.observer, [due, watcher.observer]);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }, true);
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

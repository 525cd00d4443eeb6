#pragma once
// The scripts the web view runs in pages. Each is the body of an async
// function; its parameters come from a dictionary of arguments.

namespace tolvane::scripts {

// (styles: a JSON list of [property, value] pairs) -> sets each CSS property
// of the body inline, in order; false when the document has no body. The
// overflow properties go to the element whose overflow is the viewport's:
// the body's while the root's overflow is visible, else the root's (the
// body's own overflow would clip a body of height:100 %).
inline constexpr const char* kSetBodyStyle = R"js(
  const rootStyle = getComputedStyle(document.documentElement);
  const rootVisible = rootStyle.overflowX === 'visible' && rootStyle.overflowY === 'visible';
  // Before the program's styles take the scroll bars away: whether the page
  // itself lets its viewport scroll, down and sideways (a slide deck hides
  // the overflow of the root, or of the body while the root's is visible).
  if (globalThis.tolvaneViewportScrolls === undefined && document.body) {
    const viewport = rootVisible ? getComputedStyle(document.body) : rootStyle;
    const scrolls = overflow => overflow !== 'hidden' && overflow !== 'clip';
    globalThis.tolvaneViewportScrolls = scrolls(viewport.overflowY);
    globalThis.tolvaneViewportScrollsX = scrolls(viewport.overflowX);
  }
  for (const [property, value] of JSON.parse(styles)) {
    // A fresh look at the document for every property.
    const body = document.body;
    if (!body) return false;
    const target = !rootVisible && property.startsWith('overflow') ? document.documentElement : body;
    target.style.setProperty(property, value);
  }
  return true;
)js";

// (width, height) -> true once the page's viewport has that size.
inline constexpr const char* kWaitForViewport = R"js(
  const frame = () => new Promise(resolve => requestAnimationFrame(resolve));
  const tick = () => new Promise(resolve => setTimeout(resolve, 1));
  for (let i = 0; i < 2000; i++) {
    if (window.innerWidth === width && window.innerHeight === height) return true;
    await (i % 2 ? frame() : tick());
  }
  return false;
)js";

// (offset, offsetX) -> shifts the page up by offset pixels and left by
// offsetX under the view; offset -1 puts the page back.
inline constexpr const char* kShiftPage = R"js(
  const root = document.documentElement;
  if (offset < 0) {
    if (globalThis.savedRootTransform !== undefined) {
      root.style.transform = globalThis.savedRootTransform;
      delete globalThis.savedRootTransform;
    }
    return true;
  }
  if (globalThis.savedRootTransform === undefined) {
    globalThis.savedRootTransform = root.style.transform;
  }
  root.style.transform =
      offsetX > 0 ? `translate(${-offsetX}px, ${-offset}px)` : `translateY(${-offset}px)`;
  return true;
)js";

// Runs in the page's own world before its scripts: notes whether the page
// can react to a new size by itself -- it makes intersection observers (which
// lazy loaders use) or resize observers, or listens for resize or media
// query changes -- and answers the program's "tolvane-observers" event by
// cancelling it when it can. Keeps the frame callbacks the page asks for
// (requestAnimationFrame: chart libraries animate their first drawing with
// them), so that the program can see that some are waiting
// ("tolvane-frames", cancelled while any are), run them where the engine
// draws no frames ("tolvane-run-frames") and hold them once it gives up on
// an animation that never ends ("tolvane-hold-frames"). Once the program
// holds the viewport's height ("tolvane-hold-viewport", before the view is
// enlarged), the page's scripts read that height as the viewport's. Timers
// that work on a new size starts are answered for by "tolvane-timers",
// cancelled while any has not run.
inline constexpr const char* kObserverWatch = R"js(
(() => {
  let observed = false;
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
  const setTimer = window.setTimeout, clearTimer = window.clearTimeout;
  window.setTimeout = new Proxy(setTimer, {
    apply(target, self, args) {
      const [callback, delay, ...rest] = args;
      if (depth === 0 || depth > 10 || typeof callback !== 'function' || !(+delay <= 1000)) {
        return Reflect.apply(target, window, args);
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
      } catch (e) {}
    };
    hold(window, 'innerHeight');
  }, true);
})();
)js";

// (limit) -> true when nothing can still arrive after a size change: no lazy
// content, nothing of the page's that reacts to the size (kObserverWatch), no
// image loading, no frame callback waiting and fonts ready once style and
// layout have followed the new size. Any of those gets two frames and a
// task, so that resize handlers and observer callbacks have run; then a wait
// (up to limit ms) for what is pending and one more frame; the result is
// then false, so that the caller looks again. Frame callbacks (an animated
// chart's first drawing) are run, one round each 16 ms, until the page asks
// for no more, and timers that work on the new size started are waited for
// (kObserverWatch); an animation that still asks at the limit never ends and
// is held where it is, and neither is waited for again. A page with none of
// them pays no frame: the snapshot paints.
inline constexpr const char* kContentSettled = R"js(
  const deadline = performance.now() + limit;
  // A view wholly outside its window's visible area gets no frames (the
  // engine stops rendering it), so a frame is also over after 100 ms.
  const frame = () => new Promise(resolve => {
    requestAnimationFrame(resolve);
    setTimeout(resolve, 100);
  });
  const asks = type => !document.dispatchEvent(new Event(type, {cancelable: true}));
  const observes = asks('tolvane-observers');
  const framesWaiting = () => !globalThis.tolvaneFramesHeld && asks('tolvane-frames');
  const timersWaiting = () => !globalThis.tolvaneTimersLeft && asks('tolvane-timers');
  const lazy = document.querySelector('img[loading="lazy" i], iframe[loading="lazy" i]') !== null;
  const incomplete = () => Array.from(document.images).some(img => !img.complete);
  const fontsLoading = () => document.fonts && document.fonts.status !== 'loaded';
  // Style and layout at the new size now: media queries apply, and the
  // fonts of text they show start loading.
  document.documentElement.getBoundingClientRect();
  if (!observes && !lazy && !incomplete() && !fontsLoading() && !framesWaiting() &&
      !timersWaiting()) {
    return true;
  }
  // Resize handlers run in the first frame at the new size. Intersections
  // are computed after a frame is rendered and reported in a task after it:
  // only then has an observer's callback set the sources of what came into
  // view.
  await frame();
  if (observes || lazy) {
    await frame();
    await new Promise(resolve => setTimeout(resolve, 0));
  }
  let waited = false;
  while (framesWaiting() || timersWaiting()) {
    if (performance.now() >= deadline) {
      if (framesWaiting()) document.dispatchEvent(new Event('tolvane-hold-frames'));
      globalThis.tolvaneFramesHeld = true;
      globalThis.tolvaneTimersLeft = true;
      break;
    }
    if (framesWaiting()) document.dispatchEvent(new Event('tolvane-run-frames'));
    waited = true;
    await new Promise(resolve => setTimeout(resolve, 16));
  }
  // Style at the state all that left: what it brought in (a background
  // picture of a class a timer added) starts loading now, and the caller
  // sees it loading.
  document.documentElement.getBoundingClientRect();
  const pending = [];
  if (document.fonts && document.fonts.status !== 'loaded') pending.push(document.fonts.ready);
  for (const img of document.images) {
    if (img.complete) continue;
    pending.push(new Promise(resolve => {
      img.addEventListener('load', resolve, {once: true});
      img.addEventListener('error', resolve, {once: true});
    }));
  }
  if (pending.length === 0 && !waited) return true;
  const left = Math.max(0, deadline - performance.now());
  await Promise.race([Promise.all(pending), new Promise(resolve => setTimeout(resolve, left))]);
  await frame();
  return false;
)js";

// () -> the extents a capture measures, as numbers: the body's scroll
// width and height and its vertical and horizontal margins (bodyW, bodyH,
// bodyMarginV, bodyMarginH; all -1 without a body), the document's scrolling
// extent (docW, docH), the viewport (viewW, viewH), the page's background
// colour as 0xRRGGBB (background: the root's, else the body's, else white),
// whether the page scrolls at all (scrolls) and whether it scrolls sideways
// (scrollsX).
inline constexpr const char* kPageExtent = R"js(
  const root = document.scrollingElement || document.documentElement;
  const body = document.body;
  const out = {bodyW: -1, bodyH: -1, bodyMarginV: -1, bodyMarginH: -1,
               docW: root ? root.scrollWidth : 0, docH: root ? root.scrollHeight : 0,
               viewW: innerWidth, viewH: innerHeight, background: 0xffffff,
               // The page's viewport scrolls (kSetBodyStyle noted it), or a
               // pane of it was opened out (kExpandScrollPane).
               scrolls: globalThis.tolvaneViewportScrolls !== false ||
                        (globalThis.tolvanePaneGain || 0) > 0,
               scrollsX: globalThis.tolvaneViewportScrollsX !== false};
  if (body) {
    const cs = getComputedStyle(body);
    out.bodyW = body.scrollWidth;
    out.bodyH = body.scrollHeight;
    out.bodyMarginV = (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0);
    out.bodyMarginH = (parseFloat(cs.marginLeft) || 0) + (parseFloat(cs.marginRight) || 0);
  }
  const colour = element => {
    if (!element) return null;
    const m = getComputedStyle(element).backgroundColor.match(/rgba?\(([^)]*)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,\/]+/).filter(Boolean).map(Number);
    return a === 0 ? null : (r << 16) | (g << 8) | b;
  };
  const bg = colour(document.documentElement) ?? colour(body);
  if (bg !== null) out.background = bg;
  return out;
)js";

// () -> keeps what depends on the viewport's height as it is now, before the
// view is enlarged to the page: lengths in vh, svh, lvh, dvh and vb become
// pixels (vmin and vmax keep their width part), media queries on the height,
// the aspect ratio or the orientation keep today's answer, in every style
// sheet the program may read (the document's, open shadow roots', adopted
// ones) and in style attributes; inline heights that a script set to the
// viewport's height are noted, so a resize handler cannot stretch them
// (kHoldViewportSizes), and the page's own scripts read the viewport's
// height as it is now from here on (kObserverWatch). Sections that the
// engine would lay out only once they come into view (content-visibility:
// auto) are laid out now, so that they count with their real size instead
// of an estimate. Returns how many values it rewrote.
inline constexpr const char* kFreezeViewport = R"js(
  const H = innerHeight, W = innerWidth;
  // Rewrites what it finds in every style sheet and style attribute the
  // program can read; kHoldViewportSizes calls it again for rules and styles
  // the page added since (a CSS-in-JS library adds a new 100vh rule on every
  // resize), with the held height and leaving media queries alone. Sheets
  // whose rules have not changed since the last look are not read again.
  const seen = new WeakMap();
  const keep = (height, media) => {
    let changed = 0;
    const px = n => `${+(n * height / 100).toFixed(4)}px`;
    const unit = /(-?(?:\d+\.?\d*|\.\d+))(s|l|d)?(vh|vb|vmin|vmax)\b/g;
    const rewrite = value => value.replace(unit, (m, n, kind, u) => {
      if (u === 'vh' || u === 'vb') return px(n);
      return `${u === 'vmin' ? 'min' : 'max'}(${n}vw, ${px(n)})`;
    });
    const fixDeclaration = style => {
      const text = style.cssText;
      if (text.includes('content-visibility') &&
          style.getPropertyValue('content-visibility') === 'auto') {
        style.setProperty('content-visibility', 'visible',
                          style.getPropertyPriority('content-visibility'));
        changed++;
      }
      if (!/v(h|b|min|max)\b/.test(text)) return;
      for (let i = 0; i < style.length; i++) {
        const property = style[i];
        const value = style.getPropertyValue(property);
        if (!value || !/v(h|b|min|max)\b/.test(value)) continue;
        const fixed = rewrite(value);
        if (fixed === value) continue;
        style.setProperty(property, fixed, style.getPropertyPriority(property));
        changed++;
      }
    };
    const feature = /\(\s*(?:min-|max-)?(?:device-)?(?:height|aspect-ratio|orientation)\b[^)]*\)/g;
    const fixMedia = list => {
      if (!media || !list || !feature.test(list.mediaText)) return;
      feature.lastIndex = 0;
      const text = list.mediaText.replace(feature, f =>
          matchMedia(f).matches ? '(min-width: 0px)' : '(min-width: 9999999px)');
      list.mediaText = text;
      changed++;
    };
    const fixRules = rules => {
      for (const rule of rules) {
        if (rule.style) fixDeclaration(rule.style);
        if (rule.media) fixMedia(rule.media);
        let inner = null;
        try { inner = rule.cssRules; } catch (e) {}
        if (inner) fixRules(inner);
        if (rule.styleSheet) fixSheet(rule.styleSheet);  // @import
      }
    };
    const fixSheet = sheet => {
      fixMedia(sheet.media);
      let rules = null;
      try { rules = sheet.cssRules; } catch (e) { return; }  // another origin's
      if (!rules || seen.get(sheet) === rules.length) return;
      fixRules(rules);
      seen.set(sheet, rules.length);
    };
    const roots = [document];
    for (const element of document.querySelectorAll('*')) {
      if (element.shadowRoot) roots.push(element.shadowRoot);
    }
    for (const root of roots) {
      for (const sheet of root.styleSheets) fixSheet(sheet);
      for (const sheet of root.adoptedStyleSheets || []) fixSheet(sheet);
      for (const element of root.querySelectorAll('[style]')) fixDeclaration(element.style);
    }
    return {changed, roots};
  };
  const {changed, roots} = keep(H, true);
  // Sizes a script took from innerHeight at load are pixels equal to it.
  const held = [];
  for (const root of roots) {
    for (const element of root.querySelectorAll('[style]')) {
      for (const property of ['height', 'min-height', 'max-height']) {
        if (element.style.getPropertyValue(property) === `${H}px`) held.push([element, property]);
      }
    }
  }
  globalThis.tolvaneHeld = {height: H, held, keep};
  document.dispatchEvent(new Event('tolvane-hold-viewport'));
  return changed;
)js";

// () -> after the page reacted to a size change: rules and style attributes
// it added since kFreezeViewport are rewritten as that did, with the height
// it held, and the inline heights it noted are put back where a resize
// handler set them to the enlarged viewport's height. Returns how many
// values it changed.
inline constexpr const char* kHoldViewportSizes = R"js(
  const state = globalThis.tolvaneHeld;
  if (!state) return 0;
  let restored = state.keep(state.height, false).changed;
  for (const [element, property] of state.held) {
    if (element.style.getPropertyValue(property) !== `${state.height}px`) {
      element.style.setProperty(property, `${state.height}px`);
      restored++;
    }
  }
  return restored;
)js";

// () -> when the page does not scroll itself but shows its content in a pane
// that scrolls (an element with overflow auto or scroll whose content is
// taller than it, covering at least half the viewport's height and 40 % of
// its width; the largest such pane, also in open shadow roots), the pane is
// made as tall as its content
// and every ancestor that would clip it grows with it, so the document holds
// the whole content with the page around it as it stands. Returns the height
// the pane gained, 0 when there is no such pane.
inline constexpr const char* kExpandScrollPane = R"js(
  const root = document.scrollingElement || document.documentElement;
  // A page that scrolls by itself is measured as a document.
  if (root.scrollHeight > innerHeight + Math.max(32, innerHeight / 10)) return 0;
  // Every element of the body, and of open shadow roots in it (a web
  // component that holds the page's scrolling pane).
  const elements = [];
  const collect = root => {
    for (const element of root.querySelectorAll('*')) {
      elements.push(element);
      if (element.shadowRoot) collect(element.shadowRoot);
    }
  };
  if (document.body) collect(document.body);
  let best = null, bestArea = 0;
  for (const element of elements) {
    if (element.scrollHeight <= element.clientHeight + 1) continue;
    const overflow = getComputedStyle(element).overflowY;
    if (overflow !== 'auto' && overflow !== 'scroll' && overflow !== 'overlay') continue;
    const r = element.getBoundingClientRect();
    const w = Math.min(r.right, innerWidth) - Math.max(r.left, 0);
    const h = Math.min(r.bottom, innerHeight) - Math.max(r.top, 0);
    if (w < innerWidth * 0.4 || h < innerHeight * 0.5) continue;
    if (w * h > bestArea) { best = element; bestArea = w * h; }
  }
  if (!best) return 0;
  const gain = best.scrollHeight - best.clientHeight;
  globalThis.tolvanePaneGain = gain;
  const set = (element, property, value) => element.style.setProperty(property, value, 'important');
  // In a flex or grid container the set height must hold: the item may not
  // shrink back to the container's size.
  const grow = (element, by) => {
    const height = parseFloat(getComputedStyle(element).height) || element.getBoundingClientRect().height;
    set(element, 'height', `${height + by}px`);
    set(element, 'max-height', 'none');
    set(element, 'flex-shrink', '0');
    set(element, 'flex-basis', 'auto');
  };
  best.scrollTop = 0;
  set(best, 'overflow-y', 'hidden');
  grow(best, gain);
  // Ancestors of a fixed height (a chain of height:100%, a 100vh shell) would
  // clip the grown pane or leave it overflowing: each grows to hold it.
  const bottom = () => best.getBoundingClientRect().bottom;
  // The parent, across a shadow root's edge to its host.
  const up = element => element.parentElement ||
      (element.parentNode instanceof ShadowRoot ? element.parentNode.host : null);
  for (let a = up(best); a; a = up(a)) {
    const r = a.getBoundingClientRect();
    const cs = getComputedStyle(a);
    const lack = bottom() + (parseFloat(cs.paddingBottom) || 0) +
                 (parseFloat(cs.borderBottomWidth) || 0) - r.bottom;
    if (lack <= 0.5) continue;
    grow(a, lack);
    if (a !== document.documentElement && a !== document.body && cs.overflowY !== 'visible') {
      set(a, 'overflow-y', 'visible');
    }
  }
  return gain;
)js";

// () -> true when the page reacts to its size by script (the observers and
// listeners kObserverWatch notes).
inline constexpr const char* kPageReacts = R"js(
  const ask = new Event('tolvane-observers', {cancelable: true});
  return !document.dispatchEvent(ask) || typeof window.onresize === 'function';
)js";

// () -> lets the page's resize handlers and what they start run: a frame (or
// 100 ms, for a view the engine does not render), a task, and the inline
// heights kFreezeViewport noted put back.
inline constexpr const char* kLetPageReact = R"js(
  await new Promise(resolve => { requestAnimationFrame(resolve); setTimeout(resolve, 100); });
  await new Promise(resolve => setTimeout(resolve, 0));
  return true;
)js";

// () -> brings every finite animation and transition to its end and holds
// every endless one at its start, so the picture shows content as it ends
// up, the same at every capture. Returns how many it touched.
inline constexpr const char* kSettleAnimations = R"js(
  if (typeof document.getAnimations !== 'function') return 0;
  let touched = 0;
  for (const animation of document.getAnimations()) {
    try {
      const timing = animation.effect ? animation.effect.getComputedTiming() : null;
      if (timing && Number.isFinite(timing.endTime)) {
        animation.finish();
      } else {
        animation.pause();
        animation.currentTime = 0;
      }
      touched++;
    } catch (e) {}
  }
  return touched;
)js";

// (selector) -> the box of the first element `selector` matches, in page
// pixels from the document's top left corner, as {x, y, width, height}; null
// when nothing matches; {error} when the selector is not valid.
inline constexpr const char* kElementBox = R"js(
  let element;
  try { element = document.querySelector(selector); } catch (e) { return {error: String(e.message)}; }
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return {x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height};
)js";

}  // namespace tolvane::scripts

#pragma once
// The scripts the web view runs in pages. Each is the body of an async
// function; its parameters come from a dictionary of arguments.

namespace tolvane::scripts {

// (styles: a JSON list of [property, value] pairs) -> sets each CSS property
// of the body inline, in order; false when the document has no body.
inline constexpr const char* kSetBodyStyle = R"js(
  for (const [property, value] of JSON.parse(styles)) {
    // A fresh look at the document for every property.
    const body = document.body;
    if (!body) return false;
    body.style.setProperty(property, value);
  }
  return true;
)js";

// (name) -> the body's scrollHeight or scrollWidth, or null without a body.
inline constexpr const char* kBodyExtent = R"js(
  const body = document.body;
  if (!body) return null;
  return body[name];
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

// (offset) -> shifts the page up by offset pixels under the view and waits
// until two frames have been painted; offset -1 puts the page back.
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
  root.style.transform = `translateY(${-offset}px)`;
  await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return true;
)js";

// Runs in the page's own world before its scripts: notes whether the page
// can react to a new size by itself -- it makes intersection observers (which
// lazy loaders use) or resize observers, or listens for resize or media
// query changes -- and answers the program's "tolvane-observers" event by
// cancelling it when it can.
inline constexpr const char* kObserverWatch = R"js(
(() => {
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
})();
)js";

// (limit) -> true when nothing can still arrive after a size change: no lazy
// content, nothing of the page's that reacts to the size (kObserverWatch), no
// image loading and fonts ready once style and layout have followed the new
// size. Any of those gets two frames and a task, so that resize handlers and
// observer callbacks have run; then a wait (up to limit ms) for what is
// pending and one more frame; the result is then false, so that the caller
// looks again. A page with none of them pays no frame: the snapshot paints.
inline constexpr const char* kContentSettled = R"js(
  const deadline = performance.now() + limit;
  // A view wholly outside its window's visible area gets no frames (the
  // engine stops rendering it), so a frame is also over after 100 ms.
  const frame = () => new Promise(resolve => {
    requestAnimationFrame(resolve);
    setTimeout(resolve, 100);
  });
  const ask = new Event('tolvane-observers', {cancelable: true});
  const observes = !document.dispatchEvent(ask);
  const lazy = document.querySelector('img[loading="lazy" i], iframe[loading="lazy" i]') !== null;
  const incomplete = () => Array.from(document.images).some(img => !img.complete);
  const fontsLoading = () => document.fonts && document.fonts.status !== 'loaded';
  // Style and layout at the new size now: media queries apply, and the
  // fonts of text they show start loading.
  document.documentElement.getBoundingClientRect();
  if (!observes && !lazy && !incomplete() && !fontsLoading()) return true;
  // Resize handlers run in the first frame at the new size. Intersections
  // are computed after a frame is rendered and reported in a task after it:
  // only then has an observer's callback set the sources of what came into
  // view.
  await frame();
  if (observes || lazy) {
    await frame();
    await new Promise(resolve => setTimeout(resolve, 0));
  }
  const pending = [];
  if (document.fonts && document.fonts.status !== 'loaded') pending.push(document.fonts.ready);
  for (const img of document.images) {
    if (img.complete) continue;
    pending.push(new Promise(resolve => {
      img.addEventListener('load', resolve, {once: true});
      img.addEventListener('error', resolve, {once: true});
    }));
  }
  if (pending.length === 0) return true;
  const left = Math.max(0, deadline - performance.now());
  await Promise.race([Promise.all(pending), new Promise(resolve => setTimeout(resolve, left))]);
  await frame();
  return false;
)js";

}  // namespace tolvane::scripts

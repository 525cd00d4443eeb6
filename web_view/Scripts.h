#pragma once
// The scripts the web view runs in pages. Each is the body of an async
// function; its parameters come from a dictionary of arguments.

namespace tolvane::scripts {

// (property, value) -> false when the document has no body.
inline constexpr const char* kSetBodyStyle = R"js(
  const body = document.body;
  if (!body) return false;
  body.style.setProperty(property, value);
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
// makes intersection observers (which lazy loaders use), and answers the
// program's "tolvane-observers" event by cancelling it when it does.
inline constexpr const char* kObserverWatch = R"js(
(() => {
  let observed = false;
  const Native = window.IntersectionObserver;
  if (typeof Native === 'function') {
    window.IntersectionObserver = new Proxy(Native, {
      construct(target, args, newTarget) {
        observed = true;
        return Reflect.construct(target, args, newTarget);
      },
    });
  }
  document.addEventListener('tolvane-observers', event => {
    if (observed) event.preventDefault();
  }, true);
})();
)js";

// (limit) -> true when nothing can still arrive after a size change: after
// one frame at the new size, no lazy content, no intersection observer, no
// image loading, fonts ready. A page with lazy content or observers gets
// another frame and a task, so their callbacks have run; then a wait (up to
// limit ms) for what is pending and one more frame; the result is then
// false, so that the caller looks again.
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
  // One frame first: the new size's resize handlers and media queries run in
  // it, and what they start loading shows up only after.
  await frame();
  if (!observes && !lazy && !incomplete() && !fontsLoading()) return true;
  if (observes || lazy) {
    // Intersections are computed after a frame is rendered and reported in a
    // task after it: only then has an observer's callback set the sources
    // of what came into view.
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

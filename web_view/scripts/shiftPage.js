// Shifts the page up by offset pixels and left by offsetX under the view;
// offset -1 puts the page back.
async function shiftPage(offset, offsetX) {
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
}

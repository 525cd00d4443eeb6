// Shifts the page up by offset pixels under the view; offset -1 puts the
// page back.
async function shiftPage(offset) {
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
  return true;
}

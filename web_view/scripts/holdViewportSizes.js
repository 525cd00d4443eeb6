// Puts back the inline heights freezeViewport noted, where a resize handler
// has set them to the enlarged viewport's height. Returns how many.
async function holdViewportSizes() {
  const state = globalThis.tolvaneHeld;
  if (!state) return 0;
  let restored = 0;
  for (const [element, property] of state.held) {
    if (element.style.getPropertyValue(property) !== `${state.height}px`) {
      element.style.setProperty(property, `${state.height}px`);
      restored++;
    }
  }
  return restored;
}

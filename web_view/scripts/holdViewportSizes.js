// After the page reacted to a size change: rules and style attributes it added
// since freezeViewport are rewritten as that did, with the height it held,
// and the inline heights it noted are put back where a resize handler set them
// to the enlarged viewport's height. Returns how many values it changed.
async function holdViewportSizes() {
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
}

// The box of the first element that selector matches, in page pixels from
// the document's top left corner, as {x, y, width, height}; null when
// nothing matches; {error} when the selector is not valid.
async function elementBox(selector) {
  let element;
  try { element = document.querySelector(selector); } catch (e) { return {error: String(e.message)}; }
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return {x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height};
}

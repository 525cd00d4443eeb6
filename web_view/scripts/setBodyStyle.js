// Sets each CSS property of the body inline, in order (styles: a list of
// [property, value] pairs); false when the document has no body.
async function setBodyStyle(styles) {
  // Before the program's styles take the scroll bars away: whether the page
  // itself lets its viewport scroll (a slide deck hides the overflow of the
  // root, or of the body while the root's is visible).
  if (globalThis.tolvaneViewportScrolls === undefined && document.body) {
    const root = getComputedStyle(document.documentElement).overflowY;
    const viewport = root === 'visible' ? getComputedStyle(document.body).overflowY : root;
    globalThis.tolvaneViewportScrolls = viewport !== 'hidden' && viewport !== 'clip';
  }
  for (const [property, value] of styles) {
    // A fresh look at the document for every property.
    const body = document.body;
    if (!body) return false;
    body.style.setProperty(property, value);
  }
  return true;
}

// Sets each CSS property of the body inline, in order; false when the document
// has no body. The overflow properties go to the element whose overflow is the
// viewport's: the body's while the root's overflow is visible, else the root's
// (the body's own overflow would clip a body of height:100 %).
async function setBodyStyle(styles) {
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
  for (const [property, value] of styles) {
    // A fresh look at the document for every property.
    const body = document.body;
    if (!body) return false;
    const target = !rootVisible && property.startsWith('overflow') ? document.documentElement : body;
    target.style.setProperty(property, value);
  }
  return true;
}

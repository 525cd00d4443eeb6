/* global settledExtent, widestBox */
// What tells a page whose layout follows the view's width from one laid out
// at a width of its own, read once the page's viewport is width x height, in
// one call: the page's extent (as settledExtent reads it) and its widest box,
// as {extent, widest}; {extent: null} when the viewport did not take that
// size. The page learns a new size of the view a moment after the view, and
// a view wholly outside its window gets no animation frames: the wait is in
// tasks.
async function pageShape(width, height) {
  for (let i = 0; innerWidth !== width || innerHeight !== height; i++) {
    if (i === 2000) return {extent: null, widest: 0};
    await new Promise(resolve => setTimeout(resolve, 1));
  }
  const extent = await settledExtent();
  const widest = await widestBox();
  return {extent, widest};
}

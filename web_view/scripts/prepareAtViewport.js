/* global waitForViewport, prepareToEnlarge */
// prepareToEnlarge once the page's viewport is width x height, in one call:
// the page learns a new size of the view a moment after the view
// (waitForViewport), and is made ready at that size. Returns {laidOut:
// false} when the viewport did not take that size, else {laidOut: true,
// reacts, extent} as prepareToEnlarge answers. A width below 0 waits for
// nothing: the page is known to have the view's size.
async function prepareAtViewport(width, height) {
  if (width >= 0 && !(await waitForViewport(width, height))) return {laidOut: false};
  const prepared = await prepareToEnlarge();
  return {laidOut: true, reacts: prepared.reacts, extent: prepared.extent};
}

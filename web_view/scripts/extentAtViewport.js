/* global waitForViewport, settledExtent */
// settledExtent once the page's viewport is width x height, in one call: the
// page learns a new size of the view a moment after the view
// (waitForViewport). Returns {laidOut: false} when the viewport did not take
// that size, else {laidOut: true, extent}. A width below 0 waits for
// nothing: the page is known to have the view's size.
async function extentAtViewport(width, height) {
  if (width >= 0 && !(await waitForViewport(width, height))) return {laidOut: false};
  return {laidOut: true, extent: await settledExtent()};
}

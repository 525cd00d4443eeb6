/* global waitForViewport, contentSettled */
// contentSettled(limit) once the page's viewport is width x height, in one
// call: after a size change the page learns its size a moment after the view
// (waitForViewport), and what the new size brings is looked at from then on,
// the limit counting from then. Returns {laidOut: false} when the viewport
// did not take that size, else {laidOut: true, settled: what contentSettled
// answered, waited: the ms the viewport took}. A width below 0 waits for no
// viewport: the page is known to have the view's size.
async function settledAtViewport(width, height, limit) {
  const start = performance.now();
  if (width >= 0 && !(await waitForViewport(width, height))) return {laidOut: false};
  const waited = performance.now() - start;
  const settled = await contentSettled(limit);
  return {laidOut: true, settled, waited};
}

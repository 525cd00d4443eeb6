/* global settledExtent, widestBox */
// What tells a page whose layout follows the view's width from one laid out
// at a width of its own, read at the view's present size, in one call: the
// page's extent (as settledExtent reads it) and its widest box, as
// {extent, widest}.
async function pageShape() {
  const extent = await settledExtent();
  const widest = await widestBox();
  return {extent, widest};
}

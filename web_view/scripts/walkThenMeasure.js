/* global scrollThrough, settledExtent */
// scrollThrough(limit), and where it took no step (the page does not listen
// for its scrolling, or does not scroll: the walk changed nothing) the
// page's extent as settledExtent reads it, in the same call. Returns
// {steps}, or {steps: 0, extent}.
async function walkThenMeasure(limit) {
  const steps = await scrollThrough(limit);
  if (steps > 0) return {steps};
  return {steps, extent: await settledExtent()};
}

/* global holdViewportSizes, settleAnimations, pageExtent */
// The page's extent once rules and styles the page made since the
// viewport's height was held keep that height (a page that renders once its
// data came may do so after it was held), and once the animations and
// transitions that a change of size started (a media query that changes a
// height with a transition) have ended: the extent is the one they end at.
async function settledExtent() {
  await holdViewportSizes();
  await settleAnimations();
  return await pageExtent();
}

/* global settleAnimations, pageExtent */
// The page's extent once the animations and transitions that a change of
// size started (a media query that changes a height with a transition) have
// ended: the extent is the one they end at.
async function settledExtent() {
  await settleAnimations();
  return await pageExtent();
}

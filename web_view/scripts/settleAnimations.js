// Brings every finite animation and transition to its end and holds
// every endless one at its start, so the picture shows content as it ends
// up, the same at every capture. Returns how many it touched.
async function settleAnimations() {
  if (typeof document.getAnimations !== 'function') return 0;
  let touched = 0;
  for (const animation of document.getAnimations()) {
    try {
      const timing = animation.effect ? animation.effect.getComputedTiming() : null;
      if (timing && Number.isFinite(timing.endTime)) {
        animation.finish();
      } else {
        animation.pause();
        animation.currentTime = 0;
      }
      touched++;
    } catch (e) {
      // One that refuses to finish or pause is left as it is.
    }
  }
  return touched;
}

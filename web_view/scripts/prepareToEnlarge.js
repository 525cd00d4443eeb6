/* global freezeViewport, settleAnimations, expandScrollPane, pageReacts, settledExtent */
// Makes the page ready to be enlarged, in one call: what depends on the
// viewport's height kept, animations settled, a scrolling pane opened out.
// Returns whether the page reacts to its size by script, and its extent as
// it then stands, as {reacts, extent}.
async function prepareToEnlarge() {
  await freezeViewport();
  await settleAnimations();
  await expandScrollPane();
  const reacts = await pageReacts();
  const extent = await settledExtent();
  return {reacts: !!reacts, extent};
}

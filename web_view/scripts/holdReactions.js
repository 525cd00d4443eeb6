// Holds the page's reactions to what drawing it in bands does to it (hold 1)
// and lets them go again once it is drawn (hold 0): observerWatch keeps the
// reports of its intersection and resize observers until then, and passes
// on no resize event for the band's height.
async function holdReactions(hold) {
  document.dispatchEvent(new Event(hold ? 'tolvane-hold-reactions' : 'tolvane-release-reactions'));
  return true;
}

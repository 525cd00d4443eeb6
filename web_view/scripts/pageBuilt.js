// True once the page has stopped building itself, within limit ms: one task
// of the page's has run (what was queued before it, the work of its load
// handlers, has started by then), and where the page added or removed
// elements or text after its load (an API viewer that renders the document
// it fetched), none for a moment (observerWatch's "tolvane-building"). A page
// that changed nothing since its load waits for nothing more.
async function pageBuilt(limit) {
  const deadline = performance.now() + limit;
  await new Promise(resolve => setTimeout(resolve, 0));
  const building = () =>
    !document.dispatchEvent(new Event('tolvane-building', {cancelable: true}));
  while (building() && performance.now() < deadline) {
    await new Promise(resolve => setTimeout(resolve, 50));
  }
  return true;
}

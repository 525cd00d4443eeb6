// Lets the page's resize handlers and what they start run: its resize event
// for the size it has now (observerWatch's "tolvane-resize"), a frame (or
// 100 ms, for a view the engine does not render), then a task.
async function letPageReact() {
  document.dispatchEvent(new Event('tolvane-resize'));
  await new Promise(resolve => { requestAnimationFrame(resolve); setTimeout(resolve, 100); });
  await new Promise(resolve => setTimeout(resolve, 0));
  return true;
}

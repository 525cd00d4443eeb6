// True when nothing can still arrive after a size change: no lazy
// content, nothing of the page's that reacts to the size (observerWatch), no
// image loading and fonts ready once style and layout have followed the new
// size. Any of those gets two frames and a task, so that resize handlers and
// observer callbacks have run; then a wait (up to limit ms) for what is
// pending and one more frame; the result is then false, so that the caller
// looks again. A page with none of them pays no frame: the snapshot paints.
async function contentSettled(limit) {
  const deadline = performance.now() + limit;
  // A view wholly outside its window's visible area gets no frames (the
  // engine stops rendering it), so a frame is also over after 100 ms.
  const frame = () => new Promise(resolve => {
    requestAnimationFrame(resolve);
    setTimeout(resolve, 100);
  });
  const ask = new Event('tolvane-observers', {cancelable: true});
  const observes = !document.dispatchEvent(ask);
  const lazy = document.querySelector('img[loading="lazy" i], iframe[loading="lazy" i]') !== null;
  const incomplete = () => Array.from(document.images).some(img => !img.complete);
  const fontsLoading = () => document.fonts && document.fonts.status !== 'loaded';
  // Style and layout at the new size now: media queries apply, and the
  // fonts of text they show start loading.
  document.documentElement.getBoundingClientRect();
  if (!observes && !lazy && !incomplete() && !fontsLoading()) return true;
  // Resize handlers run in the first frame at the new size. Intersections
  // are computed after a frame is rendered and reported in a task after it:
  // only then has an observer's callback set the sources of what came into
  // view.
  await frame();
  if (observes || lazy) {
    await frame();
    await new Promise(resolve => setTimeout(resolve, 0));
  }
  const pending = [];
  if (document.fonts && document.fonts.status !== 'loaded') pending.push(document.fonts.ready);
  for (const img of document.images) {
    if (img.complete) continue;
    pending.push(new Promise(resolve => {
      img.addEventListener('load', resolve, {once: true});
      img.addEventListener('error', resolve, {once: true});
    }));
  }
  if (pending.length === 0) return true;
  const left = Math.max(0, deadline - performance.now());
  await Promise.race([Promise.all(pending), new Promise(resolve => setTimeout(resolve, left))]);
  await frame();
  return false;
}

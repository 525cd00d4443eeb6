// True when nothing can still arrive after a size change: no lazy content,
// nothing of the page's that reacts to the size (observerWatch), no image
// loading, no frame callback waiting and fonts ready once style and layout
// have followed the new size. A page that reacts to its size gets its resize
// event at once (observerWatch's "tolvane-resize"); any of those gets two
// frames and a task, so that resize handlers and observer callbacks have
// run, and observers are told of targets in view they were not told of
// (observerWatch's "tolvane-intersections"); then a wait (up to limit
// ms) for what is pending and one more frame; the result is then false, so
// that the caller looks again. Frame callbacks (an animated chart's first
// drawing) are run, one round each 16 ms, until the page asks for no more, and
// timers that work on the new size started are waited for (observerWatch); an
// animation that still asks at the limit never ends and is held where it is,
// and neither is waited for again. Before it answers true, every picture that
// has come is decoded. A page with none of them pays no frame: the snapshot
// paints.
async function contentSettled(limit) {
  const deadline = performance.now() + limit;
  // A view wholly outside its window's visible area gets no frames (the
  // engine stops rendering it), so a frame is also over after 100 ms.
  const frame = () => new Promise(resolve => {
    requestAnimationFrame(resolve);
    setTimeout(resolve, 100);
  });
  const asks = type => !document.dispatchEvent(new Event(type, {cancelable: true}));
  const observes = asks('tolvane-observers');
  const framesWaiting = () => !globalThis.tolvaneFramesHeld && asks('tolvane-frames');
  const timersWaiting = () => !globalThis.tolvaneTimersLeft && asks('tolvane-timers');
  const lazy = document.querySelector('img[loading="lazy" i], iframe[loading="lazy" i]') !== null;
  const incomplete = () => Array.from(document.images).some(img => !img.complete);
  const fontsLoading = () => document.fonts && document.fonts.status !== 'loaded';
  // Every picture of the page that has come decoded, within the limit, so
  // that the snapshot does not wait for it. (Background pictures the engine
  // decodes as it draws them: its settings keep it from drawing one that is
  // still being decoded as nothing.)
  const decoded = async () => {
    const decodes = [];
    for (const img of document.images) {
      if (img.complete && img.naturalWidth > 0) decodes.push(img.decode().catch(() => false));
    }
    if (decodes.length === 0) return;
    const left = Math.max(0, deadline - performance.now());
    await Promise.race([Promise.all(decodes), new Promise(resolve => setTimeout(resolve, left))]);
  };
  // Style and layout at the new size now: media queries apply, and the
  // fonts of text they show start loading.
  document.documentElement.getBoundingClientRect();
  // The page's resize listeners hear of the new size now, whether or not the
  // engine draws a frame (observerWatch).
  if (observes) document.dispatchEvent(new Event('tolvane-resize'));
  if (!observes && !lazy && !incomplete() && !fontsLoading() && !framesWaiting() &&
      !timersWaiting()) {
    await decoded();
    return true;
  }
  // Resize handlers run in the first frame at the new size. Intersections
  // are computed after a frame is rendered and reported in a task after it:
  // only then has an observer's callback set the sources of what came into
  // view.
  await frame();
  if (observes || lazy) {
    await frame();
    await new Promise(resolve => setTimeout(resolve, 0));
  }
  // Targets that came into view and whose observers the engine has not told
  // yet (it draws no frames for a view it does not show) are told now.
  let waited = observes && asks('tolvane-intersections');
  while (framesWaiting() || timersWaiting()) {
    if (performance.now() >= deadline) {
      if (framesWaiting()) document.dispatchEvent(new Event('tolvane-hold-frames'));
      globalThis.tolvaneFramesHeld = true;
      globalThis.tolvaneTimersLeft = true;
      break;
    }
    if (framesWaiting()) document.dispatchEvent(new Event('tolvane-run-frames'));
    waited = true;
    await new Promise(resolve => setTimeout(resolve, 16));
  }
  // Style at the state all that left: what it brought in (a background
  // picture of a class a timer added) starts loading now, and the caller
  // sees it loading.
  document.documentElement.getBoundingClientRect();
  const pending = [];
  if (document.fonts && document.fonts.status !== 'loaded') pending.push(document.fonts.ready);
  for (const img of document.images) {
    if (img.complete) continue;
    pending.push(new Promise(resolve => {
      img.addEventListener('load', resolve, {once: true});
      img.addEventListener('error', resolve, {once: true});
    }));
  }
  if (pending.length === 0 && !waited) {
    await decoded();
    return true;
  }
  const left = Math.max(0, deadline - performance.now());
  await Promise.race([Promise.all(pending), new Promise(resolve => setTimeout(resolve, left))]);
  await frame();
  return false;
}

// True once the page's viewport is width x height. The page learns its size
// from the engine's messages, not from frames; a view the engine does not
// draw (left of its window, or in a window that others cover) gets no
// frame, so a frame waited for is also over after 16 ms.
async function waitForViewport(width, height) {
  const frame = () => new Promise(resolve => {
    requestAnimationFrame(resolve);
    setTimeout(resolve, 16);
  });
  const tick = () => new Promise(resolve => setTimeout(resolve, 1));
  for (let i = 0; i < 2000; i++) {
    if (window.innerWidth === width && window.innerHeight === height) return true;
    await (i % 2 ? frame() : tick());
  }
  return false;
}

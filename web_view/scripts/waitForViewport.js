// True once the page's viewport is width x height.
async function waitForViewport(width, height) {
  const frame = () => new Promise(resolve => requestAnimationFrame(resolve));
  const tick = () => new Promise(resolve => setTimeout(resolve, 1));
  for (let i = 0; i < 2000; i++) {
    if (window.innerWidth === width && window.innerHeight === height) return true;
    await (i % 2 ? frame() : tick());
  }
  return false;
}

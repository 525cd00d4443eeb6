// When the page does not scroll itself but shows its content in a pane that
// scrolls (an element with overflow auto or scroll whose content is taller
// than it, covering at least half the viewport's height and 40 % of its width;
// the largest such pane, also in open shadow roots), the pane is made as tall
// as its content and every ancestor that would clip it grows with it, so the
// document holds the whole content with the page around it as it stands.
// Returns the height the pane gained, 0 when there is no such pane.
async function expandScrollPane() {
  const root = document.scrollingElement || document.documentElement;
  // A page that scrolls by itself is measured as a document.
  if (root.scrollHeight > innerHeight + Math.max(32, innerHeight / 10)) return 0;
  // Every element of the body, and of open shadow roots in it (a web
  // component that holds the page's scrolling pane).
  const elements = [];
  const collect = root => {
    for (const element of root.querySelectorAll('*')) {
      elements.push(element);
      if (element.shadowRoot) collect(element.shadowRoot);
    }
  };
  if (document.body) collect(document.body);
  let best = null, bestArea = 0;
  for (const element of elements) {
    if (element.scrollHeight <= element.clientHeight + 1) continue;
    const overflow = getComputedStyle(element).overflowY;
    if (overflow !== 'auto' && overflow !== 'scroll' && overflow !== 'overlay') continue;
    const r = element.getBoundingClientRect();
    const w = Math.min(r.right, innerWidth) - Math.max(r.left, 0);
    const h = Math.min(r.bottom, innerHeight) - Math.max(r.top, 0);
    if (w < innerWidth * 0.4 || h < innerHeight * 0.5) continue;
    if (w * h > bestArea) { best = element; bestArea = w * h; }
  }
  if (!best) return 0;
  const gain = best.scrollHeight - best.clientHeight;
  globalThis.tolvanePaneGain = gain;
  const set = (element, property, value) => element.style.setProperty(property, value, 'important');
  // In a flex or grid container the set height must hold: the item may not
  // shrink back to the container's size.
  const grow = (element, by) => {
    const height = parseFloat(getComputedStyle(element).height) || element.getBoundingClientRect().height;
    set(element, 'height', `${height + by}px`);
    set(element, 'max-height', 'none');
    set(element, 'flex-shrink', '0');
    set(element, 'flex-basis', 'auto');
  };
  best.scrollTop = 0;
  set(best, 'overflow-y', 'hidden');
  grow(best, gain);
  // Ancestors of a fixed height (a chain of height:100%, a 100vh shell) would
  // clip the grown pane or leave it overflowing: each grows to hold it.
  const bottom = () => best.getBoundingClientRect().bottom;
  // The parent, across a shadow root's edge to its host.
  const up = element => element.parentElement ||
      (element.parentNode instanceof ShadowRoot ? element.parentNode.host : null);
  for (let a = up(best); a; a = up(a)) {
    const r = a.getBoundingClientRect();
    const cs = getComputedStyle(a);
    const lack = bottom() + (parseFloat(cs.paddingBottom) || 0) +
                 (parseFloat(cs.borderBottomWidth) || 0) - r.bottom;
    if (lack <= 0.5) continue;
    grow(a, lack);
    if (a !== document.documentElement && a !== document.body && cs.overflowY !== 'visible') {
      set(a, 'overflow-y', 'visible');
    }
  }
  return gain;
}

// The extents a capture measures, as numbers: the body's scroll width and
// height and its vertical and horizontal margins (bodyW, bodyH, bodyMarginV,
// bodyMarginH; all -1 without a body), the document's scrolling extent (docW,
// docH), the viewport (viewW, viewH), the page's background colour as 0xRRGGBB
// (background: the root's, else the body's, else white), whether the page
// scrolls at all (scrolls) and whether it scrolls sideways (scrollsX).
async function pageExtent() {
  const root = document.scrollingElement || document.documentElement;
  const body = document.body;
  const out = {bodyW: -1, bodyH: -1, bodyMarginV: -1, bodyMarginH: -1,
               docW: root ? root.scrollWidth : 0, docH: root ? root.scrollHeight : 0,
               viewW: innerWidth, viewH: innerHeight, background: 0xffffff,
               // The page's viewport scrolls (setBodyStyle noted it), or a
               // pane of it was opened out (expandScrollPane).
               scrolls: globalThis.tolvaneViewportScrolls !== false ||
                        (globalThis.tolvanePaneGain || 0) > 0,
               scrollsX: globalThis.tolvaneViewportScrollsX !== false};
  if (body) {
    const cs = getComputedStyle(body);
    out.bodyW = body.scrollWidth;
    out.bodyH = body.scrollHeight;
    out.bodyMarginV = (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0);
    out.bodyMarginH = (parseFloat(cs.marginLeft) || 0) + (parseFloat(cs.marginRight) || 0);
  }
  const colour = element => {
    if (!element) return null;
    const m = getComputedStyle(element).backgroundColor.match(/rgba?\(([^)]*)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return a === 0 ? null : (r << 16) | (g << 8) | b;
  };
  const bg = colour(document.documentElement) ?? colour(body);
  if (bg !== null) out.background = bg;
  return out;
}

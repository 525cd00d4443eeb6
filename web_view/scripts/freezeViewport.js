// Keeps what depends on the viewport's height as it is now, before the
// view is enlarged to the page: lengths in vh, svh, lvh, dvh and vb become
// pixels (vmin and vmax keep their width part), media queries on the height,
// the aspect ratio or the orientation keep today's answer, in every style
// sheet the program may read (the document's, open shadow roots', adopted
// ones) and in style attributes; inline heights that a script set to the
// viewport's height are noted, so a resize handler cannot stretch them
// (holdViewportSizes). Returns how many values it rewrote.
async function freezeViewport() {
  const H = innerHeight;
  let changed = 0;
  const px = n => `${+(n * H / 100).toFixed(4)}px`;
  const unit = /(-?(?:\d+\.?\d*|\.\d+))(s|l|d)?(vh|vb|vmin|vmax)\b/g;
  const rewrite = value => value.replace(unit, (m, n, kind, u) => {
    if (u === 'vh' || u === 'vb') return px(n);
    return `${u === 'vmin' ? 'min' : 'max'}(${n}vw, ${px(n)})`;
  });
  const fixDeclaration = style => {
    if (!/v(h|b|min|max)\b/.test(style.cssText)) return;
    for (let i = 0; i < style.length; i++) {
      const property = style[i];
      const value = style.getPropertyValue(property);
      if (!value || !/v(h|b|min|max)\b/.test(value)) continue;
      const fixed = rewrite(value);
      if (fixed === value) continue;
      style.setProperty(property, fixed, style.getPropertyPriority(property));
      changed++;
    }
  };
  const feature = /\(\s*(?:min-|max-)?(?:device-)?(?:height|aspect-ratio|orientation)\b[^)]*\)/g;
  const fixMedia = media => {
    if (!media || !feature.test(media.mediaText)) return;
    feature.lastIndex = 0;
    const text = media.mediaText.replace(feature, f =>
        matchMedia(f).matches ? '(min-width: 0px)' : '(min-width: 9999999px)');
    media.mediaText = text;
    changed++;
  };
  const fixRules = rules => {
    for (const rule of rules) {
      if (rule.style) fixDeclaration(rule.style);
      if (rule.media) fixMedia(rule.media);
      let inner = null;
      try { inner = rule.cssRules; } catch (e) { /* unreadable: left alone */ }
      if (inner) fixRules(inner);
      if (rule.styleSheet) fixSheet(rule.styleSheet);  // @import
    }
  };
  const fixSheet = sheet => {
    fixMedia(sheet.media);
    let rules = null;
    try { rules = sheet.cssRules; } catch (e) { return; }  // another origin's
    if (rules) fixRules(rules);
  };
  const roots = [document];
  for (const element of document.querySelectorAll('*')) {
    if (element.shadowRoot) roots.push(element.shadowRoot);
  }
  for (const root of roots) {
    for (const sheet of root.styleSheets) fixSheet(sheet);
    for (const sheet of root.adoptedStyleSheets || []) fixSheet(sheet);
    for (const element of root.querySelectorAll('[style]')) fixDeclaration(element.style);
  }
  // Sizes a script took from innerHeight at load are pixels equal to it.
  const held = [];
  for (const root of roots) {
    for (const element of root.querySelectorAll('[style]')) {
      for (const property of ['height', 'min-height', 'max-height']) {
        if (element.style.getPropertyValue(property) === `${H}px`) held.push([element, property]);
      }
    }
  }
  globalThis.tolvaneHeld = {height: H, held};
  return changed;
}

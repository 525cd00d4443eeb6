// Keeps what depends on the viewport's height as it is now, before the view is
// enlarged to the page: lengths in vh, svh, lvh, dvh and vb become pixels
// (vmin and vmax keep their width part), media queries on the height, the
// aspect ratio or the orientation keep today's answer, in every style sheet
// the program may read (the document's, open shadow roots', adopted ones) and
// in style attributes; inline heights that a script set to the viewport's
// height are noted, so a resize handler cannot stretch them
// (holdViewportSizes), and the page's own scripts read the viewport's height
// as it is now from here on, and its clock stops (observerWatch: timers it
// set by itself no longer change it). Sections that the engine would
// lay out only once they come into view (content-visibility: auto) are laid
// out now, so that they count with their real size instead of an estimate.
// Returns how many values it rewrote.
async function freezeViewport() {
  const H = innerHeight;
  // Rewrites what it finds in every style sheet and style attribute the
  // program can read; holdViewportSizes calls it again for rules and styles
  // the page added since (a CSS-in-JS library adds a new 100vh rule on every
  // resize), with the held height and leaving media queries alone. Sheets
  // whose rules have not changed since the last look are not read again.
  const seen = new WeakMap();
  const keep = (height, media) => {
    let changed = 0;
    const px = n => `${+(n * height / 100).toFixed(4)}px`;
    const unit = /(-?(?:\d+\.?\d*|\.\d+))(s|l|d)?(vh|vb|vmin|vmax)\b/g;
    const rewrite = value => value.replace(unit, (m, n, kind, u) => {
      if (u === 'vh' || u === 'vb') return px(n);
      return `${u === 'vmin' ? 'min' : 'max'}(${n}vw, ${px(n)})`;
    });
    const fixDeclaration = style => {
      const text = style.cssText;
      if (text.includes('content-visibility') &&
          style.getPropertyValue('content-visibility') === 'auto') {
        style.setProperty('content-visibility', 'visible',
                          style.getPropertyPriority('content-visibility'));
        changed++;
      }
      if (!/v(h|b|min|max)\b/.test(text)) return;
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
    const fixMedia = list => {
      if (!media || !list || !feature.test(list.mediaText)) return;
      feature.lastIndex = 0;
      const text = list.mediaText.replace(feature, f =>
          matchMedia(f).matches ? '(min-width: 0px)' : '(min-width: 9999999px)');
      list.mediaText = text;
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
      if (!rules || seen.get(sheet) === rules.length) return;
      fixRules(rules);
      seen.set(sheet, rules.length);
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
    return {changed, roots};
  };
  const {changed, roots} = keep(H, true);
  // Sizes a script took from innerHeight at load are pixels equal to it.
  const held = [];
  for (const root of roots) {
    for (const element of root.querySelectorAll('[style]')) {
      for (const property of ['height', 'min-height', 'max-height']) {
        if (element.style.getPropertyValue(property) === `${H}px`) held.push([element, property]);
      }
    }
  }
  globalThis.tolvaneHeld = {height: H, held, keep};
  document.dispatchEvent(new Event('tolvane-hold-viewport'));
  document.dispatchEvent(new Event('tolvane-hold-clock'));
  return changed;
}

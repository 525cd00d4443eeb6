// Swaps "print" and "screen" in every media list of the document's style
// sheets (their media attributes, @media and @import rules): the engine
// renders for screen, so what was written for print now applies and what was
// written for screen does not. Style sheets of other origins keep their rules
// (their rules cannot be read), but their media attribute is swapped too.
async function printMedia() {
  const swap = list => {
    if (!list || !list.mediaText) return;
    const text = list.mediaText.replace(/\b(print|screen)\b/gi,
        word => word.toLowerCase() === 'print' ? 'screen' : 'print');
    if (text !== list.mediaText) list.mediaText = text;
  };
  const walk = rules => {
    for (const rule of rules) {
      if (rule.media) swap(rule.media);
      if (rule.styleSheet) visit(rule.styleSheet);
      if (rule.cssRules) walk(rule.cssRules);
    }
  };
  const visit = sheet => {
    swap(sheet.media);
    let rules = null;
    try { rules = sheet.cssRules; } catch (e) { /* another origin's */ }
    if (rules) walk(rules);
  };
  for (const sheet of document.styleSheets) visit(sheet);
  document.documentElement.getBoundingClientRect();
  return true;
}

// The width of the widest element box among the body's children and theirs,
// three levels down (the first 4,000 elements): what a change of the view's
// width changes in a page whose layout follows it (a block that fills the
// view, a row of columns, content that overflows a narrow view), and leaves
// as it is in a page laid out at a width of its own. Deeper boxes lie
// within these unless they overflow them.
async function widestBox() {
  const body = document.body;
  if (!body) return 0;
  let widest = 0;
  let seen = 0;
  const visit = (element, depth) => {
    for (const child of element.children) {
      if (++seen > 4000) return;
      widest = Math.max(widest, child.getBoundingClientRect().width);
      if (depth < 3) visit(child, depth + 1);
    }
  };
  visit(body, 1);
  return widest;
}

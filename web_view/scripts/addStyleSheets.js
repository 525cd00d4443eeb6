// Adds each CSS text as a style sheet of the page's own, after its other
// style sheets (so that it wins where it is as specific as theirs), and lays
// the page out with them.
async function addStyleSheets(sheets) {
  const parent = document.head || document.documentElement;
  for (const css of sheets) {
    const style = document.createElement('style');
    style.setAttribute('data-tolvane', 'style');
    style.textContent = css;
    parent.appendChild(style);
  }
  document.documentElement.getBoundingClientRect();
  return true;
}

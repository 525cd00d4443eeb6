// Takes the elements that match any of selectors (a list) out of the layout
// (how: "remove"), or makes them invisible where they are ("hide"); an
// invalid selector is an error naming it.
async function conceal(selectors, how) {
  const remove = how === 'remove';
  for (const selector of selectors) {
    let found;
    try {
      found = document.querySelectorAll(selector);
    } catch (e) {
      throw new Error(`not a valid CSS selector: ${selector}`);
    }
    for (const element of found) {
      element.style.setProperty(remove ? 'display' : 'visibility', remove ? 'none' : 'hidden',
                                'important');
    }
  }
  return true;
}

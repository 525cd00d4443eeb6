// True when the page reacts to its size by script (the observers and
// listeners observerWatch notes).
async function pageReacts() {
  const ask = new Event('tolvane-observers', {cancelable: true});
  return !document.dispatchEvent(ask) || typeof window.onresize === 'function';
}

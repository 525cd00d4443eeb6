// Runs in the page's own world before its scripts, for a phone's or a
// tablet's view: the page sees a touch screen, as its scripts ask of one
// (navigator.maxTouchPoints, 'ontouchstart' in window, the pointer media
// features through matchMedia).
function touchDevice() {
  Object.defineProperty(Navigator.prototype, 'maxTouchPoints', {get: () => 5, configurable: true});
  if (!('ontouchstart' in window)) window.ontouchstart = null;
  const touchQueries = [
    [/\(\s*(any-)?pointer\s*:\s*coarse\s*\)/g, '(min-width: 0px)'],
    [/\(\s*(any-)?pointer\s*:\s*fine\s*\)/g, 'not all'],
    [/\(\s*(any-)?hover\s*:\s*none\s*\)/g, '(min-width: 0px)'],
    [/\(\s*(any-)?hover\s*:\s*hover\s*\)/g, 'not all'],
  ];
  const nativeMatchMedia = window.matchMedia.bind(window);
  window.matchMedia = query => {
    let text = String(query);
    for (const [pattern, meaning] of touchQueries) text = text.replace(pattern, meaning);
    return nativeMatchMedia(text);
  };
}

// Walks the page as a reader scrolling through it would, once the view shows
// all of it: where the page listens for its scrolling (observerWatch's
// "tolvane-scrolls"), its scripts read the scroll position (scrollY,
// pageYOffset; observerWatch's "tolvane-scroll-to") as one held viewport's
// height further down at each step, to the end, the page shifted up under
// the view by as much so that its boxes stand where that reader sees them,
// and get a scroll event and their frame callbacks at each step; then back
// at the top, with one more. Each part of the page is left as the reader
// saw it: what lies wholly in the first screen as it is back at the top (a
// header that shrinks once scrolled is at full size again), and what reaches
// below it with the classes the walk gave it (a block revealed once its top is within
// innerHeight, an animate-on-scroll library's items), unless it stays in
// place on the screen (position fixed or sticky: a "back to top" button) or
// is part of a navigation list (a table of contents marking the section in
// view).
// The walk ends at the height the page had when it started and after
// `limit` steps: what the page adds at its end when scrolled there is not
// walked into. Returns how many steps it took.
async function scrollThrough(limit) {
  if (document.dispatchEvent(new Event('tolvane-scrolls', {cancelable: true}))) return 0;
  const root = document.documentElement;
  // The viewport's height as the page's scripts read it (freezeViewport's).
  const view = globalThis.tolvaneHeld ? globalThis.tolvaneHeld.height : innerHeight;
  const end = (document.scrollingElement || root).scrollHeight - view;
  if (!(view > 0) || !(end > 0)) return 0;
  const transform = root.style.transform;
  const place = y => {
    document.dispatchEvent(new CustomEvent('tolvane-scroll-to', {detail: y}));
    root.style.transform = `translateY(${-y}px)`;
  };
  // Each element's classes before the walk.
  const before = new Map();
  for (const element of document.querySelectorAll('[class]')) {
    before.set(element, element.getAttribute('class'));
  }
  let steps = 0;
  try {
    for (let y = view; steps < limit; y += view) {
      place(Math.min(y, end));
      steps++;
      document.dispatchEvent(new Event('scroll', {bubbles: true}));
      document.dispatchEvent(new Event('tolvane-run-frames'));
      await new Promise(resolve => setTimeout(resolve, 0));
      if (y >= end) break;
    }
    // Handlers that take one scroll event in so many milliseconds make
    // their last call a moment after the last event.
    await new Promise(resolve => setTimeout(resolve, 150));
    document.dispatchEvent(new Event('tolvane-run-frames'));
  } finally {
    // The classes the walk changed, as it left them.
    const walked = new Map();
    for (const element of document.querySelectorAll('*')) {
      const value = element.getAttribute('class');
      if (value !== (before.has(element) ? before.get(element) : null)) walked.set(element, value);
    }
    root.style.setProperty('transform', transform);
    document.dispatchEvent(new CustomEvent('tolvane-scroll-to', {detail: 0}));
    document.dispatchEvent(new Event('scroll', {bubbles: true}));
    document.dispatchEvent(new Event('tolvane-run-frames'));
    await new Promise(resolve => setTimeout(resolve, 150));
    document.dispatchEvent(new Event('tolvane-run-frames'));
    document.dispatchEvent(new CustomEvent('tolvane-scroll-to'));
    // What marks where the reader is (a table of contents' entry, in a
    // navigation list) or stays in place on the screen is left as it is at
    // the top.
    const inPlace = element => {
      if (element.closest('nav, [role="navigation"]')) return true;
      for (let e = element; e instanceof Element; e = e.parentElement) {
        const position = getComputedStyle(e).position;
        if (position === 'fixed' || position === 'sticky') return true;
      }
      return false;
    };
    for (const [element, value] of walked) {
      if (!element.isConnected || element.getAttribute('class') === value) continue;
      if (element.getBoundingClientRect().bottom <= view || inPlace(element)) continue;
      if (value === null) {
        element.removeAttribute('class');
      } else {
        element.setAttribute('class', value);
      }
    }
    // Style for what the walk left: transitions it started are running.
    root.getBoundingClientRect();
  }
  return steps;
}

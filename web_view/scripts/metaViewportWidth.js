// The width a phone's browser lays the page out at, from the page's meta
// viewport: the device's own for "width=device-width" (or an initial scale
// of its own without a width), the width it names ("width=600"), and 980 CSS
// pixels for a page that has none, as phones lay out pages made for a
// desktop.
async function metaViewportWidth(deviceWidth) {
  const meta = document.querySelector('meta[name="viewport" i]');
  if (!meta) return 980;
  const fields = {};
  for (const part of (meta.getAttribute('content') || '').split(/[,;]/)) {
    const [key, value] = part.split('=').map(s => s.trim().toLowerCase());
    if (key) fields[key] = value || '';
  }
  const width = fields['width'];
  if (width === 'device-width') return deviceWidth;
  const named = parseInt(width, 10);
  if (named >= 200 && named <= 10000) return named;
  if ('initial-scale' in fields) return deviceWidth;
  return 980;
}

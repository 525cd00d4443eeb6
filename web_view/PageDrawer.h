#pragma once
// Drawing the view into a picture: one snapshot, or tiles for a page taller
// than one snapshot holds or wider than the view.

#include "base/PageBitmap.h"
#include "base/Result.h"

namespace tolvane {

class EngineCalls;
class ViewSizer;
struct WebViewLimits;

// The largest view side one snapshot can hold, in device pixels; taller
// views are drawn in bands of kBandHeight.
constexpr int kMaxSnapshotSide = kMaxCairoSide;
constexpr int kBandHeight = 32000;

class PageDrawer {
 public:
  // Everything given must outlive this.
  PageDrawer(EngineCalls& calls, ViewSizer& sizer, const WebViewLimits& limits)
      : calls_(calls), sizer_(sizer), limits_(limits) {}
  PageDrawer(const PageDrawer&) = delete;
  PageDrawer& operator=(const PageDrawer&) = delete;

  // Draws the page's top left width x height CSS pixels, as the view lays it
  // out, into a new bitmap of the device pixels (the sizer's ScaleFactor()
  // times each side). A page wider than the view is drawn in columns of the
  // view's width, keeping its layout; views taller than one snapshot allows
  // are drawn in bands, and then keep the band's height.
  // A page drawn in tiles is left as drawn: shifted under the view to its
  // last tile, its reactions to the tiles held. Putting it back would cost
  // a layout and a frame of the whole band, and every caller leaves the
  // page next (PageCapture's Restore, or whoever cancelled the capture).
  Result<PageBitmap> Draw(int width, int height);

 private:
  // A snapshot of the view, which must be width x height device pixels.
  Result<PageBitmap> SnapshotOfSize(int width, int height);
  // Gives the view the height of the bands a page of `height` CSS pixels is
  // drawn in, and `tile_width`; returns that height.
  Result<int> ShrinkToBand(int tile_width, int height, int scale);
  // Draws width x height of the page in bands of `band` rows, the view's
  // width: the picture is the bands' snapshots, stacked.
  Result<PageBitmap> DrawBands(int band, int width, int height, int scale);
  // Draws width x height of the page in tiles of the view, `band` high and
  // each tile_width wide, into `bitmap`.
  Status DrawTiles(PageBitmap& bitmap, int band, int tile_width, int width, int height, int scale);

  EngineCalls& calls_;
  ViewSizer& sizer_;
  const WebViewLimits& limits_;
};

}  // namespace tolvane

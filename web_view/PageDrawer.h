#pragma once
// Drawing the view into a picture: one snapshot, or bands for views taller
// than one snapshot can hold.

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

  // Draws the view's current content, width x height CSS pixels, into a new
  // bitmap of the device pixels (the sizer's ScaleFactor() times each side).
  // Views taller than one snapshot allows are drawn in bands, and then keep
  // the band's height.
  Result<PageBitmap> Draw(int width, int height);

 private:
  Status DrawBands(PageBitmap& bitmap, int width, int height, int scale);

  EngineCalls& calls_;
  ViewSizer& sizer_;
  const WebViewLimits& limits_;
};

}  // namespace tolvane

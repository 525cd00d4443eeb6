#include "web_view/PageDrawer.h"

#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "web_view/BandCopier.h"
#include "web_view/EngineCalls.h"
#include "web_view/Messages.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/ViewSizer.h"
#include "web_view/WebViewLimits.h"

namespace tolvane {
namespace {

Error SnapshotSizeError(cairo_surface_t* surface) {
  return messages::DrawFailed("snapshot is " +
                              std::to_string(cairo_image_surface_get_width(surface)) + " x " +
                              std::to_string(cairo_image_surface_get_height(surface)));
}

}  // namespace

Result<PageBitmap> PageDrawer::Draw(int width, int height) {
  // The picture holds the device pixels the screen would show: at a toolkit
  // scale of 2, each CSS pixel of the view is 2 x 2 of them.
  const int scale = sizer_.ScaleFactor();
  if (static_cast<long long>(width) * scale > kMaxSnapshotSide) {
    return messages::TooWideToDraw(static_cast<long long>(width) * scale);
  }
  const int view_width = std::max(1, sizer_.Width());
  if (width <= view_width && static_cast<long long>(height) * scale <= kMaxSnapshotSide) {
    // One snapshot holds the whole view: the bitmap is the snapshot itself.
    return SnapshotOfSize(width * scale, height * scale);
  }
  // From the first tile on, what the page would do about being drawn in
  // tiles waits: a header that an intersection observer pins once the page
  // moves up under the view, a resize listener at a band's height. Whether
  // such a report landed before a tile's snapshot was a matter of timing;
  // held, the page drawn is the page measured.
  TOLVANE_TRY(calls_.CallScript(page_scripts::kHoldReactions, ScriptArgs().Int(1), limits_.script));
  const int band = TOLVANE_TRY(ShrinkToBand(std::min(width, view_width), height, scale));
  if (width <= view_width) return DrawBands(band, width, height, scale);
  auto bitmap = TOLVANE_TRY(PageBitmap::Create(width * scale, height * scale));
  TOLVANE_TRY(DrawTiles(bitmap, band, view_width, width, height, scale));
  return bitmap;
}

Result<PageBitmap> PageDrawer::SnapshotOfSize(int width, int height) {
  auto shot = TOLVANE_TRY(calls_.Snapshot(limits_.snapshot));
  if (cairo_image_surface_get_width(shot.get()) != width ||
      cairo_image_surface_get_height(shot.get()) != height) {
    return SnapshotSizeError(shot.get());
  }
  return PageBitmap::Adopt(std::move(shot));
}

// The page is shifted under the view with a transform on the root element
// and drawn a view at a time: a scroll could not reach the margin below the
// document, and fixed headers would repeat in every tile. Columns keep the
// view's width, so a page wider than it keeps the layout it has; a page
// taller than one snapshot holds is drawn in bands, the view shrunk to one
// band. The snapshot lays out and paints the shifted page itself, so no
// frame is waited for (a view off the window may get none).
Result<int> PageDrawer::ShrinkToBand(int tile_width, int height, int scale) {
  // The page is split into as few bands as hold it, all of one height, so
  // that no more than a row per band is drawn twice (bands of kBandHeight
  // each drew a 40,050 px page as 64,000 rows).
  const int bands = (height + kBandHeight / scale - 1) / (kBandHeight / scale);
  const int band = (height + bands - 1) / bands;
  if (band != sizer_.Height() || tile_width != sizer_.Width()) {
    TOLVANE_TRY(sizer_.SetSize(tile_width, band, AfterResize::kLayout));
  }
  return band;
}

Result<PageBitmap> PageDrawer::DrawBands(int band, int width, int height, int scale) {
  // Each band's snapshot holds its part of the picture, which is the
  // snapshots stacked: nothing is copied.
  std::vector<BandPart> parts;
  for (int top = 0; top < height; top += band) {
    // Every band is a full view; the last one may overlap the one before.
    const int offset = std::min(top, height - band);
    TOLVANE_TRY(calls_.CallScript(page_scripts::kShiftPage, ScriptArgs().Int(offset).Int(0),
                                  limits_.script));
    parts.push_back({TOLVANE_TRY(SnapshotOfSize(width * scale, band * scale)),
                     (top - offset) * scale, std::min(band, height - top) * scale});
  }
  return PageBitmap::Stack(std::move(parts));
}

Status PageDrawer::DrawTiles(PageBitmap& bitmap, int band, int tile_width, int width, int height,
                             int scale) {
  // On a failure the copier's end waits for the copies started.
  BandCopier copier(bitmap);
  for (int top = 0; top < height; top += band) {
    // Every tile is a full view; the last band and the last column may
    // overlap the one before them.
    const int offset = std::min(top, height - band);
    const int rows = std::min(band, height - top);
    for (int left = 0; left < width; left += tile_width) {
      const int offset_x = std::min(left, width - tile_width);
      const int cols = std::min(tile_width, width - left);
      TOLVANE_TRY(calls_.CallScript(page_scripts::kShiftPage,
                                    ScriptArgs().Int(offset).Int(offset_x), limits_.script));
      auto shot = TOLVANE_TRY(PageBitmap::Adopt(TOLVANE_TRY(calls_.Snapshot(limits_.snapshot))));
      TOLVANE_TRY(copier.Start(std::move(shot), (left - offset_x) * scale, (top - offset) * scale,
                               cols * scale, rows * scale, left * scale, top * scale));
    }
  }
  copier.Wait();
  return Ok{};
}

}  // namespace tolvane

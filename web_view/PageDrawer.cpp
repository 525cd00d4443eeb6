#include "web_view/PageDrawer.h"

#include <cairo.h>

#include <algorithm>
#include <string>

#include "web_view/BandCopier.h"
#include "web_view/EngineCalls.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/ViewSizer.h"
#include "web_view/WebViewLimits.h"

namespace tolvane {
namespace {

Error SnapshotSizeError(cairo_surface_t* surface) {
  return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                   "snapshot is " + std::to_string(cairo_image_surface_get_width(surface)) + " x " +
                       std::to_string(cairo_image_surface_get_height(surface)));
}

}  // namespace

Result<PageBitmap> PageDrawer::Draw(int width, int height) {
  // The picture holds the device pixels the screen would show: at a toolkit
  // scale of 2, each CSS pixel of the view is 2 x 2 of them.
  const int scale = sizer_.ScaleFactor();
  if (static_cast<long long>(width) * scale > kMaxSnapshotSide) {
    return MakeError(ErrorKind::kPageTooLarge, "페이지가 너무 넓어 그릴 수 없습니다.",
                     std::to_string(static_cast<long long>(width) * scale) + " px");
  }
  if (static_cast<long long>(height) * scale <= kMaxSnapshotSide) {
    // One snapshot holds the whole view: the bitmap is the snapshot itself.
    auto shot = TOLVANE_TRY(calls_.Snapshot(limits_.snapshot));
    if (cairo_image_surface_get_width(shot.get()) != width * scale ||
        cairo_image_surface_get_height(shot.get()) != height * scale) {
      return SnapshotSizeError(shot.get());
    }
    return PageBitmap::Adopt(std::move(shot));
  }
  auto bitmap = TOLVANE_TRY(PageBitmap::Create(width * scale, height * scale));
  TOLVANE_TRY(DrawBands(bitmap, width, height, scale));
  return bitmap;
}

Status PageDrawer::DrawBands(PageBitmap& bitmap, int width, int height, int scale) {
  // The view is shrunk to one band and the page shifted up under it with a
  // transform on the root element; a scroll could not reach the margin below
  // the document, and fixed headers would repeat in every band. The snapshot
  // lays out and paints the shifted page itself, so no frame is waited for
  // (a view off the window may get none). The view keeps the band's height
  // afterwards: the caller gives the view its own size back.
  // The page is split into as few bands as hold it, all of one height, so
  // that no more than a row per band is drawn twice (bands of kBandHeight
  // each drew a 40,050 px page as 64,000 rows).
  const int bands = (height + kBandHeight / scale - 1) / (kBandHeight / scale);
  const int band = (height + bands - 1) / bands;
  TOLVANE_TRY(sizer_.SetSize(width, band, AfterResize::kLayout));
  // On a failure the copier's end waits for the copies started.
  BandCopier copier(bitmap);
  for (int top = 0; top < height; top += band) {
    // Every band is a full band; the last one may overlap the one before it.
    const int offset = std::min(top, height - band);
    TOLVANE_TRY(
        calls_.CallScript(page_scripts::kShiftPage, ScriptArgs().Int(offset), limits_.script));
    auto shot = TOLVANE_TRY(PageBitmap::Adopt(TOLVANE_TRY(calls_.Snapshot(limits_.snapshot))));
    const int rows = std::min(band, height - top);
    TOLVANE_TRY(copier.Start(std::move(shot), (top - offset) * scale, rows * scale, top * scale));
  }
  TOLVANE_TRY(calls_.CallScript(page_scripts::kShiftPage, ScriptArgs().Int(-1), limits_.script));
  copier.Wait();
  return Ok{};
}

}  // namespace tolvane

// Drawing the view: one snapshot, or bands for views taller than one holds.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "web_view/EngineCall.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/WebView.h"

namespace tolvane {

int WebView::ScaleFactor() const { return std::max(1, gtk_widget_get_scale_factor(widget())); }

Result<CairoSurfacePtr> WebView::Snapshot() {
  return CallEngine<CairoSurfacePtr>(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_get_snapshot(view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable, callback, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return CairoSurfacePtr(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error));
      },
      limits_.snapshot, ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
      "페이지를 그리지 못했습니다.");
}

namespace {

Error SnapshotSizeError(cairo_surface_t* surface) {
  return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                   "snapshot is " + std::to_string(cairo_image_surface_get_width(surface)) + " x " +
                       std::to_string(cairo_image_surface_get_height(surface)));
}

// Copies drawn bands into the picture on threads of their own: a band is
// copied while the next one draws, and each in parts side by side, so the
// main thread waits only for its share of the last band. The picture's
// memory is fetched while the first band draws, so that no copy pays for
// first-touch page faults.
class BandCopier {
 public:
  explicit BandCopier(PageBitmap& picture) : picture_(picture) {
    Run([this] { picture_.Prefault(); });
  }
  ~BandCopier() { Wait(); }
  BandCopier(const BandCopier&) = delete;
  BandCopier& operator=(const BandCopier&) = delete;

  // Starts copying rows [from_row, from_row + rows) of `band` into the
  // picture at `to_row`; the band is let go once copied.
  Status Start(PageBitmap band, int from_row, int rows, int to_row) {
    if (band.width() != picture_.width() || from_row < 0 || from_row + rows > band.height() ||
        to_row + rows > picture_.height()) {
      return MakeError(
          ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
          "band is " + std::to_string(band.width()) + " x " + std::to_string(band.height()));
    }
    const int part = (rows + kParts - 1) / kParts;
    for (int first = 0; first < rows; first += part) {
      const int count = std::min(part, rows - first);
      Run([this, band, from = from_row + first, to = to_row + first, count] {
        for (int y = 0; y < count; ++y) {
          std::memcpy(picture_.Row(to + y), band.Row(from + y), picture_.stride());
        }
      });
    }
    return Ok{};
  }

  // Returns once every copy started has ended.
  void Wait() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  // Four threads copy at the memory's speed here; more only contend.
  static constexpr int kParts = 4;

  // Runs `task` on a thread of its own, or here when no thread can be had.
  template <typename Task>
  void Run(Task task) {
    try {
      threads_.emplace_back(task);
    } catch (const std::system_error&) {
      task();
    }
  }

  PageBitmap& picture_;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<PageBitmap> WebView::Draw(int width, int height) {
  // The picture holds the device pixels the screen would show: at a toolkit
  // scale of 2, each CSS pixel of the view is 2 x 2 of them.
  const int scale = ScaleFactor();
  if (static_cast<long long>(width) * scale > kMaxSnapshotSide) {
    return MakeError(ErrorKind::kPageTooLarge, "페이지가 너무 넓어 그릴 수 없습니다.",
                     std::to_string(static_cast<long long>(width) * scale) + " px");
  }
  if (static_cast<long long>(height) * scale <= kMaxSnapshotSide) {
    // One snapshot holds the whole view: the bitmap is the snapshot itself.
    auto shot = TOLVANE_TRY(Snapshot());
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

Status WebView::DrawBands(PageBitmap& bitmap, int width, int height, int scale) {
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
  TOLVANE_TRY(ApplySize(width, band, AfterResize::kLayout));
  // On a failure the copier's end waits for the copies started.
  BandCopier copier(bitmap);
  for (int top = 0; top < height; top += band) {
    // Every band is a full band; the last one may overlap the one before it.
    const int offset = std::min(top, height - band);
    TOLVANE_TRY(CallScript(page_scripts::kShiftPage, ScriptArgs().Int(offset), limits_.script));
    auto shot = TOLVANE_TRY(PageBitmap::Adopt(TOLVANE_TRY(Snapshot())));
    const int rows = std::min(band, height - top);
    TOLVANE_TRY(copier.Start(std::move(shot), (top - offset) * scale, rows * scale, top * scale));
  }
  TOLVANE_TRY(CallScript(page_scripts::kShiftPage, ScriptArgs().Int(-1), limits_.script));
  copier.Wait();
  return Ok{};
}

}  // namespace tolvane

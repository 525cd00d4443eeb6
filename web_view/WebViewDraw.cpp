// Drawing the view: one snapshot, or tiles for a page taller than one
// snapshot holds or wider than the view.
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

  // Starts copying the part of `band` at (from_x, from_row), cols x rows
  // pixels, into the picture at (to_x, to_row); the band is let go once
  // copied.
  Status Start(PageBitmap band, int from_x, int from_row, int cols, int rows, int to_x,
               int to_row) {
    if (from_x < 0 || from_x + cols > band.width() || to_x < 0 || to_x + cols > picture_.width() ||
        from_row < 0 || from_row + rows > band.height() || to_row + rows > picture_.height()) {
      return MakeError(
          ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
          "band is " + std::to_string(band.width()) + " x " + std::to_string(band.height()));
    }
    const size_t bytes = 4 * static_cast<size_t>(cols);
    const size_t from_byte = 4 * static_cast<size_t>(from_x);
    const size_t to_byte = 4 * static_cast<size_t>(to_x);
    const int part = (rows + kParts - 1) / kParts;
    for (int first = 0; first < rows; first += part) {
      const int count = std::min(part, rows - first);
      Run([=, this] {
        for (int y = 0; y < count; ++y) {
          std::memcpy(picture_.Row(to_row + first + y) + to_byte,
                      band.Row(from_row + first + y) + from_byte, bytes);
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
  const int view_width = std::max(1, Width());
  if (width <= view_width && static_cast<long long>(height) * scale <= kMaxSnapshotSide) {
    // One snapshot holds the whole view: the bitmap is the snapshot itself.
    auto shot = TOLVANE_TRY(Snapshot());
    if (cairo_image_surface_get_width(shot.get()) != width * scale ||
        cairo_image_surface_get_height(shot.get()) != height * scale) {
      return SnapshotSizeError(shot.get());
    }
    return PageBitmap::Adopt(std::move(shot));
  }
  auto bitmap = TOLVANE_TRY(PageBitmap::Create(width * scale, height * scale));
  TOLVANE_TRY(DrawTiles(bitmap, std::min(width, view_width), width, height, scale));
  return bitmap;
}

Status WebView::DrawTiles(PageBitmap& bitmap, int tile_width, int width, int height, int scale) {
  // The page is shifted under the view with a transform on the root element
  // and drawn a view at a time: a scroll could not reach the margin below
  // the document, and fixed headers would repeat in every tile. Columns keep
  // the view's width, so a page wider than it keeps the layout it has; a
  // page taller than one snapshot holds is drawn in bands, the view shrunk
  // to one band. The snapshot lays out and paints the shifted page itself,
  // so no frame is waited for (a view off the window may get none). The
  // view keeps the band's height afterwards: the caller gives the view its
  // own size back.
  // The page is split into as few bands as hold it, all of one height, so
  // that no more than a row per band is drawn twice (bands of kBandHeight
  // each drew a 40,050 px page as 64,000 rows).
  const int bands = (height + kBandHeight / scale - 1) / (kBandHeight / scale);
  const int band = (height + bands - 1) / bands;
  if (band != Height()) TOLVANE_TRY(ApplySize(tile_width, band, AfterResize::kLayout));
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
      TOLVANE_TRY(CallScript(page_scripts::kShiftPage, ScriptArgs().Int(offset).Int(offset_x),
                             limits_.script));
      auto shot = TOLVANE_TRY(PageBitmap::Adopt(TOLVANE_TRY(Snapshot())));
      TOLVANE_TRY(copier.Start(std::move(shot), (left - offset_x) * scale, (top - offset) * scale,
                               cols * scale, rows * scale, left * scale, top * scale));
    }
  }
  TOLVANE_TRY(CallScript(page_scripts::kShiftPage, ScriptArgs().Int(-1).Int(0), limits_.script));
  copier.Wait();
  return Ok{};
}

}  // namespace tolvane

// Drawing the view: one snapshot, or bands for views taller than one holds.
#include "web_view/WebView.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "web_view/Scripts.h"

namespace tolvane {

Result<CairoSurfacePtr> WebView::Snapshot() {
  if (process_gone_) return EngineGone();
  struct Shot {
    bool done = false;
    CairoSurfacePtr surface;
    GErrorPtr error;
  };
  auto shot = std::make_shared<Shot>();
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  webkit_web_view_get_snapshot(
      view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(data));
        Shot& s = **holder;
        GError* error = nullptr;
        s.surface.reset(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
        s.error.reset(error);
        s.done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (auto ended =
          AwaitReply(shot->done, cancellable.get(), limits_.snapshot, "페이지를 그리지 못했습니다.")) {
    return *ended;
  }
  if (shot->error || !shot->surface) {
    return FailedReply(MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                                 shot->error ? shot->error->message : "no picture"));
  }
  return std::move(shot->surface);
}

namespace {

// Copies rows [from_row, from_row + rows) of `surface` into `bitmap` at `to_row`.
Status CopyRows(cairo_surface_t* surface, int from_row, int rows, PageBitmap& bitmap, int to_row) {
  cairo_surface_flush(surface);
  const int sw = cairo_image_surface_get_width(surface);
  const int sh = cairo_image_surface_get_height(surface);
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 &&
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24) {
    return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.", "unexpected pixel format");
  }
  if (sw != bitmap.width() || from_row + rows > sh) {
    return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                     "snapshot is " + std::to_string(sw) + " x " + std::to_string(sh));
  }
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < rows; ++y) {
    std::memcpy(bitmap.Row(to_row + y), data + static_cast<size_t>(from_row + y) * stride,
                bitmap.stride());
  }
  return Ok{};
}

}  // namespace

Result<PageBitmap> WebView::Draw(int width, int height) {
  if (width > kMaxSnapshotSide) {
    return MakeError(ErrorKind::kPageTooLarge, "페이지가 너무 넓어 그릴 수 없습니다.",
                     std::to_string(width) + " px");
  }
  if (height <= kMaxSnapshotSide) {
    // One snapshot holds the whole view: the bitmap is the snapshot itself.
    auto shot = Snapshot();
    if (!shot.ok()) return shot.error();
    cairo_surface_t* surface = shot.value().get();
    if (cairo_image_surface_get_width(surface) != width ||
        cairo_image_surface_get_height(surface) != height) {
      return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                       "snapshot is " + std::to_string(cairo_image_surface_get_width(surface)) +
                           " x " + std::to_string(cairo_image_surface_get_height(surface)));
    }
    return PageBitmap::Adopt(std::move(shot).value());
  }
  auto bitmap = PageBitmap::Create(width, height);
  if (!bitmap.ok()) return bitmap.error();
  TOLVANE_TRY(DrawBands(bitmap.value()));
  return std::move(bitmap).value();
}

Status WebView::DrawBands(PageBitmap& bitmap) {
  // The view is shrunk to one band and the page shifted up under it with a
  // transform on the root element; a scroll could not reach the margin below
  // the document, and fixed headers would repeat in every band.
  constexpr int kBand = 32000;
  const int full_height = bitmap.height();
  const int full_width = Width();
  auto restore = [&]() -> Status {
    auto undo = CallScript(scripts::kShiftPage, [] {
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert(&dict, "offset", "i", -1);
      return static_cast<void*>(g_variant_dict_end(&dict));
    }(), limits_.script);
    if (!undo.ok()) return undo.error();
    return ApplySize(full_width, full_height, AfterResize::kLayout);
  };

  TOLVANE_TRY(ApplySize(full_width, kBand, AfterResize::kLayout));
  for (int top = 0; top < full_height; top += kBand) {
    // Every band is a full band; the last one overlaps the one before it.
    const int offset = std::min(top, full_height - kBand);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "offset", "i", offset);
    auto shifted = CallScript(scripts::kShiftPage, g_variant_dict_end(&dict), limits_.script);
    if (!shifted.ok()) return shifted.error();
    auto shot = Snapshot();
    if (!shot.ok()) return shot.error();
    const int rows = std::min(kBand, full_height - top);
    TOLVANE_TRY(CopyRows(shot.value().get(), top - offset, rows, bitmap, top));
  }
  return restore();
}

}  // namespace tolvane

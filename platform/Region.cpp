#include "platform/Region.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tolvane {
namespace {

int KindOf(cairo_region_t* region) {
  const int n = cairo_region_num_rectangles(region);
  return n == 0 ? kNullRegion : (n == 1 ? kSimpleRegion : kComplexRegion);
}

const char* const kShapeKey = "tolvane-window-shape";

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  cairo_rectangle_int_t rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
  cairo_region_t* region = cairo_region_create_rectangle(&rect);
  if (cairo_region_status(region) != CAIRO_STATUS_SUCCESS) {
    cairo_region_destroy(region);
    return nullptr;
  }
  return region;
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  if (dest == nullptr || a == nullptr || b == nullptr || mode != RGN_OR) return kRegionError;
  if (dest != a) {
    // dest = a, then dest |= b; copy through a temporary so dest == b works.
    cairo_region_t* copy = cairo_region_copy(a);
    if (cairo_region_union(copy, b) != CAIRO_STATUS_SUCCESS) {
      cairo_region_destroy(copy);
      return kRegionError;
    }
    cairo_region_subtract(dest, dest);
    cairo_region_union(dest, copy);
    cairo_region_destroy(copy);
  } else if (cairo_region_union(dest, b) != CAIRO_STATUS_SUCCESS) {
    return kRegionError;
  }
  return KindOf(dest);
}

bool DeleteObject(HRGN region) {
  if (region == nullptr) return false;
  cairo_region_destroy(region);
  return true;
}

bool SetWindowRgn(GtkWidget* window, HRGN region, Redraw redraw) {
  if (window == nullptr || !gtk_widget_is_toplevel(window)) {
    if (region) cairo_region_destroy(region);
    return false;
  }
  // GTK copies the region; the window keeps ours alive with it so that the
  // ownership handed over here is real, and frees it when it goes.
  gtk_widget_shape_combine_region(window, region);
  g_object_set_data_full(G_OBJECT(window), kShapeKey, region,
                         reinterpret_cast<GDestroyNotify>(cairo_region_destroy));
  if (redraw == Redraw::kYes) gtk_widget_queue_draw(window);
  return true;
}

}  // namespace tolvane

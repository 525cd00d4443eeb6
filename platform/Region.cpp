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

RegionPtr CreateRectRgn(int left, int top, int right, int bottom) {
  cairo_rectangle_int_t rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
  RegionPtr region(cairo_region_create_rectangle(&rect));
  if (cairo_region_status(region.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return region;
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  if (dest == nullptr || a == nullptr || b == nullptr || mode != RGN_OR) return kRegionError;
  if (dest != a) {
    // dest = a, then dest |= b; copy through a temporary so dest == b works.
    RegionPtr copy(cairo_region_copy(a));
    if (cairo_region_union(copy.get(), b) != CAIRO_STATUS_SUCCESS) return kRegionError;
    cairo_region_subtract(dest, dest);
    cairo_region_union(dest, copy.get());
  } else if (cairo_region_union(dest, b) != CAIRO_STATUS_SUCCESS) {
    return kRegionError;
  }
  return KindOf(dest);
}

bool DeleteObject(RegionPtr region) {
  if (!region) return false;
  region.reset();
  return true;
}

bool SetWindowRgn(GtkWidget* window, RegionPtr region, Redraw redraw) {
  if (window == nullptr || !gtk_widget_is_toplevel(window)) return false;
  // GTK copies the region; the window keeps ours alive with it so that the
  // ownership handed over here is real, and frees it when it goes.
  gtk_widget_shape_combine_region(window, region.get());
  g_object_set_data_full(G_OBJECT(window), kShapeKey, region.release(),
                         reinterpret_cast<GDestroyNotify>(cairo_region_destroy));
  if (redraw == Redraw::kYes) gtk_widget_queue_draw(window);
  return true;
}

}  // namespace tolvane

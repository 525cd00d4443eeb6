#pragma once
// Window regions: a handful of region calls over cairo regions, and giving a
// region to a window as its shape (the X SHAPE extension underneath).

#include <cairo.h>

#include "base/GObjectPtr.h"

typedef struct _GtkWidget GtkWidget;

namespace tolvane {

// An owned region: freed when it goes, unless handed on.
using RegionPtr = CairoRegionPtr;
// A borrowed region: the calls that take one neither keep nor free it.
using HRGN = cairo_region_t*;

// Combine modes; only the union is needed.
constexpr int RGN_OR = 2;

// Result codes of CombineRgn.
constexpr int kRegionError = 0;
constexpr int kNullRegion = 1;
constexpr int kSimpleRegion = 2;
constexpr int kComplexRegion = 3;

// A new region covering left <= x < right, top <= y < bottom, or null when
// it cannot be made. An inverted rectangle gives an empty region.
RegionPtr CreateRectRgn(int left, int top, int right, int bottom);

// dest = a OP b. dest may be a or b. Returns the kind of the result region,
// or kRegionError.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);

// Frees `region` now (its owner would at the end of its scope); false for
// none.
bool DeleteObject(RegionPtr region);

enum class Redraw { kNo, kYes };

// Gives `region` to the top-level `window` as its shape; the window keeps it
// from then on. A null region removes the shape. Returns false (and frees
// the region) if the window is not a top-level.
bool SetWindowRgn(GtkWidget* window, RegionPtr region, Redraw redraw);

}  // namespace tolvane
